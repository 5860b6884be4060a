/*
 * Runs block synchronisation against scripted loopback peers or hand-written fetch functions, over
 * a block store loaded from a fresh data directory. Most tests build chains, save one as the local
 * side, let a sync call talk to the other side, then compare the report, the block requests the
 * peer noted and the local tip. Full passes go through sync_pass, which picks a peer by its tip.
 * sync_from_peer is called directly where the answers themselves matter, and follow_peer_tips
 * where outbound peers and status are involved. The last test covers the text helpers alone.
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

#include "node/p2p/store_chain.hpp"
#include "node/p2p/peer_tips.hpp"
#include "node/chain/block_store.hpp"
#include "node/p2p/sync.hpp"
#include "node/common/unicode_text.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/conf_fixture.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/p2p/sync_harness.hpp"

namespace corvane {
namespace {

using testing::ChainBuilder;

using testing::Runtime;
using testing::ScriptedPeer;

using testing::QuietPools;

// Gives each test its own data directory and quiet chain pools. The pools are set globally, so
// TearDown takes them away again before the directory goes.
class SyncTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    set_chain_pools(std::make_shared<QuietPools>());
  }
  void TearDown() override {
    set_chain_pools(nullptr);
    DataDirTest::TearDown();
  }
  // Writes the state and the blocks to the data directory, then loads them back, since
  // load_block_store takes no arguments and finds its chain there. The load's output is captured
  // and dropped.
  BlockStore store_of(const std::vector<MinedBlock>& blocks) {
    ChainState s = new_chain_state();
    s.difficulty = 0;  // the test chains are mined at difficulty 0
    save_chain_state(s);
    save_blocks(blocks);
    ::testing::internal::CaptureStdout();
    BlockStore st = load_block_store();
    ::testing::internal::GetCapturedStdout();
    return st;
  }
  // Builds blocks 1 to height. Another miner name gives different blocks from the first one on, so
  // two such chains share no block.
  static std::vector<MinedBlock> chain(std::uint32_t height, std::string miner = "CV1-test-miner") {
    ChainBuilder c(0, height);
    c.miner = std::move(miner);
    c.extend_to(height);
    return c.blocks;
  }
  // Runs one pass and replaces printed with its output, so printed holds the latest pass alone.
  // The store is passed by value but shares its chain handle, so the caller sees the imported
  // blocks in its own st.
  SyncReport pass(BlockStore st, std::vector<std::string> peers) {
    ::testing::internal::CaptureStdout();
    SyncReport r = rt.run(sync_pass(std::move(st), std::move(peers)));
    printed = ::testing::internal::GetCapturedStdout();
    return r;
  }
  Runtime rt;
  std::string printed;
};

using Requests = ScriptedPeer::Requests;

TEST_F(SyncTest, LateJoinerCatchesUpInSegmentsOf128) {
  auto blocks = chain(300);
  ScriptedPeer peer(rt.ioc(), blocks);
  BlockStore st = store_of({});
  SyncReport r = pass(st, {peer.addr()});
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.imported, 300u);
  EXPECT_EQ(r.reorgs, 0u);
  EXPECT_FALSE(r.rejected);
  EXPECT_FALSE(r.no_blocks);  // the final empty answer comes after imports
  // Each request starts at the local tip the last import left: 128 + 128 + 44 = 300, then a
  // request from 300 brings nothing and ends the loop.
  EXPECT_EQ(peer.requests, (Requests{{0, 128}, {128, 128}, {256, 44}, {300, 0}}));
  EXPECT_EQ(chain_tip_hash(*st.chain), blocks.back().hash);
  // The saved state must follow the import too, not just the chain in memory.
  EXPECT_EQ(load_chain_state().block_height, 300u);

  // Once level with the peer, nothing is asked and nothing printed.
  SyncReport again = pass(st, {peer.addr()});
  EXPECT_EQ(again.imported, 0u);
  EXPECT_FALSE(again.error);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(peer.requests.size(), 4u);
}

// A reorganisation that gives a confidential transaction of an abandoned block back to the pool
// relays it again: the peers that saw it mined dropped it from their pools.
TEST_F(SyncTest, ATransactionAReorganisationGivesBackIsRelayedAgain) {
  testing::ConfFixture wallet;
  ChainBuilder c(3);
  c.miner = wallet.account;
  ConfTx abandoned;
  while (c.next_index() <= 68) {
    std::vector<ConfTx> conf;
    if (c.next_index() == 66) {
      // The wallet takes over the state as it stands after block 65, because the migration is
      // built against it and mined in block 66.
      wallet.adopt(c.state);
      abandoned = wallet.migration(100, 2, 1);
      conf.push_back(abandoned);
    }
    MinedBlock b = c.draft({}, conf);
    ChainBuilder::mine_zeros(b, 2);
    ASSERT_TRUE(c.push(b).has_value()) << b.index;
  }
  // Both sides share blocks 1 to 63. Switching to the peer's branch abandons blocks 64 to 68,
  // among them block 66 with the migration; that is 5 blocks, within the maximum depth of 10.
  std::vector<MinedBlock> theirs(c.blocks.begin(), c.blocks.begin() + 63);
  for (MinedBlock& b : testing::branch_of(c, 63, 5, 3)) theirs.push_back(std::move(b));
  ScriptedPeer peer(rt.ioc(), theirs, u128_to_decimal(cumulative_work(theirs, 3)));
  ChainState s = new_chain_state();
  s.difficulty = 3;
  save_chain_state(s);
  save_blocks(c.blocks);
  ::testing::internal::CaptureStdout();
  BlockStore st = load_block_store();
  ::testing::internal::GetCapturedStdout();

  SyncReport r = pass(st, {peer.addr()});
  // QuietPools admits whatever confidential transaction is handed back, so the migration counts as
  // returned to the pool.
  EXPECT_EQ(r.reorgs, 1u) << printed;
  EXPECT_EQ(chain_tip_hash(*st.chain), theirs.back().hash);
  // Relays are sent without waiting, so this polls for up to 200 x 10 ms = 2 seconds before
  // reading what arrived.
  for (int i = 0; i < 200 && peer.count<NodeMessage::NewConfTx>() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<ConfTx> relayed;
  for (const NodeMessage& m : peer.received())
    if (auto* t = std::get_if<NodeMessage::NewConfTx>(&m.value)) relayed.push_back(t->tx);
  EXPECT_EQ(relayed, std::vector<ConfTx>{abandoned});
}

// A branch that parted from ours deeper than a reorganisation may reach: the windows walk on
// down to where it parted, the fork is told as too deep, the peer is not held to blame, and the
// way back is said once.
TEST_F(SyncTest, AForkDeeperThanTheAllowedDepthIsToldAsSuch) {
  auto local = chain(20);
  ScriptedPeer peer(rt.ioc(), chain(30, "CV1-other-miner"));
  BlockStore st = store_of(local);
  SyncReport r = pass(st, {peer.addr()});
  // Each answer runs to the peer's block 30, so its size is 30 minus the start. Starts 20, 12 and
  // 10 yield blocks whose parents are not ours; from 0 the first block links, which puts the fork
  // 20 blocks below the local tip.
  EXPECT_EQ(peer.requests, (Requests{{20, 10}, {12, 18}, {10, 20}, {0, 30}}));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "fork du pair trop profond (20 blocs, maximum 10)");
  EXPECT_FALSE(r.rejected);
  // A fork that is too deep marks the node as diverged without rejecting the peer; the stranger
  // below gets the opposite flags.
  EXPECT_TRUE(r.diverged);
  EXPECT_EQ(r.imported, 0u);
  EXPECT_NE(printed.find("[sync] ignored fork: reorganisation of 20 block(s) exceeds max depth 10\n"), std::string::npos)
      << printed;
  const std::string hint = "[sync] la chaine de ce noeud s'est separee de celle des pairs depuis plus de 10 blocs";
  EXPECT_NE(printed.find(hint), std::string::npos) << printed;
  EXPECT_EQ(chain_tip_hash(*st.chain), local.back().hash);
  pass(st, {peer.addr()});
  EXPECT_EQ(printed.find(hint), std::string::npos) << "said once";

  // A chain that links to nothing of ours, even from the start: another chain altogether.
  auto foreign = chain(30, "CV1-other-miner");
  // With this parent replaced, even the window from 0 has nothing to link to, so no common
  // ancestor is found.
  foreign.front().previous_hash = std::string(64, 'f');
  ScriptedPeer stranger(rt.ioc(), foreign);
  SyncReport f = pass(st, {stranger.addr()});
  ASSERT_TRUE(f.error);
  EXPECT_EQ(*f.error, "aucun ancetre commun avec le pair dans les 10 derniers blocs");
  EXPECT_TRUE(f.rejected);
  EXPECT_FALSE(f.diverged);
}

TEST_F(SyncTest, EmptyFirstAnswerAndFailedFetch) {
  BlockStore st = store_of({});
  ScriptedPeer empty(rt.ioc(), chain(5));
  // The peer still claims tip 5, so it is chosen, but it answers block requests with an empty
  // list.
  empty.serve_blocks = false;
  SyncReport r = pass(st, {empty.addr()});
  EXPECT_TRUE(r.no_blocks);
  EXPECT_FALSE(r.rejected);
  EXPECT_FALSE(r.error);

  // A fetch that yields nothing ends quietly, without flags.
  int calls = 0;
  BlockFetch none = [&calls](std::string, std::uint32_t) -> asio::awaitable<std::optional<std::vector<MinedBlock>>> {
    ++calls;
    co_return std::nullopt;
  };
  // The fetch returns nullopt, not an empty list. An empty list would set no_blocks; nullopt stops
  // after one call and sets nothing.
  SyncReport q = rt.run(sync_from_peer(st, "127.0.0.1:1", 9, none));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(q.no_blocks || q.rejected || q.error);
}

// A peer chosen for more work at a lower index is asked below the local tip before its empty
// answers count against it.
TEST_F(SyncTest, EmptyAnswersAtOrBelowTheTipLookFurtherBack) {
  BlockStore st = store_of(chain(20));
  std::vector<std::uint32_t> asked;
  BlockFetch none = [&asked](std::string, std::uint32_t from) -> asio::awaitable<std::optional<std::vector<MinedBlock>>> {
    asked.push_back(from);
    co_return std::vector<MinedBlock>{};
  };
  SyncReport lower = rt.run(sync_from_peer(st, "p", 18, none));
  // The claimed tip 18 is not above the local 20, so an empty answer may just mean the question
  // started too high. The walk goes down to 10, the maximum depth below the tip, and then gives
  // up.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{20, 12, 10}));
  EXPECT_TRUE(lower.no_blocks);
  asked.clear();
  SyncReport higher = rt.run(sync_from_peer(st, "p", 25, none));
  // A peer that claims 25 should have blocks after 20, so one empty answer is enough.
  EXPECT_EQ(asked, std::vector<std::uint32_t>{20});
  EXPECT_TRUE(higher.no_blocks);
}

TEST_F(SyncTest, RefusedSegmentEndsWithItsCutText) {
  auto local = chain(3);
  BlockStore st = store_of(local);
  // The block has the right index and parent, so it reaches the check of its hash and fails there.
  MinedBlock bad = local.back();
  bad.index = 4;
  bad.previous_hash = local.back().hash;
  bad.hash = std::string(64, 'f');  // does not match its contents
  BlockFetch once = [bad](std::string, std::uint32_t) -> asio::awaitable<std::optional<std::vector<MinedBlock>>> {
    co_return std::vector<MinedBlock>{bad};
  };
  ::testing::internal::CaptureStdout();
  SyncReport r = rt.run(sync_from_peer(st, "p", 4, once));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->rfind("blocs du pair refuses : ", 0), 0u) << *r.error;
  // The prefix is plain ASCII, so its byte size equals its character count; the reason after it
  // may take up to 200 more characters.
  EXPECT_LE(code_point_count(*r.error), std::string("blocs du pair refuses : ").size() + 200);
  EXPECT_TRUE(r.rejected);
  EXPECT_EQ(chain_tip_index(*st.chain), 3u);
}

// Each case sets up peers with given tips against a local chain of 10 blocks and checks which one
// is asked for blocks. A higher index ranks first, and valid greater work can make up for a lower
// index.
TEST_F(SyncTest, TipSurveyChoosesTheBestCandidate) {
  auto local = chain(10);
  auto longer = chain(14, "CV1-b");
  BlockStore st = store_of(local);
  // The work texts are derived from the local chain's own work, so equal and greater by one are
  // exact bounds.
  u128 work = chain_cumulative_work(*st.chain);
  std::string more = u128_to_decimal(work + 1);
  std::string same = u128_to_decimal(work);
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::string>> tips;  // height (of a chain cut there), work text
    int chosen;                                               // index of the peer asked for blocks, -1 none
  };
  // In the invalid-work case, 9 and 9 lie below the local 10 and their work texts do not parse, so
  // they drop out; 11 is higher and is chosen whatever its text.
  const Case cases[] = {
      {"same tip hash is no candidate", {{10, more}}, -1},
      {"lower index with more valid work", {{8, more}}, 0},
      {"lower index with equal work", {{8, same}}, -1},
      {"invalid work ranks by index only", {{9, "+"}, {9, "-5"}, {11, "1x"}}, 2},
      {"equal candidates: the first stays", {{12, more}, {12, more}}, 0},
      {"greater index beats more work", {{11, "99999999999999999999"}, {12, ""}}, 1},
      {"overflowing work is invalid", {{9, "340282366920938463463374607431768211456"}, {11, "0"}}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    std::vector<std::string> addrs;
    for (auto& [h, w] : c.tips) {
      // Height 10 is cut from the local chain so that the tip hash matches ours; other heights
      // come from the other miner's chain and have foreign hashes.
      auto& src = h == 10 ? local : longer;
      std::vector<MinedBlock> cut(src.begin(), src.begin() + h);
      peers.push_back(std::make_unique<ScriptedPeer>(rt.ioc(), cut, w));
      // Without blocks nothing is imported, so the local tip stays at 10 and the next case starts
      // from the same position.
      peers.back()->serve_blocks = false;
      addrs.push_back(peers.back()->addr());
    }
    SyncReport r = pass(st, addrs);
    // The requests list notes block requests and not tip requests, so a non-empty one shows which
    // peer was chosen.
    for (std::size_t i = 0; i < peers.size(); ++i)
      EXPECT_EQ(!peers[i]->requests.empty(), static_cast<int>(i) == c.chosen) << c.name << " peer " << i;
    EXPECT_EQ(r.imported, 0u) << c.name;
  }
  // An empty list gives an empty report.
  SyncReport none = pass(st, {});
  EXPECT_FALSE(none.error || none.rejected || none.no_blocks);
}

TEST_F(SyncTest, TipFollowUpDropsLostPeersAndSyncsWithTheBestRanked) {
  auto blocks = chain(12);
  // The store holds the first 10 of the same blocks, so the peers' blocks 11 and 12 extend it
  // directly.
  BlockStore st = store_of({blocks.begin(), blocks.begin() + 10});
  ScriptedPeer higher(rt.ioc(), blocks);                                        // rank 12 (no work text)
  ScriptedPeer lower(rt.ioc(), {blocks.begin(), blocks.begin() + 11});          // rank 11
  ScriptedPeer same(rt.ioc(), {blocks.begin(), blocks.begin() + 10}, "999999");  // the local tip: never chosen
  std::string lost = testing::closed_addr(rt.ioc());
  NodeContext ctx = build_node_context(0, make_node_chain(st), std::make_shared<SharedPeerBook>());
  P2pState state = init_p2p_state(ctx, {}, "127.0.0.1");
  // Heights start at 0, so the 11 checked later for the lower peer must come from its tip answer.
  for (auto* p : {&higher, &lower, &same}) state.outbound->value[p->addr()] = 0;
  state.outbound->value[lost] = 0;

  ::testing::internal::CaptureStdout();
  auto snapshot = rt.run(follow_peer_tips(state, st));
  std::string out = ::testing::internal::GetCapturedStdout();
  // The snapshot still counts the lost peer, although it is gone from the outbound map afterwards.
  EXPECT_EQ(snapshot.size(), 4u);
  EXPECT_NE(out.find("[p2p] pair " + lost + " perdu\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[p2p] sync : 2 bloc(s) importe(s) depuis " + higher.addr() + " (tip #12)\n"), std::string::npos)
      << out;
  EXPECT_EQ(chain_tip_index(*st.chain), 12u);
  EXPECT_EQ(higher.requests.size(), 2u);  // the two blocks, then the empty answer at the new tip
  EXPECT_TRUE(lower.requests.empty());
  EXPECT_TRUE(same.requests.empty());
  EXPECT_EQ(state.outbound->value.count(lost), 0u);
  EXPECT_EQ(state.outbound->value[lower.addr()], 11u);
  EXPECT_EQ(state.status->value.best_peer_height, 12u);
  // The status still says syncing although the import has reached 12; the next round, with nothing
  // left to fetch, clears it.
  EXPECT_TRUE(state.status->value.syncing);
  EXPECT_EQ(network_height(ctx) >= 12u, true);

  // Level with every peer left (the short chain's large work text would still make it a
  // candidate now that its hash is not ours): nothing to sync, and the status says so.
  state.outbound->value.erase(same.addr());
  ::testing::internal::CaptureStdout();
  rt.run(follow_peer_tips(state, st));
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(state.status->value.syncing);
  // Still 2 requests: the second round asked for tips but for no blocks.
  EXPECT_EQ(higher.requests.size(), 2u);
}

TEST(SyncText, PeerWorkAndCharacterCuts) {
  // One leading plus and leading zeros are accepted; a minus, a space or a trailing letter makes
  // the whole text invalid. The last two rows are the largest 128-bit value and that value plus
  // one, which must fail and not wrap to 0.
  const std::pair<const char*, std::optional<u128>> works[] = {
      {"", std::nullopt},   {"+", std::nullopt},  {"-1", std::nullopt}, {"12a", std::nullopt},
      {" 1", std::nullopt}, {"+42", 42},          {"007", 7},
      {"340282366920938463463374607431768211455", U128_MAX},
      {"340282366920938463463374607431768211456", std::nullopt},
  };
  for (auto& [text, want] : works) EXPECT_EQ(parse_peer_work(text), want) << text;
  // Each é takes two bytes in UTF-8, so a cut by bytes would keep one letter where this keeps two.
  EXPECT_EQ(first_chars("ééé", 2), "éé");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

}  // namespace
}  // namespace corvane
