// Two node processes that share only a local Nostr relay (no TCP link between them): a transfer
// and a block cross, a block only when blocks on relays are switched on, a beacon puts its
// sender into the other's peer book, crafted beacons that break a rule are refused, forged pieces
// ahead of a block do not keep it out, and a node resubscribes after its relay went away and came
// back.
#include <gtest/gtest.h>

#include "node/keys/transfer_builder.hpp"
#include "node/mesh/frames.hpp"
#include "node/mesh/manager.hpp"
#include "node/mesh/mesh_keys.hpp"
#include "node/mesh/nostr_transport.hpp"
#include "tests/integration/nostr_relay.hpp"
#include "tests/mesh/mesh_fixture.hpp"
#include "node/pools/txpool.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/test_wallet.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

class NostrMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay_deps_present()) << "run scripts/relay-deps";
    work_ = fresh_dir("nostr-mesh");
  }
  void TearDown() override { std::filesystem::remove_all(work_); }
  std::map<std::string, std::string> env(std::uint16_t port, const std::string& relay,
                                         std::map<std::string, std::string> extra = {}) {
    auto e = loopback_node_env(work_ / ("data" + std::to_string(port)), port,
                               {{"ZEPHYRIUM_NOSTR", "1"},
                                {"ZEPHYRIUM_NOSTR_RELAYS", relay},
                                {"ZEPHYRIUM_BEACON_SECS", "5"},
                                {"ZEPHYRIUM_MESH_ANNOUNCE_LOCAL", "1"}});
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  static bool output_has(const NodeProcess& node, const std::string& text, std::chrono::milliseconds patience = 30s) {
    return eventually([&] { return node.out().find(text) != std::string::npos; }, patience);
  }
  // A block is published for a tip change after the node's first beacon cycle. A node without a
  // block sends no beacon to mark that cycle: it runs FIRST_BEACON_DELAY after the DHT step's line.
  static void wait_first_cycle(std::initializer_list<const NodeProcess*> nodes) {
    for (const NodeProcess* node : nodes)
      ASSERT_TRUE(output_has(*node, "[mesh] DHT desactivee (ZEPHYRIUM_DHT=0)\n")) << node->out();
    std::this_thread::sleep_for(FIRST_BEACON_DELAY + 3s);
  }
  std::filesystem::path work_;
};

// One tip event as another node would publish it, with a rule broken on request.
struct CraftedBeacon {
  TipBeacon beacon;
  unsigned bits = 8;
  bool exact_bits = false;
  std::string network = mesh_network_id();
};

NostrEvent crafted_event(const CraftedBeacon& c) {
  auto frames = split_into_frames(MeshPayload{c.beacon});
  EXPECT_TRUE(frames && frames->size() == 1);
  const NostrKeys keys = fresh_nostr_keys();
  const std::uint64_t now = unix_now_secs();
  for (std::uint64_t at = now;; --at) {
    NostrEvent ev = make_nostr_event(keys, KIND_MESH_TIP, frames->front(),
                                     {{"g", c.network}, {"d", "zephyrium-tip-" + frame_net_tag()}}, at);
    mine_nostr_pow(ev, c.bits);
    if (c.exact_bits && leading_zero_bits_hex(ev.id) != c.bits) continue;
    EXPECT_TRUE(sign_nostr_event(ev, keys));
    return ev;
  }
}

TipBeacon beacon_at(std::uint32_t height, std::uint64_t ts, std::uint16_t port) {
  TipBeacon b;
  b.net = mesh_network_id();
  b.height = height;
  b.hash = std::string(64, 'd');
  b.addrs = {"127.0.0.1:" + std::to_string(port)};
  b.node_id = "crafted-" + std::to_string(height);
  b.ts = ts;
  return b;
}

