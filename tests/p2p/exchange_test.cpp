/*
 * Runs the functions that send blocks and transactions to other nodes against scripted peers on
 * loopback, which record what reaches them and send back a set answer. Each test passes a list of
 * peer addresses, often with a closed one among them, runs the coroutine to its end, then compares
 * the recorded messages, the printed lines or a shared counter. Output is captured around the call
 * alone, so the exact text can be compared.
 */
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <thread>

#include "node/p2p/node_context.hpp"
#include "node/p2p/peer_exchange.hpp"
#include "node/p2p/sync_tasks.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/p2p/sync_harness.hpp"

namespace corvane {
namespace {

using testing::ChainBuilder;

using testing::closed_addr;
using testing::Runtime;
using testing::wait_for;
using testing::ScriptedPeer;

class ExchangeTest : public testing::DataDirTest {
 protected:
  // Builds a chain up to the height and keeps a copy of its blocks in the fixture, so tests can
  // compare what a peer received with what the store holds. A second call replaces that copy.
  BlockStore store(std::uint32_t height) {
    ChainBuilder c(0, height);
    c.extend_to(height);
    blocks = c.blocks;
    return BlockStore{std::make_shared<SharedChain>(c.blocks), std::make_shared<StateCache>()};
  }
  Runtime rt;
  std::vector<MinedBlock> blocks;
};

// Our tip is 30. The peer at 10 lacks 30 - 10 = 20 blocks, numbers 11 to 30; those at 30 and 40
// need nothing, and the closed address adds nothing to the count.
TEST_F(ExchangeTest, PushMissingSendsOnlyToLaggingPeers) {
  BlockStore st = store(30);
  ScriptedPeer behind(rt.ioc(), 10), level(rt.ioc(), 30), ahead(rt.ioc(), 40);
  std::string down = closed_addr(rt.ioc());
  ::testing::internal::CaptureStdout();
  std::uint64_t n = rt.run(push_missing({behind.addr(), level.addr(), ahead.addr(), down}, st));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 20u);
  // Comparing the whole output also proves that no line is printed for the other three addresses.
  EXPECT_EQ(out, "Rattrapage: 20 bloc(s) envoyes a " + behind.addr() + "\n");
  // The send can finish before the peer has recorded it, hence the wait. Message 0 is the tip
  // request and message 1 the blocks.
  auto got = wait_for(behind, 2);
  ASSERT_EQ(got.size(), 2u);
  auto* pushed = std::get_if<NodeMessage::Blocks>(&got[1].value);
  ASSERT_TRUE(pushed);
  ASSERT_EQ(pushed->blocks.size(), 20u);
  EXPECT_EQ(pushed->blocks.front().index, 11u);
  EXPECT_EQ(pushed->blocks.back().hash, blocks.back().hash);
  EXPECT_EQ(level.received().size(), 1u);  // the tip request only
  EXPECT_EQ(ahead.received().size(), 1u);
  EXPECT_EQ(rt.run(push_missing({}, st)), 0u);
}

TEST_F(ExchangeTest, BroadcastReachesEveryListedTargetOnce) {
  BlockStore st = store(2);
  ScriptedPeer a(rt.ioc(), 0), b(rt.ioc(), 0);
  std::string down = closed_addr(rt.ioc());
  // Targets are not deduplicated: a is listed twice and gets two copies. The closed address
  // between them must not keep the block from b.
  rt.run(broadcast_full_block({a.addr(), down, b.addr(), a.addr()}, blocks.back()));
  auto got_a = wait_for(a, 2);
  auto got_b = wait_for(b, 1);
  ASSERT_EQ(got_a.size(), 2u);
  ASSERT_EQ(got_b.size(), 1u);
  for (auto& m : {got_a[0], got_a[1], got_b[0]}) {
    auto* full = std::get_if<NodeMessage::NewBlockFull>(&m.value);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->block, blocks.back());
  }
  // An empty target list must simply return.
  rt.run(broadcast_full_block({}, blocks.back()));
}

