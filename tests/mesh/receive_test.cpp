// Handling of received items: limits, fragments, duplicates, refusals, the hand-off to pools and
// chain, re-publishing, tips, the panic guard, and the beacon intake's rules.
#include <gtest/gtest.h>

#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/mesh/beacon_intake.hpp"
#include "node/p2p/peer_book.hpp"
#include "tests/mesh/mesh_fixture.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// verify_mempool_tx_signature fails hard for the id "boom".
struct ThrowingChain : MemoryChain {
  // Throws instead of returning an error, which is the case the event loop has to survive. Other
  // ids get the base class's normal check.
  Result<void> verify_mempool_tx_signature(const MempoolTx& tx) override {
    if (tx.tx_id == "boom") throw std::runtime_error("boom");
    return MemoryChain::verify_mempool_tx_signature(tx);
  }
};

// Most tests here hand one event straight to the handling and then read the counters, the queues
// and the chain. The tests that start the workers go through the event channel instead.
struct Receiving : ::testing::Test {
  Runtime rt{2};
  std::shared_ptr<ThrowingChain> chain = std::make_shared<ThrowingChain>();
  std::shared_ptr<MeshState> state = kept_mesh_state(rt, chain);
  // A reference into the state, so it must be declared after it. It shows the current counts, not
  // a copy from the start of the test.
  const MeshCounters& c = state->counters;

  // Blocks until the event has been handled, so the checks can follow at once. The transport name
  // passed here is also the one the re-published item must skip.
  void receive(const MeshPayload& p, const std::string& via = "nostr") {
    rt.run(mesh_receive_loop(state, MeshEvent{only_frame(p), via}));
  }
  // Reads the queues without taking anything out, so entries from earlier calls in the same test
  // still show. General items come first, then blocks, whatever the order of arrival.
  std::vector<std::pair<std::string, std::vector<std::string>>> queued() {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    std::lock_guard l(state->outbox_mutex);
    for (auto* q : {&state->general_queue, &state->block_queue})
      for (auto& e : *q) out.emplace_back(mesh_message_key(*e.payload), e.skip);
    return out;
  }
};

TEST_F(Receiving, AcceptedTransactionGoesToThePoolAndOutThroughTheOtherTransports) {
  ::testing::internal::CaptureStdout();
  receive(MeshPayload{mesh_tx("good")});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[mesh] TX good acceptee via nostr\n");
  EXPECT_EQ(chain->pool.size(), 1u);
  EXPECT_EQ(c.received.load(), 1u);
  EXPECT_EQ(c.tx_accepted.load(), 1u);
  using Q = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // The item is queued for the other transports and skips the one it came through, so it isn't
  // echoed back to its source.
  EXPECT_EQ(queued(), (Q{{"tx:good", {"nostr"}}}));
  // Seen now: the same item again reaches no pool.
  receive(MeshPayload{mesh_tx("good")});
  EXPECT_EQ(c.duplicates.load(), 1u);
  // The repeat was stopped by the seen cache: the pool was asked to store once, not twice.
  EXPECT_EQ(chain->stores, 1);

  ConfTx conf;
  receive(MeshPayload{conf});
  EXPECT_EQ(c.tx_accepted.load(), 2u);
  // Two entries, because the first transaction is still in the queue.
  EXPECT_EQ(queued().size(), 2u);
  EXPECT_EQ(queued()[1].second, std::vector<std::string>{"nostr"});
}

TEST_F(Receiving, RefusedTransactionsAreCountedAndNotRemembered) {
  MempoolTx bad = mesh_tx("forged");
  // This signature text is one the in-memory chain refuses.
  bad.signature = "bad";
  ::testing::internal::CaptureStdout();
  receive(MeshPayload{bad});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[mesh] TX forged refusee (signature invalide) via nostr\n");
  EXPECT_EQ(c.rejected.load(), 1u);
  // A refused id must stay unknown. Otherwise a forged copy that arrives first would block the
  // genuine transaction with the same id.
  EXPECT_FALSE(seen_contains(*state, "tx:forged"));
  // Not stored by the pool (already there), not seen: rejected; once seen elsewhere: a duplicate.
  chain->pool.push_back(mesh_tx("known"));
  receive(MeshPayload{mesh_tx("known")});
  EXPECT_EQ(c.rejected.load(), 2u);
  // With no room at all the pool refuses the next confidential transaction as full, whatever it
  // contains.
  chain->conf_capacity = 0;
  ::testing::internal::CaptureStdout();
  receive(MeshPayload{ConfTx{}});
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("refusee (pool plein) via nostr"), std::string::npos);
  EXPECT_EQ(c.rejected.load(), 3u);
  // None of the three refused items was passed on to the other transports.
  EXPECT_TRUE(queued().empty());
}