TEST_F(NostrMesh, BlocksAndBeaconsCrossThroughTheRelayAlone) {
  LocalRelay relay(work_);
  ASSERT_TRUE(relay.ready()) << relay.log();
  const auto a_port = free_port(), b_port = free_port();
  NodeProcess a({}, env(a_port, relay.url(), {{"ZEPHYRIUM_NOSTR_BLOCKS", "1"}}), work_);
  NodeProcess b({}, env(b_port, relay.url(), {{"ZEPHYRIUM_NOSTR_BLOCKS", "yes"}}), work_);
  ASSERT_TRUE(output_has(a, "[mesh] Nostr actif (1 relais)\n")) << a.out() << a.err();
  ASSERT_TRUE(output_has(b, "[mesh] Nostr actif (1 relais)\n")) << b.out() << b.err();
  EXPECT_TRUE(output_has(b, "[mesh] DHT desactivee (ZEPHYRIUM_DHT=0)\n"));
  wait_first_cycle({&a});
  // A chain without a block has no tip to announce.
  EXPECT_EQ(a.out().find("[mesh] tip tip:"), std::string::npos) << a.out();

  // A takes a block over TCP; its next cycle publishes it on the relay, and B imports it.
  ChainBuilder chain(4);
  chain.extend_to(1);
  const MinedBlock& block = chain.blocks[0];
  ask_node(a_port, NodeMessage{NodeMessage::NewBlockFull{block}}, 5s, false);
  ASSERT_TRUE(status_until(a_port, [](const messages::Status& s) { return s.blocks == 1; }));
  const std::string key(key_prefix("blk:" + block.hash));
  EXPECT_TRUE(output_has(a, "[mesh] block " + key + " -> nostr\n")) << a.out();
  EXPECT_TRUE(output_has(b, "[mesh] bloc #1 accepte via nostr\n")) << b.out();
  auto st = status_until(b_port, [](const messages::Status& s) { return s.blocks == 1; });
  ASSERT_TRUE(st && st->blocks == 1) << b.out();
  // B passes it on over TCP only, never back to the relay; no TCP peer of B's answers here, so the
  // send is a failure, not a send.
  EXPECT_TRUE(output_has(b, "[mesh] echec envoi block via tcp : aucun pair TCP joignable\n")) << b.out();
  EXPECT_EQ(b.out().find("[mesh] block " + key + " -> tcp"), std::string::npos) << b.out();
  EXPECT_EQ(b.out().find("[mesh] block " + key + " -> nostr"), std::string::npos) << b.out();

  // A's beacon (a tip with a block behind it): A's loopback address enters B's peer book.
  EXPECT_TRUE(output_has(b, "[mesh] balise via nostr : hauteur 1 (" + block.hash.substr(0, 12) +
                                "...), 1 adresse(s), 1 nouvelle(s)\n"))
      << b.out();

  // Crafted beacons: each breaks one rule but the last, and the relay delivers them in order. The
  // times keep clear of the window's edges (those are checked against a fixed clock elsewhere).
  const std::uint64_t now = unix_now_secs();
  std::vector<NostrEvent> crafted = {
      crafted_event({beacon_at(901, now - 3700, 40901)}),
      crafted_event({beacon_at(902, now, 40902), 7, true}),
      crafted_event({beacon_at(903, now + 700, 40903)}),
      crafted_event({beacon_at(904, now - 3500, 40904)}),
  };
  Runtime rt;
  NostrClient client(rt.ioc().get_executor());
  ASSERT_TRUE(client.add_relay(relay.url()));
  rt.run(client.connect(8s));
  for (const auto& ev : crafted) {
    auto sent = rt.run(client.publish(ev));
    ASSERT_TRUE(sent && sent->accepted.size() == 1);
  }
  EXPECT_TRUE(output_has(b, "[mesh] balise via nostr : hauteur 904 (dddddddddddd...), 1 adresse(s), 1 nouvelle(s)\n"))
      << b.out();
  for (int refused : {901, 902, 903})
    EXPECT_EQ(b.out().find("hauteur " + std::to_string(refused)), std::string::npos) << b.out();
}

