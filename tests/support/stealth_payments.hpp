// Stealth outputs paid straight into a chain state's output index, as a block would add them,
// for tests of the wallet side of the confidential model.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "node/chain/chain_state.hpp"
#include "node/keys/keys.hpp"
#include "node/keys/stealth_address.hpp"
#include "node/privacy/scan.hpp"

namespace corvane::testing {

inline StealthAddress stealth_of(const Wallet& wallet, bool testnet = false) {
  return StealthAddress{wallet.keys.scan_public, wallet.keys.spend_public, testnet};
}

// One transaction's outputs, each paying `to` one of `amounts`, created at `height`.
inline void pay_stealth(ChainState& state, const StealthAddress& to,
                        const std::vector<std::uint64_t>& amounts, std::uint64_t height) {
  std::vector<StealthRecipient> recipients;
  for (std::uint64_t a : amounts) recipients.push_back(StealthRecipient{to, a});
  auto set = derive_stealth_outputs(recipients);
  if (!set) std::abort();
  for (std::size_t i = 0; i < set->outputs.size(); ++i) {
    OutputRecord r;
    r.key = set->outputs[i].key;
    r.commitment = set->outputs[i].commitment;
    r.tx_pubkey = set->tx_pubkey;
    r.index = static_cast<std::uint32_t>(i);
    r.enc_amount = set->outputs[i].enc_amount;
    r.height = height;
    add_output_record(state, r);
  }
}

}  // namespace corvane::testing
