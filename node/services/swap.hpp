// Menu entry A, the swap dialog: a local exchange between the coin and four other assets of the
// wallet's portfolio at the fixed prices, with a fee of 0.3 % of the dollar value. No counterparty
// exists and nothing is sent: a confirmed swap moves portfolio amounts and, when the coin is one
// side, adds a confirmed entry to the wallet's history.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "node/services/portfolio.hpp"
#include "node/services/service_file.hpp"

namespace corvane {

// What the dialog needs of the wallet's history.
struct SwapLedger {
  // Adds a confirmed history entry at the chain's height: sent (whole coins given, to the address
  // text "swap_to_{asset}") or received (whole coins got, from "swap_from_{asset}").
  std::function<void(const std::string& swap_id, std::uint64_t coins, const std::string& address_text)>
      record_sent;
  std::function<void(const std::string& swap_id, std::uint64_t coins, const std::string& address_text)>
      record_received;
  // The history's available balance once the entry is in.
  std::function<std::uint64_t()> available_balance;
};

// Whole coins of a floating-point amount: fraction dropped, negatives and NaN 0, too large the largest.
std::uint64_t whole_coins(double amount);

void run_swap_entry(MenuConsole& io, const std::string& address, std::uint64_t& balance, const PriceTable& prices,
                    const SwapLedger& ledger);

}  // namespace corvane
