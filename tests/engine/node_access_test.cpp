/*
 * Probes and syncs against peers listening on loopback, and checks the NetStatus and SyncReport
 * that come back. The peers are a real node, a ScriptedPeer that records which blocks it was asked
 * for, and a FixedPeer that ignores the index asked from. Each sync goes through step(), which
 * runs sync_task to its end with standard output captured, so a test can check the report, the
 * recorded requests, the printed line and the local chain afterwards. The expected request lists
 * pin down batching and look-back, not just the final height.
 */
#include "engine/node_access.hpp"

#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>

#include "node/common/unicode_text.hpp"
#include "tests/engine/engine_harness.hpp"
#include "tests/p2p/sync_harness.hpp"

namespace nimbo {

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in nimbo beside
// SyncReport; inside the unnamed namespace below it would not be found and failures would fall
// back to the default printing.
void PrintTo(const SyncReport& r, std::ostream* os) {
  *os << "{online " << r.online << ", local " << r.local_height << ", node " << r.node_height << ", added " << r.added
      << ", synced " << r.synced << ", error " << r.error.value_or("-") << "}";
}
// Leaves out mempool and latency_ms, so two values that differ only there print the same text.
void PrintTo(const NetStatus& s, std::ostream* os) {
  *os << "{" << s.addr << ", online " << s.online << ", height " << s.node_height << ", error "
      << s.error.value_or("-") << "}";
}

namespace {

namespace asio = boost::asio;
using corvane::NodeMessage;
using corvane::testing::ChainBuilder;
using corvane::testing::ScriptedPeer;
using Requests = ScriptedPeer::Requests;
using corvane::BlockStore;
using corvane::MinedBlock;

// A peer that answers every block request with the same list, whatever index it is asked from.
class FixedPeer {
 public:
  // Port 0 lets the system pick a free port, which addr() reads back. The acceptor is already
  // listening when the constructor returns, so a client may connect before serve() first runs.
  FixedPeer(asio::io_context& ioc, std::vector<MinedBlock> blocks)
      : acceptor_(std::make_shared<corvane::tcp::acceptor>(
            ioc, corvane::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))) {
    // Needs at least one block, and must be read before the list is moved into serve() on the next
    // line.
    NodeMessage::ChainTip tip{blocks.back().index, blocks.back().hash, ""};
    asio::co_spawn(ioc, serve(acceptor_, std::move(blocks), tip), asio::detached);
  }
  // Closing makes the pending accept fail, which ends serve() when the io_context next runs it.
  // The coroutine shares ownership of the acceptor, so it may outlive this object.
  ~FixedPeer() {
    boost::system::error_code ec;
    acceptor_->close(ec);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(acceptor_->local_endpoint().port()); }

