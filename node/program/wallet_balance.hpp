// The balances the terminal wallet shows and spends against.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "node/keys/keys.hpp"
#include "node/records/block.hpp"
#include "node/wallet/tx_history.hpp"

namespace corvane {

struct WalletContext;

// The history's balance less what the owner's active stakes and masternode hold out of it: every
// recomputation goes through here, so that a stake is never counted back in (and paid twice).
std::uint64_t spendable_balance(const std::vector<WalletTx>& entries, const std::string& address);
std::uint64_t spendable_balance(const WalletContext& ctx);

// What the chain holds for the account, less what its transfers waiting in the pool already spend
// and what stakes and a masternode hold: the figure the pool admits a send against.
std::uint64_t public_balance_shown(const std::string& address, const ChainState& state);
// Every unspent stealth output of the keys in the chain state, mature or not.
std::uint64_t confidential_owned(const ChainState& state, const WalletKeys& keys);

}  // namespace corvane
