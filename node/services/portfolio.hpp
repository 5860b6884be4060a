// The terminal wallet's portfolio: five assets per wallet address with floating-point amounts in
// portfolio_{16 letters and digits of the address}.json, valued in US dollars from a fixed price
// table (nothing is fetched), the conversions the swap dialog uses, the screen and menu entry P.
#pragma once
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "node/records/portfolio.hpp"

namespace corvane {

// US dollars per unit. USDT is worth 1 and every other symbol 0.
struct PriceTable {
  double zphr = 0.01;
  double btc = 94'000.0;
  double eth = 3'200.0;
  double bnb = 600.0;
};

inline constexpr double SWAP_FEE_RATE = 0.003;
inline constexpr std::string_view ZPHR_ICON = "🪙";

std::filesystem::path portfolio_path(std::string_view address);
Portfolio default_portfolio(const std::string& address);
// The file's portfolio as it stands (its own address included); the default one when the file
// is missing, unreadable or unparsable.
Portfolio load_portfolio(const std::string& address);
// Writes the file named after the portfolio's own address, readable by its owner only. Answers
// the path an unparsable old file was kept under, if any; a failed write is ignored.
std::optional<std::filesystem::path> save_portfolio(const Portfolio& portfolio);
void show_portfolio(std::ostream& out, const Portfolio& portfolio, const PriceTable& prices);

double asset_to_usd(const PriceTable& prices, double amount, std::string_view symbol);
double usd_to_asset(const PriceTable& prices, double usd, std::string_view symbol);

// Sets the first ZPHR balance to `amount`; a value that is not finite leaves it unchanged.
void set_first_amount(Portfolio& portfolio, std::string_view symbol, double amount);

// Menu entry P: the ZPHR amount follows the wallet's balance, then the portfolio is saved and shown.
void run_portfolio_entry(std::ostream& out, const std::string& address, std::uint64_t balance,
                         const PriceTable& prices);

}  // namespace corvane