 private:
  // Static with parameters by value: the coroutine frame holds its own data and never touches the
  // FixedPeer.
  static asio::awaitable<void> serve(std::shared_ptr<corvane::tcp::acceptor> a, std::vector<MinedBlock> blocks,
                                     NodeMessage::ChainTip tip) {
    // One message per connection: sock is destroyed at the end of each pass, which closes it, so a
    // client has to connect again for its next request.
    while (true) {
      boost::system::error_code ec;
      // An accept error lands in ec instead of being thrown, so closing the acceptor ends the loop
      // quietly.
      auto sock = co_await a->async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto msg = co_await corvane::read_message(sock);
      if (!msg) continue;
      NodeMessage reply{NodeMessage::Pong{}};
      if (std::holds_alternative<NodeMessage::GetChainTip>(msg->value)) reply = NodeMessage{tip};
      // The requested start index is not looked at, so the answer can begin far below it.
      if (std::holds_alternative<NodeMessage::GetBlocksSince>(msg->value)) reply = NodeMessage{NodeMessage::Blocks{blocks}};
      (void)co_await corvane::write_message(sock, reply);
    }
  }
  std::shared_ptr<corvane::tcp::acceptor> acceptor_;
};

class NodeAccess : public testing::EngineTest {
 protected:
  // Works on a copy of the store, yet the tests read the new tip through their own store's chain
  // pointer afterwards. The progress callback is optional.
  SyncReport step(const std::string& addr, BlockStore st, SyncProgress progress = {}) {
    ::testing::internal::CaptureStdout();
    SyncReport r = rt.run(sync_task(addr, std::move(st), std::move(progress)));
    printed = ::testing::internal::GetCapturedStdout();
    return r;
  }
  // Output of the latest step() only; each call overwrites it.
  std::string printed;
};

TEST_F(NodeAccess, RealNodeThreeHundredAheadIsProbedAndSynced) {
  auto blocks = testing::test_chain(300);
  testing::RealNode node(dir_ / "node", blocks);
  NetStatus st = rt.run(probe_node(node.addr()));
  EXPECT_TRUE(st.online);
  EXPECT_EQ(st.addr, node.addr());
  EXPECT_EQ(st.node_height, 300u);
  EXPECT_EQ(st.mempool, 0u);
  EXPECT_FALSE(st.error);
  EXPECT_LT(st.latency_ms, static_cast<u128>(8000));

  BlockStore local = store_of({});
  std::vector<std::uint32_t> seen;
  // One progress call is expected, with the height 0 held before the fetch, although 300 blocks
  // follow.
  SyncReport r = step(node.addr(), local, [&](std::uint32_t h) { seen.push_back(h); });
  // The report's local height is the one after the step: it started at 0 and ends at 300, all 300
  // added.
  EXPECT_EQ(r, (SyncReport{true, 300, 300, 300, true, std::nullopt})) << r.error.value_or("");
  EXPECT_EQ(seen, std::vector<std::uint32_t>{0});
  EXPECT_EQ(corvane::chain_tip_hash(*local.chain), node.tip()->last_hash);
  EXPECT_EQ(corvane::load_chain_state().block_height, 300u);

  // Level with the node: nothing more to fetch.
  SyncReport again = step(node.addr(), local);
  EXPECT_EQ(again, (SyncReport{true, 300, 300, 0, true, std::nullopt}));
}

TEST_F(NodeAccess, BatchesOf128ThenAnEmptyAnswer) {
  auto blocks = testing::test_chain(300);
  ScriptedPeer peer(rt.ioc(), blocks);
  BlockStore local = store_of({});
  SyncReport r = step(peer.addr(), local);
  EXPECT_EQ(r.added, 300u);
  EXPECT_TRUE(r.synced);
  // Each pair is the index asked from and the number of blocks answered. 128 + 128 + 44 make the
  // 300, and the last request from 300 gets nothing, which ends the fetch.
  EXPECT_EQ(peer.requests, (Requests{{0, 128}, {128, 128}, {256, 44}, {300, 0}}));
}

TEST_F(NodeAccess, ForkFiveBelowTheTipResolvesWithLookBackEight) {
  // Above the last checkpoint, below which no fork is taken.
  ChainBuilder shared(0, 100);
  shared.extend_to(75);
  ChainBuilder mine = shared, theirs = shared;
  // Another miner gives the blocks above 75 different hashes, so the two branches part there.
  theirs.miner = "CV1-other-miner";
  mine.extend_to(80);
  theirs.extend_to(82);
  ScriptedPeer peer(rt.ioc(), theirs.blocks);
  BlockStore local = store_of(mine.blocks);
  SyncReport r = step(peer.addr(), local);
  // Blocks 81 and 82 do not connect to the local 80, so the step goes back 8 and asks from 72.
  // That answer, 73 to 82, contains the shared 75; blocks 76 to 82 are then taken, hence 7 added,
  // and a request from 82 comes back empty.
  EXPECT_EQ(peer.requests, (Requests{{80, 2}, {72, 10}, {82, 0}}));
  EXPECT_EQ(r, (SyncReport{true, 82, 82, 7, true, std::nullopt})) << r.error.value_or("");
  EXPECT_EQ(corvane::chain_tip_hash(*local.chain), theirs.blocks.back().hash);
}

TEST_F(NodeAccess, OutcomesThatStopTheStep) {
  // A fork of depth 11 (the peer answers from below its fork point).
  {
    ChainBuilder shared(0, 100);
    shared.extend_to(69);
    ChainBuilder mine = shared, theirs = shared;
    theirs.miner = "CV1-other-miner";
    mine.extend_to(80);
    theirs.extend_to(82);
    // Starts at block 70, whose parent 69 is the last shared block, so the fork depth is 80 - 69 =
    // 11. A ScriptedPeer would not do: the furthest look-back asks from 70, and its answer would
    // begin at 71, hiding the common ancestor.
    FixedPeer peer(rt.ioc(), std::vector<MinedBlock>(theirs.blocks.begin() + 69, theirs.blocks.end()));
    BlockStore local = store_of(mine.blocks);
    SyncReport r = step(peer.addr(), local);
    const std::string deep = "fork du pair trop profond (11 blocs, maximum 10)";
    EXPECT_EQ(r, (SyncReport{true, 80, 82, 0, false, deep}));
    EXPECT_NE(printed.find("[sync] " + peer.addr() + " : " + deep + "\n"), std::string::npos) << printed;
    // A refused fork leaves the local chain on its own tip.
    EXPECT_EQ(corvane::chain_tip_hash(*local.chain), mine.blocks.back().hash);
  }
  // Nothing connects and the walk goes 0, 8, 10, then gives up.
  {
    auto mine = testing::test_chain(20);
    ScriptedPeer peer(rt.ioc(), testing::test_chain(30, "CV1-other-miner"));
    BlockStore local = store_of(mine);
    SyncReport r = step(peer.addr(), local);
    // The peer's tip is 30, so asking from 20, 12 and 10 yields 10, 18 and 20 blocks.
    EXPECT_EQ(peer.requests, (Requests{{20, 10}, {12, 18}, {10, 20}}));
    EXPECT_EQ(r.error, "aucun ancetre commun avec le pair dans les 10 derniers blocs");
    EXPECT_FALSE(r.synced);
  }
  // An empty local chain does not look back.
  {
    auto theirs = testing::test_chain(30);
    // Holds blocks 11 to 30 only, so the first one has no parent in an empty chain.
    ScriptedPeer peer(rt.ioc(), std::vector<MinedBlock>(theirs.begin() + 10, theirs.end()));
    SyncReport r = step(peer.addr(), store_of({}));
    EXPECT_EQ(peer.requests.size(), 1u);
    EXPECT_EQ(r, (SyncReport{true, 0, 30, 0, false, "aucun ancetre commun avec le pair dans les 10 derniers blocs"}));
  }
  // Refused blocks: a block whose hash does not match its content.
  {
    auto theirs = testing::test_chain(5);
    // Changed after mining, so the stored hash of block 3 is stale.
    theirs[2].nonce += 1;
    ScriptedPeer peer(rt.ioc(), theirs);
    SyncReport r = step(peer.addr(), store_of({}));
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->starts_with("blocs du pair refuses : ")) << *r.error;
    // The detail after the prefix is capped at 200 code points. The prefix is plain ASCII, so its
    // byte size equals its character count.
    EXPECT_LE(corvane::code_point_count(*r.error), std::string("blocs du pair refuses : ").size() + 200);
    EXPECT_FALSE(r.synced);
  }
}