// Any frame text as one more publisher would put it on the relay.
NostrEvent frame_event(std::uint32_t kind, std::string frame) {
  const NostrKeys keys = fresh_nostr_keys();
  NostrEvent ev = make_nostr_event(keys, kind, std::move(frame), {{"g", mesh_network_id()}}, unix_now_secs());
  mine_nostr_pow(ev, 8);
  EXPECT_TRUE(sign_nostr_event(ev, keys));
  return ev;
}

// Pieces published under a block's id before the block itself (any TCP peer learns the hash in
// time): one claiming another piece count, and a differing copy of every piece but the last. The
// node that hears the chain only over the relay still takes the block.
TEST_F(NostrMesh, ForgedPiecesAheadOfABlockDoNotKeepItOut) {
  LocalRelay relay(work_);
  ASSERT_TRUE(relay.ready()) << relay.log();
  const auto a_port = free_port(), c_port = free_port();
  NodeProcess a({}, env(a_port, relay.url(), {{"ZEPHYRIUM_NOSTR_BLOCKS", "1"}}), work_);
  NodeProcess c({}, env(c_port, relay.url(), {{"ZEPHYRIUM_NOSTR_BLOCKS", "1"}}), work_);
  ASSERT_TRUE(output_has(a, "[mesh] Nostr actif (1 relais)\n")) << a.out() << a.err();
  ASSERT_TRUE(output_has(c, "[mesh] Nostr actif (1 relais)\n")) << c.out() << c.err();
  wait_first_cycle({&a});

  ChainBuilder chain(4);
  MinedBlock block = chain.draft();
  block.data += " pad=" + std::string(40000, 'p');
  chain.mine(block);
  ASSERT_TRUE(chain.push(block));
  auto frames = split_into_frames(MeshPayload{block});
  ASSERT_TRUE(frames);
  ASSERT_GE(frames->size(), 3u);
  const std::string id = "blk:" + block.hash;
  std::vector<std::string> forged;
  {
    Frame stray{1, frame_net_tag(), id, 0, 64, "00"};
    write_frame_json(stray, forged.emplace_back());
  }
  for (std::size_t k = 0; k + 1 < frames->size(); ++k) {
    Frame f = *read_frame_json((*frames)[k]);
    for (char& d : f.d) d = d == 'f' ? '0' : d == '9' ? 'a' : static_cast<char>(d + 1);
    write_frame_json(f, forged.emplace_back());
  }
  Runtime rt;
  NostrClient client(rt.ioc().get_executor());
  ASSERT_TRUE(client.add_relay(relay.url()));
  rt.run(client.connect(8s));
  for (auto& text : forged) {
    auto sent = rt.run(client.publish(frame_event(KIND_MESH_BLOCK, text)));
    ASSERT_TRUE(sent && sent->accepted.size() == 1);
  }

  ask_node(a_port, NodeMessage{NodeMessage::NewBlockFull{block}}, 5s, false);
  ASSERT_TRUE(status_until(a_port, [](const messages::Status& s) { return s.blocks == 1; })) << a.out();
  EXPECT_TRUE(output_has(c, "[mesh] bloc #1 accepte via nostr\n", 60s)) << c.out();
  auto st = status_until(c_port, [](const messages::Status& s) { return s.blocks == 1; });
  ASSERT_TRUE(st && st->blocks == 1) << c.out();
}

