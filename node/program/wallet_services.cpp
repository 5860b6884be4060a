/*
 * Builds the table that ties menu letters to the wallet's service screens, each action passing on
 * the parts of the wallet its service needs. The swap also gets a ledger of callbacks, through
 * which it records history and asks for the balance without knowing the wallet's context.
 */
#include "node/program/wallet_services.hpp"

#include "node/chain/chain_state.hpp"
#include "node/services/conf_menu.hpp"
#include "node/services/governance.hpp"
#include "node/services/mimblewimble.hpp"
#include "node/services/portfolio.hpp"
#include "node/services/staking.hpp"
#include "node/services/swap.hpp"

namespace corvane {

namespace {

// A swap's history entry is confirmed at once, at the chain's current height.
void add_confirmed(const TxStore& history, WalletTx entry) {
  // Overwrites whatever height and status the entry was built with, so callers need not set them.
  entry.block_height = load_chain_state().block_height;
  entry.status = TxStatus{TxStatus::Confirmed{1}};
  add_history_entry(history, std::move(entry));
}

// The callbacks hold ctx by reference, so the ledger must not outlive the wallet context. The
// balance is computed at each call, unlike the stored keys.balance passed beside it.
SwapLedger ledger_of(WalletContext& ctx) {
  SwapLedger ledger;
  ledger.record_sent = [&ctx](const std::string& id, std::uint64_t coins, const std::string& to) {
    // The 0 is the fee: a swap's outgoing entry records none.
    add_confirmed(ctx.history, history_entry_sent(id, coins, 0, to));
  };
  ledger.record_received = [&ctx](const std::string& id, std::uint64_t coins, const std::string& from) {
    add_confirmed(ctx.history, history_entry_incoming(id, coins, from));
  };
  ledger.available_balance = [&ctx] { return spendable_balance(ctx); };
  return ledger;
}

}  // namespace

// The actions capture nothing and read the address and balance when the entry is chosen, so one
// table stays valid as the wallet changes.
std::vector<std::pair<char, MenuAction>> service_menu_entries() {
  return {
      {'A',
       [](WalletMenu& m) {
         run_swap_entry(m.console, m.ctx.keys.address, m.ctx.keys.balance, PriceTable{}, ledger_of(m.ctx));
       }},
      {'K', [](WalletMenu& m) { run_staking_entry(m.console, m.ctx.keys.address, m.ctx.keys.balance); }},
      {'L', [](WalletMenu& m) { run_governance_entry(m.console, m.ctx.keys.address, m.ctx.keys.balance); }},
      {'M', [](WalletMenu& m) { run_masternode_entry(m.console, m.ctx.keys.address, m.ctx.keys.balance); }},
      {'O', [](WalletMenu& m) { run_mimblewimble_entry(m.out()); }},
      {'P',
       [](WalletMenu& m) {
         run_portfolio_entry(m.out(), m.ctx.keys.address, m.ctx.keys.balance, PriceTable{});
       }},
      {'R', [](WalletMenu& m) { run_confidential_entry(m.console, m.ctx.keys, m.options.runtime); }},
  };
}

}  // namespace corvane