TEST_F(NodeAccess, NodesThatNeedNoBlocks) {
  auto blocks = testing::test_chain(10);
  // Same tip: no block is asked for.
  {
    ScriptedPeer peer(rt.ioc(), blocks);
    SyncReport r = step(peer.addr(), store_of(blocks));
    EXPECT_EQ(r, (SyncReport{true, 10, 10, 0, true, std::nullopt}));
    EXPECT_TRUE(peer.requests.empty());
  }
  // Same height, another tip with more work: asked once from the tip, an empty answer, synced.
  {
    auto other = testing::test_chain(10, "CV1-other-miner");
    // The last argument is the work the peer claims; only this claim differs from the next case,
    // where no block is requested.
    ScriptedPeer peer(rt.ioc(), other, "999999");
    SyncReport r = step(peer.addr(), store_of(blocks));
    EXPECT_EQ(r, (SyncReport{true, 10, 10, 0, true, std::nullopt}));
    EXPECT_EQ(peer.requests, (Requests{{10, 0}}));
  }
  // Same height, another tip, no more work: not a candidate.
  {
    auto other = testing::test_chain(10, "CV1-other-miner");
    ScriptedPeer peer(rt.ioc(), other, "1");
    SyncReport r = step(peer.addr(), store_of(blocks));
    EXPECT_EQ(r, (SyncReport{true, 10, 10, 0, true, std::nullopt}));
    EXPECT_TRUE(peer.requests.empty());
  }
}

TEST_F(NodeAccess, SilentOrStrangeNodes) {
  BlockStore local = store_of(testing::test_chain(3));
  const std::string closed = corvane::testing::closed_addr(rt.ioc());
  NetStatus st = rt.run(probe_node(closed));
  EXPECT_FALSE(st.online);
  ASSERT_TRUE(st.error);
  EXPECT_TRUE(st.error->starts_with("connexion impossible vers " + closed + " : ")) << *st.error;
  // An unreachable node is reported by online being false and a node height of 0; the error stays
  // empty, unlike in probe_node.
  EXPECT_EQ(step(closed, local), (SyncReport{false, 3, 0, 0, false, std::nullopt}));

  // A peer that answers GetStatus with something else.
  ScriptedPeer odd(rt.ioc(), 7);
  NetStatus o = rt.run(probe_node(odd.addr()));
  // Apart from the address and the error every field stays zero, latency included, so the whole
  // struct can be compared.
  EXPECT_EQ(o, (NetStatus{odd.addr(), false, 0, 0, 0, 0, "Réponse inattendue"}));

  // A node that was up and went away answers nothing more.
  testing::RealNode node(dir_ / "node", testing::test_chain(5));
  EXPECT_TRUE(rt.run(probe_node(node.addr())).online);
  node.stop();
  EXPECT_FALSE(rt.run(probe_node(node.addr())).online);
  EXPECT_EQ(step(node.addr(), local), (SyncReport{false, 3, 0, 0, false, std::nullopt}));
}

}  // namespace
}  // namespace nimbo