TEST_F(NostrMesh, TransferCrossesThroughTheRelayAlone) {
  LocalRelay relay(work_);
  ASSERT_TRUE(relay.ready()) << relay.log();
  const auto a_port = free_port(), b_port = free_port(), c_port = free_port();
  // Beacons without addresses: A and B never learn where the other listens. B's only TCP peer is
  // C, a node without relays, which shows what B passes on over TCP.
  NodeProcess a({}, env(a_port, relay.url(), {{"ZEPHYRIUM_MESH_ANNOUNCE_LOCAL", "0"}}), work_);
  NodeProcess b({}, env(b_port, relay.url(), {{"ZEPHYRIUM_MESH_ANNOUNCE_LOCAL", "0"},
                                              {"ZEPHYRIUM_SEEDS", "127.0.0.1:" + std::to_string(c_port)}}),
                work_);
  NodeProcess c({}, env(c_port, relay.url(), {{"ZEPHYRIUM_NOSTR", "0"}}), work_);
  ASSERT_TRUE(output_has(a, "[mesh] Nostr actif (1 relais)\n")) << a.out() << a.err();
  ASSERT_TRUE(output_has(b, "[mesh] Nostr actif (1 relais)\n")) << b.out() << b.err();

  // Every node takes, over its own TCP port, a block that pays the sender, so each can admit the transfer.
  const Wallet sender = wallet_from_secret("nostr mesh sender");
  ChainBuilder chain(4);
  chain.miner = sender.address;
  chain.extend_to(1);
  for (auto port : {a_port, b_port, c_port}) {
    ask_node(port, NodeMessage{NodeMessage::NewBlockFull{chain.blocks[0]}}, 5s, false);
    ASSERT_TRUE(status_until(port, [](const messages::Status& s) { return s.blocks == 1; }));
  }
  auto tx = build_signed_transfer(sender.keys, sender.address, wallet_from_secret("nostr mesh receiver").address, 10, 1);
  ASSERT_TRUE(tx);
  const MempoolTx entry = transaction_to_mempool_tx(*tx);
  auto ack = ask_node(a_port, NodeMessage{NodeMessage::NewTx{entry}});
  ASSERT_TRUE(ack && std::holds_alternative<NodeMessage::TxAck>(ack->value));
  ASSERT_TRUE(std::get<NodeMessage::TxAck>(ack->value).accepted) << a.out();

  const std::string key(key_prefix("tx:" + entry.tx_id));
  EXPECT_TRUE(output_has(a, "[mesh] tx " + key + " -> nostr\n")) << a.out();
  EXPECT_TRUE(output_has(b, "[mesh] TX " + std::string(key_prefix(entry.tx_id)) + " acceptee via nostr\n")) << b.out();
  auto in_b = status_until(b_port, [](const messages::Status& s) { return s.mempool == 1; });
  ASSERT_TRUE(in_b && in_b->mempool == 1) << b.out();
  // B passes it on over TCP only (C takes it into its pool), never back to the relay.
  EXPECT_TRUE(output_has(b, "[mesh] tx " + key + " -> tcp\n")) << b.out();
  auto in_c = status_until(c_port, [](const messages::Status& s) { return s.mempool == 1; });
  EXPECT_TRUE(in_c && in_c->mempool == 1) << c.out();
  EXPECT_EQ(b.out().find("[mesh] tx " + key + " -> nostr"), std::string::npos) << b.out();
}

