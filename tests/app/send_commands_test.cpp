// The send commands through the dispatcher, against a real node of ours on 127.0.0.1: blocks mined
// by mine_one pay the wallet's stealth address, the preview with its warnings, the password guard
// shared with the other password commands (a sleeper that only records the delay), the transfer
// rebuilt and accepted with its two events, the migration of the public account, and the
// refusals of remote mode that come before anything else.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "app/password_guard.hpp"
#include "app/records.hpp"
#include "app/view_commands.hpp"
#include "engine/broadcast.hpp"
#include "engine/mining.hpp"
#include "engine/views.hpp"
#include "node/chain/chain_state.hpp"
#include "node/privacy/scan.hpp"
#include "node/privacy/txid.hpp"
#include "tests/app/commands_harness.hpp"
#include "tests/support/test_wallet.hpp"

namespace nimbo {
namespace {

using testing::RecordedEvent;
using testing::remote_text;

class SendCommands : public testing::CommandsTest {
 protected:
  std::string send_args(const std::string& to, std::uint64_t amount, std::uint64_t fee, const std::string& password) {
    std::string a = R"({"to":)";
    corvane::json::append_string(a, to);
    a += R"(,"amount":)" + std::to_string(amount) + R"(,"fee":)" + std::to_string(fee) + R"(,"password":)";
    corvane::json::append_string(a, password);
    return a + "}";
  }
  void set_failed(std::uint32_t n) { ASSERT_TRUE(state_->failed_attempts.set(n)); }
};

// A search that would run for ever: the views and the wallet commands answer meanwhile, and the
// lock ends the search at once.
TEST_F(SendCommands, LockStopsARunningMiningAndTheViewsAnswerMeanwhile) {
  const corvane::Wallet keys = corvane::testing::wallet_from_secret("app-mine-lock");
  const auto blocks = testing::test_chain(5, keys.address);
  testing::RealNode node(dir_ / "node", blocks);
  make_state(blocks, node.addr());
  open_test_wallet(keys);
  corvane::ChainState hard = corvane::load_chain_state();
  hard.difficulty = 12;  // 2^48 hashes expected
  corvane::save_chain_state(hard);

  auto mining = boost::asio::co_spawn(rt.ioc(), invoke(*state_, "mine_one", "{}"), boost::asio::use_future);
  // The run has taken its payee once its stop is registered; give the search a moment to start.
  for (int i = 0; i < 400 && !*state_->mining_stop.get(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(*state_->mining_stop.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto read = [&](const char* name) {
    return boost::asio::co_spawn(rt.ioc(), invoke(*state_, name, "{}"), boost::asio::use_future);
  };
  for (const char* name : {"balance", "wallet_info", "history"}) {
    auto answer = read(name);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name << " waits for the mining";
    EXPECT_TRUE(answer.get()) << name;
  }
  EXPECT_EQ(mining.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  auto locked = read("lock");
  ASSERT_EQ(locked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(mining.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(mining.get().error(), kMiningStoppedByLock);
  EXPECT_EQ(call("wallet_info").error(), kNoWalletOpen);
  EXPECT_EQ(corvane::chain_tip_index(*chain_.chain), 5u);
  ASSERT_TRUE(state_->mining_lock.try_lock()) << "the stopped run leaves the mining lock free";
  state_->mining_lock.unlock();
}

TEST_F(SendCommands, MinePreviewSignAndMigrateThroughARealNode) {
  const corvane::Wallet keys = corvane::testing::wallet_from_secret("app-send");
  // The node's chain pays the wallet's public account up to 59.
  const auto blocks = testing::test_chain(59, keys.address);
  testing::RealNode node(dir_ / "node", blocks);
  make_state(blocks, node.addr());
  install_engine_miner_services(rt.ioc().get_executor(), chain_);
  const OpenWallet& w = open_test_wallet(keys);

  // Three blocks mined for the wallet: the first one's stealth reward is spendable at 62.
  for (std::uint32_t h = 60; h <= 62; ++h) {
    ::testing::internal::CaptureStdout();
    auto mined = call("mine_one");
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(mined) << mined.error() << node.output();
    auto result = corvane::json::from_json<MiningResult>(*mined);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->height, h);
    EXPECT_TRUE(result->stealth_reward);
    EXPECT_EQ(sink_->take(), (std::vector<RecordedEvent>{{"wallet_updated", "null"}}));
  }
  BalanceInfo balance = *corvane::json::from_json<BalanceInfo>(*call("balance"));
  EXPECT_EQ(balance.private_ready, 65u);
  EXPECT_EQ(balance.height, 62u);

  const std::string to = random_recipient();
  // The preview: a first send warns, a known address does not; the history is not consulted for
  // a failing preview.
  auto prepared = call("prepare_tx", R"({"to":")" + to + R"(","amount":10,"fee":1})");
  ASSERT_TRUE(prepared) << prepared.error();
  auto p = corvane::json::from_json<PreparedTx>(*prepared);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->total, 11u);
  EXPECT_EQ(p->available, 65u);
  EXPECT_EQ(p->remaining, 54u);
  ASSERT_EQ(p->warnings.size(), 1u);
  EXPECT_EQ(p->warnings[0].kind, "first_time");
  p = corvane::json::from_json<PreparedTx>(
      *call("prepare_tx", R"({"to":")" + to + R"(","amount":10,"fee":1,"knownExtra":[")" + to + R"("]})"));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->warnings.empty());
  EXPECT_TRUE(call("prepare_tx", R"({"to":")" + to + R"(","amount":10,"fee":1,"known_extra":[")" + to + R"("]})"))
      << "an unknown key is ignored";
  auto too_much = call("prepare_tx", R"({"to":")" + to + R"(","amount":100,"fee":1})");
  ASSERT_FALSE(too_much);
  EXPECT_EQ(too_much.error(), "Solde confidentiel disponible insuffisant : 65 ZPHR, 101 requis.");
  auto as_text = call("prepare_tx", R"({"to":")" + to + R"(","amount":"10","fee":1})");
  ASSERT_FALSE(as_text);
  EXPECT_TRUE(as_text.error().starts_with("invalid args `amount` for command `prepare_tx`: ")) << as_text.error();

  // Wrong passwords count, and the fourth attempt waits 2 s before the password is tried.
  auto wrong = call("sign_and_broadcast", send_args(to, 10, 1, "not the password"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), kWrongPassword);
  EXPECT_EQ(failed_attempts(), 1u);
  set_failed(3);
  EXPECT_EQ(call("sign_and_broadcast", send_args(to, 10, 1, "still wrong")).error(), kWrongPassword);
  EXPECT_EQ(failed_attempts(), 4u);
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)}));
  // After a correct password the checks and the builder run again; their failures leave the count.
  EXPECT_EQ(call("sign_and_broadcast", send_args(to, 0, 1, testing::kTestPassword)).error(), "Montant nul.");
  EXPECT_EQ(call("sign_and_broadcast", send_args(to, 100, 1, testing::kTestPassword)).error(),
            "solde confidentiel depensable insuffisant : 65 ZPHR, 101 requis");
  EXPECT_EQ(failed_attempts(), 4u);
  EXPECT_TRUE(sink_->take().empty());

