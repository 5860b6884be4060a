/*
 * Runs block pushing, block broadcast, transaction relay and new-peer sync over real loopback
 * sockets. The code under test and the peers' accept loops share the two threads of Runtime, while
 * the test thread blocks in run() and then looks at what each peer recorded. Captured standard
 * output is compared word for word, so the message texts and their order are part of what is
 * tested. Messages sent without waiting for a reply may arrive after run() returns, which is why
 * some checks go through wait_for.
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

#include "node/node_context.hpp"
#include "node/peer_exchange.hpp"
#include "node/sync_tasks.hpp"
#include "tests/node/chain_builder.hpp"
#include "tests/node/data_dir.hpp"

namespace corvane {
namespace {

using testing::ChainBuilder;

class Runtime {
 public:
  // The work guard keeps ioc_.run() from returning while nothing is queued; without it both
  // threads could end before the first coroutine is spawned.
  Runtime() : guard_(ioc_.get_executor()) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  // Accept loops that are still waiting count as work, so resetting the guard alone could leave
  // join() hanging; stop() makes run() return with them pending.
  ~Runtime() {
    guard_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& ioc() { return ioc_; }
  // Blocks the caller until the coroutine ends and rethrows what it threw. Call it from the test
  // thread: on a pool thread it would hold up one of the two threads that have to do the work.
  template <class T>
  T run(asio::awaitable<T> work) {
    return asio::co_spawn(ioc_, std::move(work), asio::use_future).get();
  }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// A peer on 127.0.0.1 that notes every message it reads and answers a chain-tip request with
// its tip index and anything else with a fixed answer.
class RecordingPeer {
 public:
  // Port 0 lets the system pick a free port. The acceptor listens once constructed, so addr() can
  // be dialled even before serve() gets its first turn.
  RecordingPeer(asio::io_context& ioc, std::uint32_t tip, NodeMessage answer = NodeMessage{NodeMessage::Pong{}})
      : acceptor_(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), tip_(tip), answer_(std::move(answer)) {
    asio::co_spawn(ioc, serve(), asio::detached);
  }
  // Closing the acceptor ends the pending accept with an error, on which serve() returns.
  ~RecordingPeer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // Returns a copy taken under the lock, because serve() appends from a pool thread.
  std::vector<NodeMessage> received() {
    std::lock_guard l(mutex_);
    return received_;
  }

 private:
  // Handles one connection at a time and one message per connection: the socket closes at the end
  // of each pass. A failed read only drops that connection.
  asio::awaitable<void> serve() {
    while (true) {
      boost::system::error_code ec;
      tcp::socket sock = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto msg = co_await read_message(sock);
      if (!msg) continue;
      NodeMessage answer = answer_;
      if (std::holds_alternative<NodeMessage::GetChainTip>(msg->value))
        answer = NodeMessage{NodeMessage::ChainTip{tip_, "h", ""}};
      {
        // The message is stored before the answer goes out, so a caller that has its answer will
        // find the message in received(). The lock ends with this block because the coroutine may
        // resume on the other thread after co_await, and a mutex must be unlocked by the thread
        // that locked it.
        std::lock_guard l(mutex_);
        received_.push_back(std::move(*msg));
      }
      (void)co_await write_message(sock, answer);
    }
  }
  tcp::acceptor acceptor_;
  std::uint32_t tip_;
  NodeMessage answer_;
  std::mutex mutex_;
  std::vector<NodeMessage> received_;
};

// An address nothing listens on.
std::string closed_addr(asio::io_context& ioc) {
  // The system picks a free port and the acceptor gives it up on return, so a later connection
  // attempt finds no listener there.
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return "127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

// Waits (briefly) until the peer has read n messages; fire-and-forget sends land a little later.
std::vector<NodeMessage> wait_for(RecordingPeer& p, std::size_t n) {
  // At most 200 sleeps of 10 ms, about two seconds. On timeout the shorter list is returned and
  // the caller's size check fails.
  for (int i = 0; i < 200 && p.received().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return p.received();
}

class ExchangeTest : public testing::DataDirTest {
 protected:
  // Also leaves the built chain in `blocks`, for the assertions to compare with.
  BlockStore store(std::uint32_t height) {
    ChainBuilder c(0, height);
    c.extend_to(height);
    blocks = c.blocks;
    return BlockStore{std::make_shared<SharedChain>(c.blocks), std::make_shared<StateCache>()};
  }
  // A member, so that it outlives the peers declared in a test body, whose acceptors use its
  // io_context.
  Runtime rt;
  std::vector<MinedBlock> blocks;
};

TEST_F(ExchangeTest, PushMissingSendsOnlyToLaggingPeers) {
  BlockStore st = store(30);
  RecordingPeer behind(rt.ioc(), 10), level(rt.ioc(), 30), ahead(rt.ioc(), 40);
  std::string down = closed_addr(rt.ioc());
  ::testing::internal::CaptureStdout();
  // The chain ends at 30: the peer at 10 lacks blocks 11 to 30, which makes 20; those at 30 and 40
  // lack nothing, and the closed address adds nothing to the count.
  std::uint64_t n = rt.run(push_missing({behind.addr(), level.addr(), ahead.addr(), down}, st));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(out, "Rattrapage: 20 bloc(s) envoyes a " + behind.addr() + "\n");
  // The first message is the tip request, the second the pushed blocks, which may still be unread
  // when push_missing returns.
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
  RecordingPeer a(rt.ioc(), 0), b(rt.ioc(), 0);
  std::string down = closed_addr(rt.ioc());
  // Targets are not deduplicated: a is listed twice and gets two copies, b gets one. The closed
  // address between them does not stop the rest.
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
  rt.run(broadcast_full_block({}, blocks.back()));
}

TEST_F(ExchangeTest, SubmissionPrintsOneLinePerPeerAndASummary) {
  // Together with the closed address, the three peers cover the four outcomes: accepted, rejected,
  // unreachable, and a reply (Pong) that is no acknowledgement.
  RecordingPeer yes(rt.ioc(), 0, NodeMessage{NodeMessage::TxAck{"tx", true, 7}});
  RecordingPeer no(rt.ioc(), 0, NodeMessage{NodeMessage::TxAck{"tx", false, 0}});
  RecordingPeer odd(rt.ioc(), 0);
  std::string down = closed_addr(rt.ioc());
  // The id has 22 characters; the printed lines carry its first 16.
  const std::string id = "tx0123456789abcdef0123";
  NodeMessage msg{NodeMessage::NewTx{}};
  ::testing::internal::CaptureStdout();
  rt.run(relay_tx(msg, {yes.addr(), no.addr(), down, odd.addr()}, id));
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::string s = "tx0123456789abcd";
  EXPECT_EQ(out, "Relay TX " + s + " accepted by " + yes.addr() + " (mempool 7)\n" + "Relay TX " + s + " rejected by " +
                     no.addr() + "\n" + "Relay TX " + s + " failed to reach " + down + "\n" + "Relay TX " + s +
                     " unexpected response from " + odd.addr() + ": " + node_message_text(NodeMessage{NodeMessage::Pong{}}) +
                     "\n" + "Relay TX " + s + " summary: 1/4 peer(s) accepted\n");

  ::testing::internal::CaptureStdout();
  // The conf relay differs from the plain one: no mempool size, no summary, and an unexpected
  // reply is reported as a failure to reach the peer.
  rt.run(relay_conf_tx(NodeMessage{NodeMessage::NewConfTx{}}, {yes.addr(), odd.addr()}, id));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Relay conf TX " + s + " accepted by " + yes.addr() + "\n" +
                                                          "Relay conf TX " + s + " failed to reach " + odd.addr() + "\n");
  ::testing::internal::CaptureStdout();
  rt.run(relay_tx(msg, {}, id));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Relay TX " + s + " summary: 0/0 peer(s) accepted\n");
}

TEST_F(ExchangeTest, NewPeerSyncGivesItsSlotBack) {
  BlockStore st = store(1);
  // Starts the counter as if two syncs were running. The dial fails, yet one slot must come back,
  // leaving 1: release may not depend on success.
  hello_sync_inflight().store(2);
  rt.run(sync_from_new_peer({closed_addr(rt.ioc())}, st));
  EXPECT_EQ(hello_sync_inflight().load(), 1u);
  // The counter outlives the test, so it is put back to zero for whatever runs next in this
  // process.
  hello_sync_inflight().store(0);
}

}  // namespace
}  // namespace corvane