// A burst of transfers empties the relay's send allowance; the two blocks that follow within one
// beacon period still reach the node that hears the chain over the relay alone.
TEST_F(NostrMesh, BlocksAfterABurstOfTransfersStillCrossTheRelay) {
  LocalRelay relay(work_);
  ASSERT_TRUE(relay.ready()) << relay.log();
  const auto a_port = free_port(), c_port = free_port();
  // No addresses in the beacons: C can hear A over the relay only.
  const std::map<std::string, std::string> quiet = {{"ZEPHYRIUM_NOSTR_BLOCKS", "1"}, {"ZEPHYRIUM_MESH_ANNOUNCE_LOCAL", "0"}};
  NodeProcess a({}, env(a_port, relay.url(), quiet), work_);
  NodeProcess c({}, env(c_port, relay.url(), quiet), work_);
  const Wallet sender = wallet_from_secret("nostr burst sender");
  ChainBuilder chain(4);
  chain.miner = sender.address;
  chain.extend_to(3);
  for (auto port : {a_port, c_port}) {
    ask_node(port, NodeMessage{NodeMessage::NewBlockFull{chain.blocks[0]}}, 5s, false);
    ASSERT_TRUE(status_until(port, [](const messages::Status& s) { return s.blocks == 1; }));
  }
  wait_first_cycle({&a, &c});

  const Wallet receiver = wallet_from_secret("nostr burst receiver");
  int accepted = 0;
  for (int k = 0; k < 30; ++k) {
    auto tx = build_signed_transfer(sender.keys, sender.address, receiver.address, 1, 1);
    ASSERT_TRUE(tx);
    auto ack = ask_node(a_port, NodeMessage{NodeMessage::NewTx{transaction_to_mempool_tx(*tx)}});
    if (ack && std::holds_alternative<NodeMessage::TxAck>(ack->value) && std::get<NodeMessage::TxAck>(ack->value).accepted)
      ++accepted;
  }
  ASSERT_GT(accepted, 10) << a.out();  // more than the relay's burst of send tokens
  // Two blocks within one beacon period.
  for (std::uint64_t k = 1; k <= 2; ++k) {
    ask_node(a_port, NodeMessage{NodeMessage::NewBlockFull{chain.blocks[k]}}, 5s, false);
    auto at_a = status_until(a_port, [k](const messages::Status& s) { return s.blocks == k + 1; });
    ASSERT_TRUE(at_a && at_a->blocks == k + 1) << a.out();
  }
  // Within two beacon periods (and the proof of work of each piece), C is at A's tip.
  auto st = status_until(c_port, [](const messages::Status& s) { return s.blocks == 3; }, 20s);
  ASSERT_TRUE(st && st->blocks == 3) << c.out() << "\n---- A\n" << a.out();
}

// A hostile relay replays one event and floods distinct ones at C while honest transfers come
// through another relay: every honest transfer reaches C's pool.
TEST_F(NostrMesh, AFloodThroughOneRelayLeavesTheHonestTransfersThrough) {
  LocalRelay honest(work_);
  LocalRelay hostile(work_, std::nullopt, 0, {"--pass-everything"});
  ASSERT_TRUE(honest.ready()) << honest.log();
  ASSERT_TRUE(hostile.ready()) << hostile.log();
  const auto a_port = free_port(), c_port = free_port();
  NodeProcess a({}, env(a_port, honest.url(), {{"ZEPHYRIUM_MESH_ANNOUNCE_LOCAL", "0"}}), work_);
  NodeProcess c({}, env(c_port, honest.url() + "," + hostile.url(), {{"ZEPHYRIUM_MESH_ANNOUNCE_LOCAL", "0"}}), work_);
  ASSERT_TRUE(output_has(a, "[mesh] Nostr actif (1 relais)\n")) << a.out() << a.err();
  ASSERT_TRUE(output_has(c, "[mesh] Nostr actif (2 relais)\n")) << c.out() << c.err();
  const Wallet sender = wallet_from_secret("nostr flood sender");
  ChainBuilder chain(4);
  chain.miner = sender.address;
  chain.extend_to(1);
  for (auto port : {a_port, c_port}) {
    ask_node(port, NodeMessage{NodeMessage::NewBlockFull{chain.blocks[0]}}, 5s, false);
    ASSERT_TRUE(status_until(port, [](const messages::Status& s) { return s.blocks == 1; }));
  }

  std::atomic<bool> stop{false};
  std::atomic<int> flooded{0};
  std::thread flood([&] {
    Runtime rt;
    NostrClient client(rt.ioc().get_executor());
    if (!client.add_relay(hostile.url())) return;
    rt.run(client.connect(8s));
    const NostrEvent replayed = frame_event(KIND_MESH_ITEM, only_frame(MeshPayload{mesh_tx("replayed")}));
    for (int k = 0; !stop && k < 20000; ++k) {
      auto sent = rt.run(client.publish(k % 10 == 0 ? frame_event(KIND_MESH_ITEM, only_frame(MeshPayload{
                                                                     mesh_tx("flood-" + std::to_string(k))}))
                                                    : replayed));
      if (sent && !sent->accepted.empty()) ++flooded;
    }
  });
  // The flood well under way (far past C's receive allowance) before the honest transfers.
  for (int i = 0; i < 1200 && flooded < 3000; ++i) std::this_thread::sleep_for(50ms);

  const Wallet receiver = wallet_from_secret("nostr flood receiver");
  for (int k = 0; k < 5; ++k) {
    auto tx = build_signed_transfer(sender.keys, sender.address, receiver.address, 1, 1);
    ASSERT_TRUE(tx);
    auto ack = ask_node(a_port, NodeMessage{NodeMessage::NewTx{transaction_to_mempool_tx(*tx)}});
    ASSERT_TRUE(ack && std::holds_alternative<NodeMessage::TxAck>(ack->value) &&
                std::get<NodeMessage::TxAck>(ack->value).accepted)
        << a.out();
  }
  auto in_c = status_until(c_port, [](const messages::Status& s) { return s.mempool >= 5; }, 40s);
  stop = true;
  flood.join();
  EXPECT_GE(flooded.load(), 3000);
  ASSERT_TRUE(in_c && in_c->mempool >= 5) << "flood of " << flooded.load() << "\n" << c.out();
}