// A target that takes the connection but never reads holds its own send only: the next target
// gets the block meanwhile.
TEST_F(ExchangeTest, BroadcastSendsToEveryTargetAtOnce) {
  (void)store(1);
  MinedBlock big = blocks.back();
  // Large enough to fill socket buffers, yet still below the 10,000,000-byte frame limit.
  big.data = std::string(9'000'000, 'x');
  // A silent reader with a small receive buffer: whatever the machine's buffer sizes, the block
  // cannot all be handed to the kernel, so its send is still held when the other target has it.
  tcp::acceptor silent(rt.ioc());
  silent.open(tcp::v4());
  // Set before listen(), because accepted connections take their buffer size from the listening
  // socket. That is why the acceptor is opened, bound and started in separate steps.
  silent.set_option(asio::socket_base::receive_buffer_size(4096));
  silent.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  silent.listen();
  const std::string silent_addr = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  ScriptedPeer after(rt.ioc(), 0);
  // Spawned with a future instead of rt.run, which would block here until the silent target's send
  // ended.
  auto done = asio::co_spawn(rt.ioc(), broadcast_full_block({silent_addr, after.addr()}, big), asio::use_future);
  EXPECT_EQ(wait_for(after, 1).size(), 1u);
  // A zero wait only polls: timeout means the broadcast is still running although the second
  // target already has its block.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  boost::system::error_code ec;
  silent.close(ec);  // resets the waiting connection, which ends the held send
  // Waits for the coroutine to end before the acceptor and the peer leave scope, and rethrows
  // anything it threw.
  done.get();
}

// Covers the four outcomes in list order: accepted, refused, unreachable and an answer of the
// wrong kind. A peer built without an answer replies Pong.
TEST_F(ExchangeTest, SubmissionPrintsOneLinePerPeerAndASummary) {
  ScriptedPeer yes(rt.ioc(), 0, NodeMessage{NodeMessage::TxAck{"tx", true, 7}});
  ScriptedPeer no(rt.ioc(), 0, NodeMessage{NodeMessage::TxAck{"tx", false, 0}});
  ScriptedPeer odd(rt.ioc(), 0);
  std::string down = closed_addr(rt.ioc());
  const std::string id = "tx0123456789abcdef0123";
  NodeMessage msg{NodeMessage::NewTx{}};
  ::testing::internal::CaptureStdout();
  rt.run(relay_tx(msg, {yes.addr(), no.addr(), down, odd.addr()}, id));
  std::string out = ::testing::internal::GetCapturedStdout();
  // Printed ids are cut to their first 16 characters.
  const std::string s = "tx0123456789abcd";
  EXPECT_EQ(out, "Relay TX " + s + " accepted by " + yes.addr() + " (mempool 7)\n" + "Relay TX " + s + " rejected by " +
                     no.addr() + "\n" + "Relay TX " + s + " failed to reach " + down + "\n" + "Relay TX " + s +
                     " unexpected response from " + odd.addr() + ": " + node_message_text(NodeMessage{NodeMessage::Pong{}}) +
                     "\n" + "Relay TX " + s + " summary: 1/4 peer(s) accepted\n");

  ::testing::internal::CaptureStdout();
  // This relay prints no summary, and a Pong counts as a failure to reach the peer instead of an
  // unexpected response.
  rt.run(relay_conf_tx(NodeMessage{NodeMessage::NewConfTx{}}, {yes.addr(), odd.addr()}, id));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Relay conf TX " + s + " accepted by " + yes.addr() + "\n" +
                                                          "Relay conf TX " + s + " failed to reach " + odd.addr() + "\n");
  ::testing::internal::CaptureStdout();
  // With no peers the summary line is still printed, as 0/0.
  rt.run(relay_tx(msg, {}, id));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Relay TX " + s + " summary: 0/0 peer(s) accepted\n");
}

TEST_F(ExchangeTest, NewPeerSyncGivesItsSlotBack) {
  BlockStore st = store(1);
  // The function releases a slot its caller has already taken, so the test takes them by hand.
  // Going from 2 to 1 shows that one slot is given back even when the peer cannot be reached.
  hello_sync_inflight().store(2);
  rt.run(sync_from_new_peer({closed_addr(rt.ioc())}, st));
  EXPECT_EQ(hello_sync_inflight().load(), 1u);
  // The counter outlives this test, so it is set back to zero for the next one.
  hello_sync_inflight().store(0);
}

}  // namespace
}  // namespace corvane