// An accepted block is counted, raises the known network height to its index and is queued for the
// other transports.
TEST_F(Receiving, BlocksImportOnceAndRaiseTheBestHeight) {
  ::testing::internal::CaptureStdout();
  receive(MeshPayload{mesh_block(1, "h1", "0")});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[mesh] bloc #1 accepte via nostr\n");
  EXPECT_EQ(c.blocks_accepted.load(), 1u);
  EXPECT_EQ(network_height(state->context), 1u);
  EXPECT_EQ(queued().size(), 1u);
  // Held already (seen forgotten): a duplicate without an import.
  state->seen = SeenCache{};
  receive(MeshPayload{mesh_block(1, "h1", "0")});
  EXPECT_EQ(c.duplicates.load(), 1u);
  EXPECT_EQ(chain->blocks.size(), 1u);
}

// A block whose parent this node lacks is not taken, and starts a catch-up with the known peers.
TEST_F(Receiving, ABlockAboveAnUnknownParentStartsACatchUp) {
  std::vector<std::vector<std::string>> catch_ups;
  // The peer tasks are shared by the whole process, so the former set is kept and put back once
  // the block has been handled.
  const PeerTasks before = peer_tasks();
  PeerTasks tasks = before;
  tasks.catch_up_task = [&](const NodeContext&, std::vector<std::string> peers) { catch_ups.push_back(peers); };
  set_peer_tasks(tasks);
  add_live_peer(state->context, "127.0.0.1:18001");
  // Puts the last catch-up far into the past, so that one started by an earlier test can't hold
  // this one back.
  last_catch_up_secs().store(0);
  receive(MeshPayload{mesh_block(5, "h5", "h4")});
  set_peer_tasks(before);
  EXPECT_EQ(c.duplicates.load(), 0u);
  // The missing parent counts as a refusal, not as a duplicate. The block can therefore be taken
  // when it comes again after the catch-up.
  EXPECT_EQ(c.rejected.load(), 1u);
  EXPECT_TRUE(chain->blocks.empty());
  EXPECT_EQ(catch_ups, (std::vector<std::vector<std::string>>{{"127.0.0.1:18001"}}));
}

// A beacon with this node's own id is left out of the beacon count but is still marked as seen, so
// its second arrival ends early as a duplicate. Nothing is queued in either case.
TEST_F(Receiving, TipsAreSeenWhateverTheirFateAndNeverRepublished) {
  receive(MeshPayload{mesh_beacon(0, {"203.0.113.7:8001"})});
  EXPECT_EQ(c.beacons.load(), 1u);
  TipBeacon own = mesh_beacon(0);
  own.node_id = state->context.node_id;
  receive(MeshPayload{own});
  EXPECT_EQ(c.beacons.load(), 1u);
  EXPECT_TRUE(seen_contains(*state, mesh_message_key(MeshPayload{own})));
  EXPECT_TRUE(queued().empty());
  receive(MeshPayload{own});
  EXPECT_EQ(c.duplicates.load(), 1u);
}

TEST_F(Receiving, LimitsFragmentsAndBadFrames) {
  // One token and no refill: the first item uses it up and the second is limited, however long the
  // test takes.
  state->receive_buckets["nostr"] = full_bucket(0, 1, MeshClock::now());
  receive(MeshPayload{mesh_tx("a")});
  receive(MeshPayload{mesh_tx("b")});
  EXPECT_EQ(c.received.load(), 1u);
  EXPECT_EQ(c.limited.load(), 1u);
  // A fragment of an unfinished item is stored and counted received, nothing more.
  std::string json;
  write_mesh_payload_json(MeshPayload{mesh_tx("parts")}, json);
  // The first of two parts, holding the first nine bytes of the JSON as hex. It arrives through
  // "other", because the "nostr" allowance is already used up.
  Frame f{1, frame_net_tag(), "tx:parts", 0, 2, crypto::to_hex(crypto::as_bytes(json.substr(0, 9)))};
  std::string text;
  write_frame_json(f, text);
  rt.run(mesh_receive_loop(state, MeshEvent{text, "other"}));
  rt.run(mesh_receive_loop(state, MeshEvent{"not a frame", "other"}));
  // Received are "a", the fragment and the unreadable text. "b" was stopped by the limit before it
  // was counted.
  EXPECT_EQ(c.received.load(), 3u);
  EXPECT_EQ(c.rejected.load(), 1u);
  EXPECT_EQ(state->reassembly.size(), 1u);
}