  // Remote mode refuses at once: no delay waited, the count and the activity untouched.
  set_mode("remote");
  const auto activity = *state_->last_activity.get();
  const std::size_t slept = sleeps().size();
  for (const char* name : {"prepare_tx", "sign_and_broadcast"}) {
    auto r = call(name, send_args(to, 10, 1, "wrong"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), remote_text(node.addr(), "l'envoi"));
  }
  EXPECT_EQ(call("migrate_public", R"({"password":"x"})").error(), remote_text(node.addr(), "la migration"));
  EXPECT_EQ(sleeps().size(), slept);
  EXPECT_EQ(failed_attempts(), 4u);
  EXPECT_EQ(*state_->last_activity.get(), activity);
  set_mode("local");

  // The send: rebuilt after the password, accepted, then new_transaction and wallet_updated.
  set_failed(0);
  auto sent = call("sign_and_broadcast", send_args("  " + to + "\n", 10, 1, testing::kTestPassword));
  ASSERT_TRUE(sent) << sent.error();
  auto result = corvane::json::from_json<BroadcastResult>(*sent);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->node_accepted, true);
  EXPECT_EQ(result->message, "Acceptée par le nœud.");
  EXPECT_EQ(sink_->take(), (std::vector<RecordedEvent>{{"new_transaction", "\"" + result->tx_id + "\""},
                                                         {"wallet_updated", "null"}}));
  auto history = load_sent_history(w);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].to, to) << "the recipient is recorded trimmed";
  EXPECT_EQ(history[0].kind, "envoi");
  EXPECT_EQ(failed_attempts(), 0u);
  // Its only ready output is now spent by the pooled send: the next one waits for the block.
  balance = *corvane::json::from_json<BalanceInfo>(*call("balance"));
  EXPECT_EQ(balance.private_ready, 0u);
  EXPECT_EQ(call("prepare_tx", R"({"to":")" + to + R"(","amount":10,"fee":1})").error(),
            "Solde confidentiel disponible insuffisant : 0 ZPHR, 11 requis (65 ZPHR en attente de confirmation du "
            "bloc précédent).");
  EXPECT_EQ(call("sign_and_broadcast", send_args(to, 10, 1, testing::kTestPassword)).error(),
            "solde confidentiel depensable insuffisant : 0 ZPHR, 11 requis (65 ZPHR en attente de confirmation du "
            "bloc précédent)");
  EXPECT_TRUE(sink_->take().empty());

  // The migration moves the public balance less the fee of 1 to the wallet's own stealth address.
  const std::uint64_t public_balance = corvane::balance_with_aliases(corvane::load_chain_state(), keys.address);
  ASSERT_GE(public_balance, 2u);
  auto migrated = call("migrate_public", std::string(R"({"password":")") + testing::kTestPassword + R"("})");
  ASSERT_TRUE(migrated) << migrated.error();
  result = corvane::json::from_json<BroadcastResult>(*migrated);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->node_accepted, true) << result->message;
  EXPECT_EQ(sink_->take(), (std::vector<RecordedEvent>{{"new_transaction", "\"" + result->tx_id + "\""},
                                                         {"wallet_updated", "null"}}));
  history = load_sent_history(w);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].kind, "migration");
  EXPECT_EQ(history[1].amount, public_balance - 1);
  EXPECT_EQ(history[1].fee, 1u);
  EXPECT_EQ(history[1].to, corvane::encode_stealth_address(network_params(w)));
}