TEST_F(NostrMesh, BlocksStayOffTheRelayWhenSwitchedOff) {
  LocalRelay relay(work_);
  ASSERT_TRUE(relay.ready()) << relay.log();
  const auto a_port = free_port(), b_port = free_port(), c_port = free_port();
  // Beacons without addresses: no node learns where another listens, so nothing crosses by TCP.
  auto quiet = [&](std::uint16_t port, const char* blocks) {
    auto e = env(port, relay.url(), {{"ZEPHYRIUM_MESH_ANNOUNCE_LOCAL", "0"}, {"ZEPHYRIUM_MESH_FORCE_BEACON", "1"}});
    if (blocks) e["ZEPHYRIUM_NOSTR_BLOCKS"] = blocks;
    return e;
  };
  NodeProcess a({}, quiet(a_port, "1"), work_);      // publishes blocks
  NodeProcess b({}, quiet(b_port, nullptr), work_);  // refuses them
  NodeProcess c({}, quiet(c_port, " off "), work_);  // never publishes
  for (auto* n : {&a, &b, &c}) ASSERT_TRUE(output_has(*n, "[mesh] Nostr actif (1 relais)\n")) << n->out();
  wait_first_cycle({&a, &c});
  ChainBuilder chain(4);
  chain.extend_to(1);
  for (auto port : {a_port, c_port})
    ask_node(port, NodeMessage{NodeMessage::NewBlockFull{chain.blocks[0]}}, 5s, false);
  const std::string key(key_prefix("blk:" + chain.blocks[0].hash));
  ASSERT_TRUE(output_has(a, "[mesh] block " + key + " -> nostr\n")) << a.out();
  // C took the block at the same time; a cycle later it has still sent none.
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(c.out().find("[mesh] block "), std::string::npos) << c.out();
  auto st = status_until(b_port, [](auto&) { return true; });
  ASSERT_TRUE(st);
  EXPECT_EQ(st->blocks, 0u) << b.out();
  EXPECT_EQ(b.out().find("[mesh] bloc #1"), std::string::npos) << b.out();
}

