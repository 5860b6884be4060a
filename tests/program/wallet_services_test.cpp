// The services' entries reached through the terminal wallet's menu with scripted input: each key
// in either case, stakes kept out of the balance, and a swap's unbacked coins refused by the pool.
#include <gmock/gmock.h>

#include <sstream>

#include "node/chain/chain_state.hpp"
#include "node/keys/address.hpp"
#include "node/program/wallet_menu.hpp"
#include "node/services/portfolio.hpp"
#include "node/services/staking.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Wallet services_wallet() {
  Wallet w;
  w.keys = keys_from_secret_text("services menu wallet");
  w.address = address_encode(w.keys.spend_public, false);
  w.network = "Mainnet";
  return w;
}

class ServicesMenu : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    auto s = std::make_shared<NodeSettings>(*node_settings());
    s->seeds = {"127.0.0.1:1"};  // relays go to a loopback port nobody listens on
    s->seeds_given = true;
    s->bootstrap_peers.clear();
    install_node_settings(s);
  }
  std::string run(const std::string& script) {
    std::istringstream in(script + "0\n");
    std::ostringstream out;
    WalletMenuOptions o;
    o.in = &in;
    o.out = &out;
    run_wallet_menu(me, store, std::move(o));
    return out.str();
  }
  void funds(std::uint64_t coins) {
    WalletTx in = history_entry_incoming("funds", coins, "CV1-someone");
    in.status = TxStatus{TxStatus::Confirmed{1}};
    ASSERT_TRUE(add_history_entry(history_path(me.address), in));
    ChainState state = load_chain_state();
    state.balances[me.address] = coins;
    save_chain_state(state);
  }
  Wallet me = services_wallet();
  BlockStore store{std::make_shared<SharedChain>(), std::make_shared<StateCache>()};
};

TEST_F(ServicesMenu, EveryServiceKeyOpensItsEntry) {
  struct Case {
    std::string script;
    std::string shows;
  } cases[] = {
      {"k\n2\n", "   Aucun stake actif\n"},
      {"K\n2\n", "💎 ZEPHYRIUM STAKING"},
      {"m\n2\n", "🖥️  ZEPHYRIUM MASTERNODES — 0 actif(s)"},
      {"l\n1\n", "🗳️  ZEPHYRIUM GOUVERNANCE — 3 proposition(s)"},
      {"P\n", "💼 MON PORTFOLIO CRYPTO"},
      {"a\n9\n", "Choix (1-8) : ❌ Choix invalide\n"},
      {"o\n", "║  Total ZPHR    : 195 ZPHR"},
      {"r\n1\n", "📬 Adresse furtive (à partager pour recevoir) :\n   ZS1-"},
  };
  for (const Case& c : cases) {
    const std::string out = run(c.script);
    EXPECT_THAT(out, HasSubstr(c.shows)) << c.script;
    EXPECT_THAT(out, Not(HasSubstr("❌ Choix invalide\n│"))) << c.script;  // the menu took the key
  }
}