TEST_F(Receiving, AFrameHandledAMomentAgoCostsNoToken) {
  // Two tokens without refill: "once" takes one, its five repeats take none and "other" takes the
  // second. If a repeat cost a token, "other" would be limited.
  state->receive_buckets["nostr"] = full_bucket(0, 2, MeshClock::now());
  receive(MeshPayload{mesh_tx("once")});
  for (int k = 0; k < 5; ++k) receive(MeshPayload{mesh_tx("once")});
  EXPECT_EQ(c.duplicates.load(), 5u);
  EXPECT_EQ(c.limited.load(), 0u);
  receive(MeshPayload{mesh_tx("other")});
  EXPECT_EQ(c.tx_accepted.load(), 2u);
  // Each relay has an allowance of its own.
  state->receive_buckets["nostr ws://a"] = full_bucket(0, 1, MeshClock::now());
  auto from = [&](const std::string& relay, const std::string& id) {
    rt.run(mesh_receive_loop(state, MeshEvent{only_frame(MeshPayload{mesh_tx(id)}), "nostr", relay}));
  };
  from("ws://a", "a1");
  from("ws://a", "a2");
  from("ws://b", "b1");
  EXPECT_EQ(c.limited.load(), 1u);
  EXPECT_TRUE(seen_contains(*state, "tx:a1"));
  // A limited item isn't marked as seen, so it can still be taken when it arrives again later.
  EXPECT_FALSE(seen_contains(*state, "tx:a2"));
  EXPECT_TRUE(seen_contains(*state, "tx:b1"));
}

TEST_F(Receiving, EventLoopSurvivesAFailureInsideTheHandling) {
  spawn_mesh_workers(state);
  ::testing::internal::CaptureStdout();
  // The failing event goes in first: the one behind it is accepted only if the loop outlives the
  // exception.
  ASSERT_TRUE(state->events->try_send(MeshEvent{only_frame(MeshPayload{mesh_tx("boom")}), "nostr"}));
  ASSERT_TRUE(state->events->try_send(MeshEvent{only_frame(MeshPayload{mesh_tx("after")}), "nostr"}));
  // The workers run on the runtime's threads, so the result has to be waited for.
  ASSERT_TRUE(eventually([&] { return c.tx_accepted.load() == 1; }));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[mesh] panique pendant le traitement d'un evenement : ignore, boucle maintenue\n"),
            std::string::npos);
  // The event whose handling threw is counted as rejected.
  EXPECT_EQ(c.rejected.load(), 1u);
}

// A relay's closing text or refusal reason reaches the console as visible text.
TEST(MeshLines, OutsideTextCannotDriveTheTerminal) {
  ::testing::internal::CaptureStdout();
  // The first sequence would set the window title of a terminal, and U+202E would reverse the
  // direction of the text after it. Both come out as plain escapes, with the surrounding words
  // unchanged.
  mesh_say("[nostr] abonnement ferme par ws://r (\x1b]0;x\x07\u202e) : reabonnement dans 5s");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[nostr] abonnement ferme par ws://r (\\x1b]0;x\\x07\\u{202e}) : reabonnement dans 5s\n");
}

// Nothing reads from this channel. When it is full, try_send reports false at once and doesn't
// wait, so a sender has to deal with the dropped event.
TEST(MeshChannel, HoldsFourThousandNinetySixEvents) {
  EventChannel channel(EVENT_CHANNEL_CAPACITY);
  for (std::size_t i = 0; i < EVENT_CHANNEL_CAPACITY; ++i) ASSERT_TRUE(channel.try_send(MeshEvent{"f", "nostr"}));
  EXPECT_FALSE(channel.try_send(MeshEvent{"f", "nostr"}));
}