// Three payments signed one after the other before a block, with three outputs ready: each takes
// one the pooled ones do not spend, the node takes all three, and the next block carries them.
TEST_F(SendCommands, ThreeSendsInARowGoIntoTheNextBlock) {
  const corvane::Wallet keys = corvane::testing::wallet_from_secret("app-send-three");
  const corvane::Wallet payee = corvane::testing::wallet_from_secret("app-send-payee");
  const auto blocks = testing::test_chain(59, keys.address);
  testing::RealNode node(dir_ / "node", blocks);
  make_state(blocks, node.addr());
  install_engine_miner_services(rt.ioc().get_executor(), chain_);
  open_test_wallet(keys);
  auto mine = [&] {
    ::testing::internal::CaptureStdout();
    auto mined = call("mine_one");
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(mined) << mined.error() << node.output();
    return mined ? corvane::json::from_json<MiningResult>(*mined).value_or(MiningResult{}) : MiningResult{};
  };
  // The public account migrated in block 60, and that block's reward: three outputs ready at 62.
  const std::uint64_t public_account = corvane::json::from_json<BalanceInfo>(*call("balance"))->public_account;
  auto migrated = call("migrate_public", std::string(R"({"password":")") + testing::kTestPassword + R"("})");
  ASSERT_TRUE(migrated) << migrated.error();
  for (std::uint32_t h = 60; h <= 62; ++h) ASSERT_EQ(mine().height, h);
  // The migration's fee comes back with block 60's reward.
  ASSERT_EQ(corvane::json::from_json<BalanceInfo>(*call("balance"))->private_ready, public_account + 65)
      << *call("balance");

  const std::string to = corvane::encode_stealth_address(corvane::StealthAddress{payee.keys.scan_public, payee.keys.spend_public, false});
  std::vector<std::string> ids;
  for (std::uint64_t amount : {10, 20, 30}) {
    auto sent = call("sign_and_broadcast", send_args(to, amount, 1, testing::kTestPassword));
    ASSERT_TRUE(sent) << "payment of " << amount << ": " << sent.error();
    auto result = corvane::json::from_json<BroadcastResult>(*sent);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->node_accepted, true) << result->message;
    ids.push_back(result->tx_id);
  }
  const MiningResult block = mine();
  EXPECT_EQ(block.height, 63u);
  std::vector<std::string> carried;
  {
    auto guard = chain_.chain->lock();
    for (const corvane::ConfTx& t : guard.blocks().back().conf_txs) carried.push_back(corvane::conf_txid(t));
  }
  std::sort(carried.begin(), carried.end());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(carried, ids);
  for (int i = 0; i < 100 && node.tip()->last_hash != block.hash; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(node.tip()->last_hash, block.hash) << node.output();
  const corvane::ConfidentialBalance received =
      corvane::confidential_balance(corvane::load_chain_state(), payee.keys, {});
  EXPECT_EQ(received.spendable + received.locked, 60u);
  EXPECT_EQ(corvane::scan_owned_outputs(corvane::load_chain_state(), payee.keys).size(), 3u);
}

TEST_F(SendCommands, ARefusingNodeIsAnAnswerWithBothEvents) {
  const corvane::Wallet keys = corvane::testing::wallet_from_secret("app-refused");
  const auto blocks = testing::test_chain(59, keys.address);
  // A node far behind refuses a migration it cannot place.
  testing::RealNode behind(dir_ / "behind", std::vector<corvane::MinedBlock>(blocks.begin(), blocks.begin() + 30));
  make_state(blocks, behind.addr());
  open_test_wallet(keys);
  auto r = call("migrate_public", std::string(R"({"password":")") + testing::kTestPassword + R"("})");
  ASSERT_TRUE(r) << r.error();
  auto result = corvane::json::from_json<BroadcastResult>(*r);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->node_accepted, false);
  EXPECT_EQ(sink_->take(), (std::vector<RecordedEvent>{{"new_transaction", "\"" + result->tx_id + "\""},
                                                         {"wallet_updated", "null"}}));
}

TEST_F(SendCommands, MigrationRulesAndNoWallet) {
  const corvane::Wallet keys = corvane::testing::wallet_from_secret("app-migration");
  make_state(testing::test_chain(58, keys.address));
  const std::string password = std::string(R"({"password":")") + testing::kTestPassword + R"("})";
  // No wallet: the delay of the current count is still waited, the count stays.
  set_failed(3);
  EXPECT_EQ(call("migrate_public", password).error(), kNoWalletOpen);
  EXPECT_EQ(call("sign_and_broadcast", send_args(random_recipient(), 1, 1, "x")).error(), kNoWalletOpen);
  EXPECT_EQ(sleeps().size(), 2u);
  EXPECT_EQ(failed_attempts(), 3u);
  set_failed(0);

  open_test_wallet(keys);
  EXPECT_EQ(call("migrate_public", password).error(), "Migration possible après l'activation du mode privé.");
  // At 59 with nothing in the public account (another wallet mined the chain).
  state_->open_wallet->wallet.reset();
  make_state(testing::test_chain(59));
  open_test_wallet(keys);
  EXPECT_EQ(call("migrate_public", password).error(), "Solde de compte insuffisant (0 ZPHR).");
  EXPECT_EQ(call("migrate_public", R"({"password":"wrong"})").error(), kWrongPassword);
  EXPECT_EQ(failed_attempts(), 1u);
  EXPECT_TRUE(sink_->take().empty());
}

TEST_F(SendCommands, ParseRecipientWithAndWithoutWallet) {
  make_state(testing::test_chain(3));
  const corvane::Wallet keys = corvane::testing::wallet_from_secret("app-parse");
  OpenWallet probe;
  probe.keys = keys;
  const std::string own = corvane::encode_stealth_address(network_params(probe));
  auto args = R"({"input":")" + own + R"("})";
  EXPECT_EQ(*call("parse_recipient", args), R"({"state":"valide","message":"Adresse furtive valide.","warning":null})");
  open_test_wallet(keys);
  EXPECT_EQ(*call("parse_recipient", args),
            R"({"state":"valide","message":"Adresse furtive valide.","warning":"C'est votre propre adresse."})");
  EXPECT_EQ(*call("parse_recipient", R"({"input":"  "})"), R"({"state":"vide","message":"","warning":null})");
}

}  // namespace
}  // namespace nimbo