// Amounts that are no number, or too small to give anything, and an empty node address are refused.
TEST_F(ServicesMenu, AmountsAndAddressesThatMeanNothingAreRefused) {
  funds(1'000);
  for (const char* amount : {"inf", "nan", "1e-30", "0.0000001"}) {
    const std::string out = run(std::string("a\n1\n") + amount + "\n");
    EXPECT_THAT(out, HasSubstr("❌ Montant invalide")) << amount;
    EXPECT_THAT(out, Not(HasSubstr("SWAP RÉUSSI"))) << amount;
    EXPECT_THAT(out, Not(HasSubstr("nan BTC"))) << amount;
  }
  EXPECT_EQ(load_tx_history(history_path(me.address)).size(), 1u);  // the funds alone
  EXPECT_THAT(run("m\n1\n\n"), HasSubstr("Adresse réseau (IP:port) : ❌ Invalide\n"));
  EXPECT_THAT(run("m\n2\n"), HasSubstr("0 actif(s)"));
}

// A stake or a masternode's collateral stays out of the balance whatever recomputes it (the next
// session, the rescan, a send), and its withdrawal gives it back once only.
TEST_F(ServicesMenu, StakesAndCollateralStayOutOfEveryRecomputedBalance) {
  funds(2'000);
  auto available = [this](const std::string& script) {
    const std::string out = run(script + "2\n");
    const std::string key = "║  Disponible  : ";
    const std::size_t at = out.rfind(key);
    return at == std::string::npos ? std::string("?") : out.substr(at + key.size(), out.find(' ', at + key.size()) - at - key.size());
  };
  std::string out = run("k\n1\n300\nk\n1\n1800\n");
  EXPECT_THAT(out, HasSubstr("✅ 300 ZPHR stakés avec succès !"));
  EXPECT_THAT(out, HasSubstr("❌ Solde insuffisant (1700 ZPHR disponible)"));
  EXPECT_EQ(available(""), "1700");
  EXPECT_THAT(run("G\n"), HasSubstr("| 1700 ZPHR dispo"));
  EXPECT_THAT(run("k\n1\n1800\n"), HasSubstr("❌ Solde insuffisant (1700 ZPHR disponible)"));

  EXPECT_THAT(run("m\n1\n127.0.0.1:9999\n"), HasSubstr("✅ Masternode enregistré !"));
  EXPECT_EQ(available(""), "700");
  const std::string other = address_encode(keys_from_secret_text("someone").spend_public, false);
  out = run("3\n" + other + "\n701\n2\n");
  EXPECT_THAT(out, HasSubstr("❌ Solde insuffisant\n   Disponible : 700 ZPHR"));

  std::vector<Stake> stakes = load_stakes();
  ASSERT_EQ(stakes.size(), 1u);
  stakes[0].locked_since -= 31 * 86'400;
  stakes[0].unlock_time = stakes[0].locked_since + STAKE_LOCK_SECONDS;
  save_stakes(stakes);
  EXPECT_THAT(run("k\n4\n"), HasSubstr("   Capital récupéré : 300 ZPHR"));
  EXPECT_EQ(available(""), "1000");  // the capital once, not again on top of a recomputed balance
  EXPECT_THAT(run("k\n4\n"), HasSubstr("❌ Aucun stake actif trouvé"));
  EXPECT_THAT(run("m\n3\n"), HasSubstr("✅ Masternode désactivé"));
  EXPECT_EQ(available(""), "2000");
}

// A swap writes coins into the history that the chain never saw: the pool refuses to spend them and
// the menu says so.
TEST_F(ServicesMenu, SwappedCoinsTheChainDoesNotBackAreRefused) {
  ChainState state = new_chain_state();
  state.block_height = 60;
  save_chain_state(state);
  Portfolio p = default_portfolio(me.address);
  p.balances[3].amount = *FiniteAmount::make(80);  // USDT
  save_portfolio(p);
  std::string out = run("a\n7\n50\no\n");
  EXPECT_THAT(out, HasSubstr("SWAP RÉUSSI"));
  std::vector<WalletTx> history = load_tx_history(history_path(me.address));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].amount, 4'985u);
  EXPECT_EQ(history[0].address, "swap_from_USDT");
  EXPECT_EQ(history[0].block_height, 60u);
  EXPECT_EQ(history[0].status, (TxStatus{TxStatus::Confirmed{1}}));

  const std::string other = address_encode(keys_from_secret_text("someone").spend_public, false);
  out = run("3\n" + other + "\n100\n1\n");
  EXPECT_THAT(out, HasSubstr("❌ Depuis le bloc 60, les envois passent par le menu confidentiel (R).")) << out;
  EXPECT_THAT(out, Not(HasSubstr("TX broadcastée")));
  EXPECT_EQ(load_tx_history(history_path(me.address)).size(), 1u);
}

}  // namespace
}  // namespace corvane::testing
