/*
 * Checks the peer limits as plain arithmetic and text parsing, then runs Hello handshakes over
 * loopback connections. A handshake test builds a node state, runs handshake_peer on the Runtime
 * threads and reads a result that holds either the peer list or an error text. The scripted peers
 * send a fixed reply and keep the Hello they read, so both ends of the exchange can be compared.
 */
#include <utility>

#include <gtest/gtest.h>

#include "node/peer_manager.hpp"
#include "tests/node/data_dir.hpp"
#include "tests/sync/sync_harness.hpp"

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
  // The result is the smaller of what the target and the cap leave. In the first row the target
  // leaves 8 - 3 = 5 and the cap 50 - (3 + 45) = 2, so 2.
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

  // Zero, text that is no number, a leading space and an empty value fall back to 8 just as an
  // unset variable does, while a plus sign is accepted. The last value is 2^64, one more than 64
  // bits can hold.
  const std::pair<std::optional<std::string>, std::size_t> texts[] = {
      {std::nullopt, 8}, {"0", 8}, {"abc", 8}, {" 3", 8}, {"", 8}, {"+3", 3}, {"12", 12},
      {"18446744073709551616", 8},
  };
  for (const auto& [text, want] : texts) {
    // Only the outbound variable gets the text; the other lookups see it unset, so max_peers must
    // stay at 50 whatever the text is.
    auto env = [&](const char* name) -> std::optional<std::string> {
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
  // The port given here is the one the Hello must announce.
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
  // Set before the handshake, so the true at the end of the expected Hello has to come from this
  // flag.
  st.context.public_reachable->store(true);

  auto listed = rt.run(handshake_peer(st, lister.addr()));
  ASSERT_TRUE(listed.peers) << listed.peers.error();
  EXPECT_EQ(*listed.peers, std::vector<std::string>{"1.2.3.4:8001"});
  // No waiting here: the peer stores the Hello before it replies, and the handshake returned only
  // after that reply.
  auto got = lister.received();
  ASSERT_EQ(got.size(), 1u);
  auto hello = std::get_if<NodeMessage::Hello>(&got[0].value);
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, (NodeMessage::Hello{4242, 2, 0, st.context.node_id, true}));

  // A Pong is a valid answer that names no peers: an empty list, not an error.
  auto ponged = rt.run(handshake_peer(st, pong.addr()));
  ASSERT_TRUE(ponged.peers);
  EXPECT_TRUE(ponged.peers->empty());

  auto unexpected = rt.run(handshake_peer(st, odd.addr()));
  ASSERT_FALSE(unexpected.peers);
  EXPECT_EQ(unexpected.peers.error(),
            "reponse inattendue a Hello : " + node_message_text(NodeMessage{NodeMessage::GetPeers{}}));

  auto failed = rt.run(handshake_peer(st, down));
  ASSERT_FALSE(failed.peers);
  // Only the start of the text is compared, since the system's own error wording may follow. The
  // dialled address is reported on failure too.
  EXPECT_EQ(failed.peers.error().rfind("connexion impossible vers " + down, 0), 0u) << failed.peers.error();
  EXPECT_EQ(failed.addr, down);
}

// Dialling its own listener: the inbound side recognises its own identifier and records the
// address; the handshake then refuses it.
TEST_F(HandshakeTest, OwnListenerIsASelfConnection) {
  // The dialling state is made from the listening node's own context, so both ends carry the same
  // node identifier.
  testing::TestNode node(rt);
  P2pState st = init_p2p_state(node.ctx, {}, "127.0.0.1");
  auto r = rt.run(handshake_peer(st, node.addr));
  ASSERT_FALSE(r.peers);
  EXPECT_EQ(r.peers.error(), "connexion a soi-meme");
}

}  // namespace
}  // namespace corvane
