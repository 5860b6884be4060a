// The balance, history, explorer, receive and mining commands through the dispatcher: what needs a
// wallet, the explorer's limit, the QR answers, and the mining guard (remote mode, the try-lock, no
// wallet), with the open-wallet lock held by the test to line two mining runs up deterministically.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "app/qr_svg.hpp"
#include "app/records.hpp"
#include "app/view_commands.hpp"
#include "engine/views.hpp"
#include "tests/app/commands_harness.hpp"
#include "tests/support/test_wallet.hpp"

namespace nimbo {
namespace {

using testing::RecordedEvent;
using testing::remote_text;

class ViewCommands : public testing::CommandsTest {};

// The error table and the success table run on one state with no wallet opened. The three view
// commands must fail with kNoWalletOpen, while explorer and address_qr answer on the same state.
TEST_F(ViewCommands, ViewsNeedAWalletExplorerAndQrDoNot) {
  make_state(testing::test_chain(5));
  for (const char* name : {"balance", "history", "receive_address"}) {
    auto r = call(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), kNoWalletOpen) << name;
  }
  struct Case {
    // args is the raw JSON sent, asked is the count handed to recent_blocks for the comparison,
    // and blocks is how many the five-block chain can then give.
    std::string args;
    std::uint64_t asked;
    std::size_t blocks;
  };
  // A missing limit and an explicit null both mean 300, which the chain cuts to its 5 blocks. The
  // largest unsigned 64-bit number is accepted and capped at 5000, not refused, and 0 is a real
  // request for nothing.
  for (const Case& c : std::vector<Case>{{"{}", 300, 5},
                                         {R"({"limit":null})", 300, 5},
                                         {R"({"limit":2})", 2, 2},
                                         {R"({"limit":0})", 0, 0},
                                         {R"({"limit":18446744073709551615})", 5000, 5}}) {
    auto r = call("explorer", c.args);
    ASSERT_TRUE(r) << c.args << ": " << r.error();
    auto view = corvane::json::from_json<ExplorerView>(*r);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->blocks.size(), c.blocks) << c.args;
    EXPECT_EQ(view->height, 5u);
    // With limit 0 the list is empty and back() would be undefined, yet the height is still
    // reported as 5.
    if (c.blocks > 0) {
      EXPECT_EQ(view->blocks.back().index, 5u);
    }
    EXPECT_EQ(*r, corvane::json::to_compact(recent_blocks(chain_, c.asked))) << c.args;
  }
  // Negative, fractional and quoted numbers are refused, not rounded or converted. Only the start
  // of the message is fixed here, the rest is left to the parser.
  for (const char* bad : {R"({"limit":-1})", R"({"limit":2.5})", R"({"limit":"3"})"}) {
    auto r = call("explorer", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("invalid args `limit` for command `explorer`: ")) << r.error();
  }

  auto qr = call("address_qr", R"({"text":""})");
  ASSERT_TRUE(qr) << qr.error();
  auto svg = corvane::json::from_json<std::string>(*qr);
  ASSERT_TRUE(svg) << "a bare JSON string";
  EXPECT_EQ(*svg, *address_qr_svg(""));
  EXPECT_NE(svg->find(R"(width="232" height="232" viewBox="0 0 232 232")"), std::string::npos);
  // Even the largest QR code holds 2953 bytes in byte mode, so 3000 letters cannot be encoded and
  // the encoder's error must reach the caller unchanged.
  auto long_text = call("address_qr", R"({"text":")" + std::string(3000, 'a') + R"("})");
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error(), "data too long");
  // Nothing trimmed: the blanks are part of the picture.
  EXPECT_EQ(*corvane::json::from_json<std::string>(*call("address_qr", R"({"text":" a "})")), *address_qr_svg(" a "));
  EXPECT_TRUE(sink_->take().empty());
}

// Only a missing value gives the default. An explicit 0 stays 0, 5000 passes as it is and anything
// above it becomes 5000.
TEST(ExplorerLimit, DefaultAndCap) {
  EXPECT_EQ(explorer_block_count(std::nullopt), 300u);
  EXPECT_EQ(explorer_block_count(10), 10u);
  EXPECT_EQ(explorer_block_count(5000), 5000u);
  EXPECT_EQ(explorer_block_count(100000), 5000u);
  EXPECT_EQ(explorer_block_count(0), 0u);
}