struct BeaconIntake : ::testing::Test {
  NodeContext ctx = build_node_context(18003, std::make_shared<MemoryChain>(), std::make_shared<SharedPeerBook>());
  // A fixed time in place of the clock, so the limits on a beacon's age can be tested to the
  // second.
  const std::uint64_t now = 1'800'000'000;
  std::size_t known() {
    std::lock_guard l(ctx.peer_book->mutex);
    return ctx.peer_book->book.records.size();
  }
};

TEST_F(BeaconIntake, ChecksInOrder) {
  // Each case starts from a valid beacon and changes one field, so a refusal comes from that field
  // alone.
  auto with = [&](auto change) {
    TipBeacon b = mesh_beacon(now);
    change(b);
    return ingest_beacon_at(ctx, b, "nostr", now, false);
  };
  EXPECT_TRUE(with([](TipBeacon&) {}));
  // A zero timestamp passes although it is far older than an hour, so it counts as no time given.
  EXPECT_TRUE(with([](TipBeacon& b) { b.ts = 0; }));
  // The window runs from 3600 seconds back to 600 seconds ahead, both ends included. One second
  // further on either side is refused below.
  EXPECT_TRUE(with([&](TipBeacon& b) { b.ts = now - 3600; }));
  EXPECT_TRUE(with([&](TipBeacon& b) { b.ts = now + 600; }));
  EXPECT_TRUE(with([](TipBeacon& b) { b.hash = std::string(64, 'F'); }));
  EXPECT_FALSE(with([&](TipBeacon& b) { b.ts = now - 3601; }));
  EXPECT_FALSE(with([&](TipBeacon& b) { b.ts = now + 601; }));
  EXPECT_FALSE(with([](TipBeacon& b) { b.hash = std::string(63, 'a'); }));
  // The first and last characters of the three hex ranges.
  for (char c : std::string_view("09afAF"))
    EXPECT_TRUE(with([c](TipBeacon& b) { b.hash = std::string(63, 'a') + c; })) << c;
  // The direct neighbours of those ranges: '/' and ':' around the digits, '`' and 'g' around the
  // small letters, '@' and 'G' around the capitals.
  for (char c : std::string_view("/:`g@G"))
    EXPECT_FALSE(with([c](TipBeacon& b) { b.hash = std::string(63, 'a') + c; })) << c;
  EXPECT_FALSE(with([](TipBeacon& b) { b.net = std::string(64, '0'); }));
  EXPECT_FALSE(with([&](TipBeacon& b) { b.node_id = ctx.node_id; }));
}

TEST_F(BeaconIntake, FirstEightAddressesWithoutOnionOrLocalOnes) {
  // The cut to eight comes before the filter. Of the first eight, two onion, two LAN and one
  // loopback address fall away, which leaves three. Filtering first would also have let in
  // 203.0.113.9.
  TipBeacon b = mesh_beacon(now, {"203.0.113.1:8001", "abcdefghij234567.onion:8001", "192.168.1.5:8001",
                                  "127.0.0.1:8001", "203.0.113.2:8001", "xyzxyzxyzxyz2345.onion:8001",
                                  "203.0.113.3:8001", "10.0.0.4:8001", "203.0.113.9:8001", "203.0.113.10:8001"});
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(ingest_beacon_at(ctx, b, "nostr", now, false));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[mesh] balise via nostr : hauteur 7 (aaaaaaaaaaaa...), 8 adresse(s), 3 nouvelle(s)\n");
  EXPECT_EQ(known(), 3u);
  {
    std::lock_guard l(ctx.peer_book->mutex);
    // The book records which transport an address was learned from.
    EXPECT_EQ(ctx.peer_book->book.records.at("203.0.113.1:8001").source, "nostr");
    EXPECT_FALSE(ctx.peer_book->book.records.count("203.0.113.9:8001"));
  }
  // With local announcing on, LAN and loopback addresses are taken too.
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(ingest_beacon_at(ctx, b, "nostr", now, true));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("8 adresse(s)"), std::string::npos);
  // The three public addresses are already in the book, so the growth comes from addresses that
  // were refused in the first round.
  EXPECT_GT(known(), 3u);
}

}  // namespace
}  // namespace corvane::testing
