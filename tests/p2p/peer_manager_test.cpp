/*
 * Runs the outbound side of the peer manager against scripted peers that answer over real local
 * connections. The first tests cover the slot arithmetic and a single Hello exchange. The later
 * ones call pass() with a chosen pass number and limits, then look at what the peers received,
 * what was printed, the peer book and the status file. Because the pass number decides which
 * periodic exchanges run, tests that want a quiet pass use an odd one. State shared with the node,
 * such as the book, the outbound list and the status, sits behind mutexes that the tests take as
 * well.
 */
#include <utility>

#include <gtest/gtest.h>

#include "node/p2p/peer_manager.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/p2p/sync_harness.hpp"

namespace corvane {
namespace {

using testing::closed_addr;
using testing::MemoryChain;
using testing::Runtime;
using testing::ScriptedPeer;

TEST(PeerLimitsTest, FreeSlotsAndLimitTexts) {
  struct Case {
    std::size_t target, max, outbound, inbound, free;
  };
  // The result is the smaller of target - outbound and max - outbound - inbound, with 0 as the
  // floor. First row: 8 - 3 = 5 places to the target, but 50 - 48 = 2 under the cap, so 2.
  const Case cases[] = {
      {8, 50, 3, 45, 2},  // the peer cap binds first
      {8, 50, 8, 0, 0},   // target reached
      {8, 50, 0, 50, 0},  // cap reached by inbound alone
      {8, 50, 10, 0, 0},  // above the target: never negative
      {8, 50, 0, 0, 8},
      {3, 2, 0, 0, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(free_outbound_slots({c.target, c.max}, c.outbound, c.inbound), c.free)
        << c.target << " " << c.max << " " << c.outbound << " " << c.inbound;

  // Zero, text that is not a number and an empty value give the default of 8. A leading space is
  // not trimmed, yet a plus sign is accepted. The last value is 2 to the power of 64, one more
  // than 64 bits can hold, and also falls back to 8.
  const std::pair<std::optional<std::string>, std::size_t> texts[] = {
      {std::nullopt, 8}, {"0", 8}, {"abc", 8}, {" 3", 8}, {"", 8}, {"+3", 3}, {"12", 12},
      {"18446744073709551616", 8},
  };
  for (const auto& [text, want] : texts) {
    // The lookup is passed in, so the process environment plays no part and the other setting
    // stays unset, which is why max_peers keeps its default of 50.
    auto env = [&](const char* name) -> std::optional<std::string> {
      // Wrapped in string_view to compare the characters; two const char pointers would compare by
      // address.
      if (std::string_view(name) == "ZEPHYRIUM_TARGET_OUTBOUND") return text;
      return std::nullopt;
    };
    PeerLimits l = read_peer_limits(env);
    EXPECT_EQ(l.target_outbound, want) << text.value_or("unset");
    EXPECT_EQ(l.max_peers, 50u);
  }
}

class HandshakeTest : public testing::DataDirTest {
 protected:
  // Each call builds a state with its own chain and peer book, so nothing carries over between
  // tests. The port given here is the one announced in Hello.
  P2pState state_for(std::uint16_t port) {
    NodeContext ctx = build_node_context(port, std::make_shared<MemoryChain>(), std::make_shared<SharedPeerBook>());
    return init_p2p_state(ctx, {}, "127.0.0.1");
  }
  Runtime rt;
};

TEST_F(HandshakeTest, AnswersToHello) {
  ScriptedPeer lister(rt.ioc(), 0, NodeMessage{NodeMessage::PeerList{{"1.2.3.4:8001"}}});
  ScriptedPeer pong(rt.ioc(), 0);
  ScriptedPeer odd(rt.ioc(), 0, NodeMessage{NodeMessage::GetPeers{}});
  std::string down = closed_addr(rt.ioc());
  P2pState st = state_for(4242);
  // Set before the handshake because Hello carries this flag as its last field.
  st.context.public_reachable->store(true);

  auto listed = rt.run(handshake_peer(st, lister.addr()));
  ASSERT_TRUE(listed.peers) << listed.peers.error();
  EXPECT_EQ(*listed.peers, std::vector<std::string>{"1.2.3.4:8001"});
  auto got = lister.received();
  // A handshake sends Hello and nothing else on that connection.
  ASSERT_EQ(got.size(), 1u);
  auto hello = std::get_if<NodeMessage::Hello>(&got[0].value);
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, (NodeMessage::Hello{4242, 2, 0, st.context.node_id, true}));

  auto ponged = rt.run(handshake_peer(st, pong.addr()));
  ASSERT_TRUE(ponged.peers);
  // Pong is a success with an empty list, which callers must tell apart from the error cases
  // below.
  EXPECT_TRUE(ponged.peers->empty());

  auto unexpected = rt.run(handshake_peer(st, odd.addr()));
  ASSERT_FALSE(unexpected.peers);
  EXPECT_EQ(unexpected.peers.error(),
            "reponse inattendue a Hello : " + node_message_text(NodeMessage{NodeMessage::GetPeers{}}));

  auto failed = rt.run(handshake_peer(st, down));
  ASSERT_FALSE(failed.peers);
  // Only the start is compared, since the rest of the text is the system's own reason.
  EXPECT_EQ(failed.peers.error().rfind("connexion impossible vers " + down, 0), 0u) << failed.peers.error();
  // The address is filled in on failure too, so the caller knows which dial the error belongs to.
  EXPECT_EQ(failed.addr, down);
}

// Dialling its own listener: the inbound side recognises its own identifier and records the
// address; the handshake then refuses it.
TEST_F(HandshakeTest, OwnListenerIsASelfConnection) {
  testing::TestNode node(rt);
  // Built from the listener's own context, so the Hello carries the identifier that the listener
  // knows as its own.
  P2pState st = init_p2p_state(node.ctx, {}, "127.0.0.1");
  auto r = rt.run(handshake_peer(st, node.addr));
  ASSERT_FALSE(r.peers);
  EXPECT_EQ(r.peers.error(), "connexion a soi-meme");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

using testing::ChainBuilder;
using testing::LiveNode;
using PassTest = testing::NodesTest;

std::vector<MinedBlock> test_chain(std::uint32_t height) {
  ChainBuilder c;
  c.extend_to(height);
  return c.blocks;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Moves on by one character after each hit, so overlapping matches count: "aa" is found twice in
  // "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A Pong makes an outbound peer; pool exchange runs on even passes, address exchange every
// fourth; a peer list gives at most 50 addresses.
TEST_F(PassTest, PongHandshakeAndPassPeriods) {
  auto blocks = test_chain(3);
  LiveNode& n = node(blocks);
  ScriptedPeer level(rt->ioc(), blocks);  // same tip: nothing to sync or push
  std::vector<std::string> offered;
  // Each address has its own first two octets, so the group caps do not interfere and only the
  // limit of 50 per list can cut it.
  for (int i = 1; i <= 80; ++i) offered.push_back(std::to_string(i) + ".1.0.1:8001");
  level.reply_to<NodeMessage::GetPeers>(NodeMessage{NodeMessage::PeerList{offered}});
  level.reply_to<NodeMessage::GetMempool>(NodeMessage{NodeMessage::MempoolSnapshot{}});
  n.know(level.addr());
  const PeerLimits one{1, 50};  // once the peer is held, no further address is dialled

  struct Expect {
    std::size_t pool_requests, address_requests;
  };
  // Running totals after passes 0 to 6. Pools are asked for on 0, 2, 4 and 6, which makes 4, and
  // addresses on 0 and 4, which makes 2.
  const Expect after[] = {{1, 1}, {1, 1}, {2, 1}, {2, 1}, {3, 2}, {3, 2}, {4, 2}};
  for (std::uint64_t k = 0; k < std::size(after); ++k) {
    pass(n, k, one);
    EXPECT_EQ(level.count<NodeMessage::GetMempool>(), after[k].pool_requests) << "pass " << k;
    EXPECT_EQ(level.count<NodeMessage::GetPeers>(), after[k].address_requests) << "pass " << k;
  }
  // A peer already held is not greeted again on later passes.
  EXPECT_EQ(level.count<NodeMessage::Hello>(), 1u);
  EXPECT_EQ(count_of(printed, "[p2p] connecte a " + level.addr() + "\n"), 1u) << printed;
  EXPECT_EQ(n.outbound_count(), 1u);
  // Index 49 is the fiftieth address, the last one stored. Index 50 is the first one dropped, and
  // its record comes back blank.
  EXPECT_EQ(n.record(offered[49]).addr, offered[49]);
  EXPECT_EQ(n.record(offered[49]).source, "pex");
  EXPECT_TRUE(n.record(offered[50]).addr.empty());
}

TEST_F(PassTest, AcceptsNoMoreThanTheFreeSlots) {
  auto blocks = test_chain(2);
  LiveNode& n = node(blocks);
  std::vector<std::unique_ptr<ScriptedPeer>> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<ScriptedPeer>(rt->ioc(), blocks));
    n.know(peers.back()->addr());
  }
  // A target of 1 gives one free slot, for which up to two addresses are dialled in case one does
  // not answer.
  pass(n, 1, PeerLimits{1, 50});
  std::size_t greeted = 0;
  for (auto& p : peers) greeted += p->count<NodeMessage::Hello>();
  EXPECT_EQ(greeted, 2u);  // twice the free slots
  EXPECT_EQ(n.outbound_count(), 1u);
  EXPECT_EQ(count_of(printed, "[p2p] connecte a "), 1u) << printed;
  std::size_t seen = 0, attempted = 0;
  for (auto& p : peers) {
    PeerRecord r = n.record(p->addr());
    seen += r.last_seen != 0;
    attempted += r.last_attempt != 0;
    // Being turned away for lack of a slot is not the peer's failure, so it earns no back-off.
    EXPECT_EQ(r.failures, 0u);
  }
  EXPECT_EQ(seen, 1u);  // the late answer is dropped, only its attempt stays noted
  EXPECT_EQ(attempted, 2u);
}

TEST_F(PassTest, DiallingItselfMarksTheAddressForGood) {
  LiveNode& n = node(test_chain(1));
  {
    // As a book saved before the node knew its own address.
    std::lock_guard l(n.state.context.peer_book->mutex);
    n.state.context.peer_book->book.self_addrs.erase(n.addr);
  }
  n.know(n.addr);
  // The address is dialled like any other; only the answer shows that it is the node itself.
  pass(n, 1);
  EXPECT_EQ(n.outbound_count(), 0u);
  EXPECT_EQ(printed.find("connecte a"), std::string::npos) << printed;
  std::lock_guard l(n.state.context.peer_book->mutex);
  const PeerBook& book = n.state.context.peer_book->book;
  EXPECT_EQ(book.records.count(n.addr), 0u);
  EXPECT_EQ(book.self_addrs.count(n.addr), 1u);
  // With the record gone and the address marked, later passes have nothing left to dial.
  EXPECT_TRUE(select_outbound_candidates(book, {}, 10).empty());
}

// A peer that announces blocks it does not give costs it 10 points; blocks that are refused cost
// 25 each time, and the fourth refusal bans it.
TEST_F(PassTest, EmptyAnswersAndRefusedBlocksArePenalised) {
  auto blocks = test_chain(3);
  LiveNode& n = node(blocks);
  // Puts one peer straight into the outbound list, replacing what was there. With a target of 1 no
  // slot is free, so the pass works on this peer and dials no other.
  auto hold = [&](const std::string& addr) {
    n.know(addr);
    std::lock_guard l(n.state.outbound->mutex);
    n.state.outbound->value = {{addr, 0}};
  };
  // Its chain reaches height 5 against the node's 3, so the node asks for blocks and gets none.
  ScriptedPeer empty(rt->ioc(), test_chain(5));
  empty.serve_blocks = false;
  hold(empty.addr());
  pass(n, 1, PeerLimits{1, 50});
  EXPECT_EQ(n.record(empty.addr()).misbehavior, 10u);

  // Index and previous hash fit the node's tip, so the block looks like the next one and is
  // refused for its contents, not for a gap.
  MinedBlock bad = blocks.back();
  bad.index = 4;
  bad.previous_hash = blocks.back().hash;
  bad.hash = std::string(64, 'f');  // does not match its contents
  auto offered = blocks;
  offered.push_back(bad);
  ScriptedPeer refused(rt->ioc(), offered);
  hold(refused.addr());
  for (std::uint32_t k = 1; k <= 3; ++k) {
    pass(n, k, PeerLimits{1, 50});
    // Points add up from one pass to the next: 25, 50, 75, still below 100.
    EXPECT_EQ(n.record(refused.addr()).misbehavior, 25 * k);
  }
  EXPECT_EQ(printed.find("banni"), std::string::npos);
  pass(n, 4, PeerLimits{1, 50});
  PeerRecord r = n.record(refused.addr());
  // 75 + 25 reaches 100. The ban clears the points, so 0 here goes together with a banned_until in
  // the future.
  EXPECT_EQ(r.misbehavior, 0u);
  EXPECT_GT(r.banned_until, unix_now_secs());
  EXPECT_NE(printed.find("[p2p] pair " + refused.addr() + " banni pour 60 min (blocs rejetes)"), std::string::npos)
      << printed;
  EXPECT_EQ(chain_tip_index(*n.store.chain), 3u);
}

TEST_F(PassTest, StatusFileShowsSyncingThenLastSync) {
  auto blocks = test_chain(5);
  // The first three blocks of the peer's own chain, so the remaining ones extend the node's tip
  // directly.
  LiveNode& n = node({blocks.begin(), blocks.begin() + 3});
  auto hold = [&](const std::string& addr) {
    n.know(addr);
    std::lock_guard l(n.state.outbound->mutex);
    n.state.outbound->value = {{addr, 0}};
  };
  auto file = [&] {
    auto s = read_node_status_json(read("node_status.json"));
    EXPECT_TRUE(s) << s.error();
    // A file that cannot be read is reported by the check above; the blank status merely lets the
    // remaining checks run.
    return s.value_or(NodeStatus{});
  };
  ScriptedPeer ahead(rt->ioc(), blocks);
  hold(ahead.addr());
  pass(n, 1, PeerLimits{1, 50});
  NodeStatus synced = file();
  EXPECT_EQ(synced.local_height, 5u);
  EXPECT_EQ(synced.best_peer_height, 5u);
  EXPECT_FALSE(synced.syncing);
  EXPECT_GT(synced.last_sync, 0u);
  EXPECT_EQ(synced.outbound_peers, std::vector<std::string>{ahead.addr()});
  // No reachability decision runs in this test, so the mode keeps its starting value.
  EXPECT_EQ(synced.mode, "detecting");

  // A peer that claims more than it gives is dropped, and its claim goes with it: the node is not
  // left "syncing" towards a height nobody delivers.
  ScriptedPeer claims(rt->ioc(), 9);
  hold(claims.addr());
  {
    std::lock_guard l(n.state.context.recent_inbound->mutex);
    n.state.context.recent_inbound->value[claims.addr()] = unix_now_secs();  // also heard inbound
  }
  pass(n, 3, PeerLimits{1, 50});
  NodeStatus behind = file();
  EXPECT_FALSE(behind.syncing);
  // The best height is taken from peers still held; with none left it drops to 0 instead of
  // keeping the unproven claim.
  EXPECT_EQ(behind.best_peer_height, 0u);
  EXPECT_EQ(behind.local_height, 5u);
  EXPECT_TRUE(behind.outbound_peers.empty());
  // A sync that brought nothing does not move the time of the last good one.
  EXPECT_EQ(behind.last_sync, synced.last_sync);
  EXPECT_EQ(behind.inbound, json::Count{1});
  EXPECT_EQ(behind.peers_total, json::Count{1}) << read("node_status.json");
  std::string pretty;
  {
    std::lock_guard l(n.state.status->mutex);
    write_node_status_json(n.state.status->value, pretty);
  }
  // The file must match, byte for byte, what the state in memory gives when written again.
  EXPECT_EQ(read("node_status.json"), pretty);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Once the tip follow-up has lost every outbound peer, the next pass comes after the short pause.
TEST_F(PassTest, LosingEveryPeerShortensThePause) {
  LiveNode& n = node(test_chain(2));
  const std::string gone = testing::closed_addr(rt->ioc());
  {
    std::lock_guard l(n.state.outbound->mutex);
    n.state.outbound->value[gone] = 0;
  }
  // One peer on the list is enough for the long pause, even if nobody answers at its address: only
  // the pass finds that out.
  EXPECT_EQ(pause_after_pass(n.state), std::chrono::milliseconds(15000));
  pass(n, 1, PeerLimits{1, 50});
  EXPECT_NE(printed.find("[p2p] pair " + gone + " perdu\n"), std::string::npos) << printed;
  EXPECT_EQ(pause_after_pass(n.state), std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace corvane
