/*
 * Works out wallet amounts in unsigned 64-bit arithmetic that stops at 0 or at the maximum instead
 * of wrapping. One path starts from the stored history, the other from the chain state less live
 * pool entries, and both then subtract what services lock. Stealth outputs are summed separately.
 */
#include "node/program/wallet_balance.hpp"

#include <limits>

#include "node/chain/chain_state.hpp"
#include "node/common/pool_clock.hpp"
#include "node/pools/txpool.hpp"
#include "node/privacy/scan.hpp"
#include "node/program/wallet_menu.hpp"
#include "node/services/staking.hpp"

namespace corvane {

namespace {

std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
  // Testing a against max - b avoids the overflow that a + b itself could cause.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::uint64_t spendable_balance(const std::vector<WalletTx>& entries, const std::string& address) {
  return sub_floor(available_balance(entries), locked_in_services(address));
}

std::uint64_t spendable_balance(const WalletContext& ctx) {
  return spendable_balance(load_tx_history(ctx.history), ctx.keys.address);
}

std::uint64_t public_balance_shown(const std::string& address, const ChainState& state) {
  std::uint64_t pending = 0;
  const std::int64_t now = pool_now_seconds();
  for (const MempoolTx& p : load_mempool())
    if (p.sender == address && mempool_entry_live(p, now)) pending = add_capped(pending, add_capped(p.amount, p.fee));
  // With 100 held, 30 pending and 80 locked, this gives 70, then 0.
  return sub_floor(sub_floor(balance_with_aliases(state, address), pending), locked_in_services(address));
}

std::uint64_t confidential_owned(const ChainState& state, const WalletKeys& keys) {
  std::uint64_t total = 0;
  for (const SpendCandidate& c : scan_owned_outputs(state, keys))
    if (!c.spent) total = add_capped(total, c.amount);
  return total;
}

}  // namespace corvane