TEST_F(ViewCommands, ReceiveAddressBalanceAndHistoryOfTheOpenWallet) {
  make_state(testing::test_chain(5));
  const OpenWallet& w = open_test_wallet(corvane::testing::wallet_from_secret("receive"));
  const std::string address = corvane::encode_stealth_address(network_params(w));
  ASSERT_TRUE(address.starts_with("ZS1-"));
  auto r = call("receive_address");
  ASSERT_TRUE(r) << r.error();
  // The expected answer is put together by hand, so the field order and the escaping of the SVG's
  // quotes are checked to the byte.
  std::string want = R"({"address":)";
  corvane::json::append_string(want, address);
  want += R"(,"qr_svg":)";
  corvane::json::append_string(want, *address_qr_svg(address));
  want += "}";
  EXPECT_EQ(*r, want);

  auto balance = call("balance");
  ASSERT_TRUE(balance) << balance.error();
  EXPECT_EQ(*balance, corvane::json::to_compact(wallet_balance_info(w, chain_)));
  // The comparison above would follow a change in wallet_balance_info, so this literal pins the
  // field names and values. At height 5, below the activation height of 60, privacy is reported as
  // inactive.
  EXPECT_EQ(*balance,
            R"({"private_ready":0,"private_maturing":0,"public_account":0,"outgoing_pending":0,"height":5,)"
            R"("privacy_active":false,"privacy_activation_height":60,"min_fee":1})");
  EXPECT_EQ(*call("history"), "[]");
}

TEST_F(ViewCommands, MiningGuardRemoteModeTryLockAndNoWallet) {
  const std::string closed = corvane::testing::closed_addr(rt.ioc());
  make_state(testing::test_chain(5), closed, "remote");

  // Remote mode refuses before the mining lock is even looked at.
  ASSERT_TRUE(state_->mining_lock.try_lock());
  auto r = call("mine_one");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), remote_text(closed, "le minage"));
  // The lock is still held and no wallet is open, so getting kMiningBusy here also shows that the
  // lock is tried before the wallet is looked for.
  set_mode("local");
  r = call("mine_one");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kMiningBusy);
  state_->mining_lock.unlock();

  r = call("mine_one");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoWalletOpen);
  ASSERT_TRUE(state_->mining_lock.try_lock()) << "a failed run leaves the lock free";
  state_->mining_lock.unlock();

  // The local mode alone is not enough: the node's address must also be on this PC. No wallet is
  // open here, so this refusal comes before the wallet check.
  set_mode("local", "192.0.2.1:8001");
  EXPECT_EQ(call("mine_one").error(),
            "Le nœud configuré (192.0.2.1:8001) n'est pas sur ce PC : le minage est désactivé. Remettez 127.0.0.1:8001 "
            "dans Réglages.");
  set_mode("");
  EXPECT_EQ(call("mine_one").error(),
            "Choisissez d'abord le nœud Zephyrium de ce PC (écran de démarrage) : le minage est impossible.");
  EXPECT_TRUE(sink_->take().empty());
}

TEST_F(ViewCommands, TwoMiningRunsAtOnceTheSecondRefusedAtOnce) {
  const std::string closed = corvane::testing::closed_addr(rt.ioc());
  make_state(testing::test_chain(5), closed);
  open_test_wallet(corvane::testing::wallet_from_secret("miner"));

  // The test holds the wallet: the first run takes the mining lock, then waits for the wallet.
  ASSERT_TRUE(state_->open_wallet->mutex.try_lock());
  auto first = boost::asio::co_spawn(rt.ioc(), invoke(*state_, "mine_one", "{}"), boost::asio::use_future);
  // Wait until the first run owns the mining lock: a successful probe is released at once and
  // tried again after 5 ms, for at most 500 rounds, about 2.5 seconds.
  for (int i = 0; i < 500 && state_->mining_lock.try_lock(); ++i) {
    state_->mining_lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The refusal has to come from the mining lock. A second run that got past it would wait for the
  // wallet that this test still holds.
  auto second = call("mine_one");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kMiningBusy);
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still waiting";
  // Letting the wallet go allows the first run to continue to the node, whose address is closed,
  // so it ends with the unreachable-node error.
  state_->open_wallet->mutex.unlock();
  auto done = first.get();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Nœud injoignable : minage impossible (risque de fork).");
  EXPECT_TRUE(sink_->take().empty()) << "a failed run emits nothing";
  // The lock must be free again after a run that failed late, past the wallet wait, and not just
  // after an early refusal.
  ASSERT_TRUE(state_->mining_lock.try_lock());
  state_->mining_lock.unlock();
}

}  // namespace
}  // namespace nimbo