// No relay at start-up: the node tries again with the back-off and joins the relay once it is up.
TEST_F(NostrMesh, AStartWithoutRelaysIsTriedAgain) {
  const auto relay_port = free_port();
  const auto b_port = free_port();
  NodeProcess b({}, env(b_port, "ws://127.0.0.1:" + std::to_string(relay_port)), work_);
  ASSERT_TRUE(output_has(b, "[mesh] Nostr indisponible : abonnement impossible : aucun relais connecte\n")) << b.out();
  EXPECT_TRUE(output_has(b, "[mesh] Nostr : nouvel essai dans 5s\n", 5s)) << b.out();
  LocalRelay relay(work_, std::nullopt, relay_port);
  ASSERT_TRUE(relay.ready()) << relay.log();
  ASSERT_TRUE(output_has(b, "[mesh] Nostr actif (1 relais)\n", 40s)) << b.out();

  Runtime rt;
  NostrClient client(rt.ioc().get_executor());
  ASSERT_TRUE(client.add_relay(relay.url()));
  rt.run(client.connect(8s));
  auto sent = rt.run(client.publish(crafted_event({beacon_at(906, unix_now_secs(), 40906)})));
  ASSERT_TRUE(sent && sent->accepted.size() == 1);
  EXPECT_TRUE(output_has(b, "[mesh] balise via nostr : hauteur 906", 10s)) << b.out();
}

// A relay that closes the subscription ("CLOSED") is asked again after the back-off, and delivers.
TEST_F(NostrMesh, ASubscriptionTheRelayClosesIsAskedAgain) {
  LocalRelay relay(work_, std::nullopt, 0, {"--close-first-req"});
  ASSERT_TRUE(relay.ready()) << relay.log();
  NodeProcess b({}, env(free_port(), relay.url()), work_);
  ASSERT_TRUE(output_has(b, "[mesh] Nostr actif (1 relais)\n")) << b.out();
  ASSERT_TRUE(output_has(b, "[nostr] abonnement ferme par " + relay.url() +
                                " (rate-limited: slow down) : reabonnement dans 5s\n", 10s))
      << b.out();
  std::this_thread::sleep_for(6s);
  Runtime rt;
  NostrClient client(rt.ioc().get_executor());
  ASSERT_TRUE(client.add_relay(relay.url()));
  rt.run(client.connect(8s));
  auto sent = rt.run(client.publish(crafted_event({beacon_at(907, unix_now_secs(), 40907)})));
  ASSERT_TRUE(sent && sent->accepted.size() == 1);
  EXPECT_TRUE(output_has(b, "[mesh] balise via nostr : hauteur 907", 10s)) << b.out();
}

TEST_F(NostrMesh, ResubscribesAfterTheRelayComesBack) {
  auto relay = std::make_unique<LocalRelay>(work_);
  ASSERT_TRUE(relay->ready()) << relay->log();
  const auto port = relay->port();
  const auto b_port = free_port();
  NodeProcess b({}, env(b_port, relay->url()), work_);
  ASSERT_TRUE(output_has(b, "[mesh] Nostr actif (1 relais)\n")) << b.out();
  relay->stop();
  EXPECT_TRUE(output_has(b, "[nostr] flux de reception termine : reabonnement dans 5s\n", 10s)) << b.out();
  // Still down 5 s later: the attempt fails and the next wait doubles.
  EXPECT_TRUE(output_has(b, "[nostr] reabonnement impossible : aucun relais connecte\n", 20s)) << b.out();
  EXPECT_TRUE(output_has(b, "[nostr] flux de reception termine : reabonnement dans 10s\n", 5s)) << b.out();
  relay = std::make_unique<LocalRelay>(work_, std::nullopt, port);
  ASSERT_TRUE(relay->ready()) << relay->log();
  EXPECT_TRUE(output_has(b, "[nostr] reabonne aux relais\n", 25s)) << b.out();

  // The fresh subscription delivers again.
  Runtime rt;
  NostrClient client(rt.ioc().get_executor());
  ASSERT_TRUE(client.add_relay(relay->url()));
  rt.run(client.connect(8s));
  auto sent = rt.run(client.publish(crafted_event({beacon_at(905, unix_now_secs(), 40905)})));
  ASSERT_TRUE(sent && sent->accepted.size() == 1);
  EXPECT_TRUE(output_has(b, "[mesh] balise via nostr : hauteur 905", 10s)) << b.out();
}

}  // namespace
}  // namespace corvane::testing
