// Publishing, the outbox and the dispatcher with recording transports: duplicates, capacities and
// the block class, skip lists, tips, order, deadlines that cancel, failures, and the status line.
#include <gtest/gtest.h>

#include "node/common/settings.hpp"
#include "node/mesh/mesh_launch.hpp"
#include "tests/mesh/mesh_fixture.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

TEST(MeshOutbox, DuplicatesCapacitiesAndTheBlockClass) {
  Runtime rt(1);
  auto state = kept_mesh_state(rt, std::make_shared<MemoryChain>());  // no dispatcher drains it
  EXPECT_TRUE(mesh_publish(*state, MeshPayload{mesh_tx("same")}, {}));
  EXPECT_FALSE(mesh_publish(*state, MeshPayload{mesh_tx("same")}, {}));
  EXPECT_EQ(state->general_queue.size(), 1u);
  for (std::size_t i = 1; i < GENERAL_OUTBOX_CAPACITY; ++i)
    ASSERT_TRUE(mesh_publish(*state, MeshPayload{mesh_tx("tx" + std::to_string(i))}, {}));
  // The general queue is full: a further item is dropped, yet stays seen.
  EXPECT_FALSE(mesh_publish(*state, MeshPayload{mesh_tx("late")}, {}));
  EXPECT_TRUE(seen_contains(*state, "tx:late"));
  EXPECT_FALSE(mesh_publish(*state, MeshPayload{mesh_tx("late")}, {}));
  // Blocks and tips have their own 32 places.
  EXPECT_TRUE(mesh_publish(*state, MeshPayload{mesh_beacon(0)}, {}));
  for (std::size_t i = 1; i < BLOCK_OUTBOX_CAPACITY; ++i)
    EXPECT_TRUE(mesh_publish(*state, MeshPayload{mesh_block(1, "b" + std::to_string(i), "0")}, {}));
  EXPECT_FALSE(mesh_publish(*state, MeshPayload{mesh_block(1, "b-late", "0")}, {}));
  // Enqueue skips the seen test but not the capacity.
  EXPECT_FALSE(mesh_enqueue(*state, std::make_shared<const MeshPayload>(MeshPayload{mesh_tx("same")}), {}));
  // Tips and blocks come out first, in their order.
  auto first = take_outbox_entry(*state);
  ASSERT_TRUE(first);
  EXPECT_EQ(kind_label(*first->payload), "tip");
  auto second = take_outbox_entry(*state);
  ASSERT_TRUE(second);
  EXPECT_EQ(mesh_message_key(*second->payload), "blk:b1");
}

struct Dispatching : ::testing::Test {
  Runtime rt{2};
  std::shared_ptr<MeshState> state = kept_mesh_state(rt, std::make_shared<MemoryChain>());
  std::shared_ptr<RecordingTransport> tcp = std::make_shared<RecordingTransport>("tcp", std::pair{100.0, 500.0}, false);
  std::shared_ptr<RecordingTransport> nostr = std::make_shared<RecordingTransport>("nostr", std::pair{2.0, 10.0});
  void SetUp() override {
    register_transport(*state, tcp);
    register_transport(*state, nostr);
  }
};

TEST_F(Dispatching, SkipListsTipsAndOrder) {
  // Queued before the dispatcher runs: a block, five transactions and a tip; the block and the
  // tip go first.
  mesh_publish(*state, MeshPayload{mesh_block(1, "blk1", "0")}, {});
  for (int i = 0; i < 5; ++i) mesh_publish(*state, MeshPayload{mesh_tx("t" + std::to_string(i))}, {"local", "tcp"});
  mesh_publish(*state, MeshPayload{mesh_beacon(0)}, {});
  spawn_mesh_workers(state);
  ASSERT_TRUE(eventually([&] { return nostr->keys().size() == 7; }));
  auto offers = nostr->offers();
  ASSERT_EQ(offers.size(), 7u);
  EXPECT_EQ(offers.front(), "blk:blk1");
  EXPECT_EQ(offers[1].substr(0, 4), "tip:");
  EXPECT_EQ(offers[2], "tx:t0");
  EXPECT_EQ(offers.back(), "tx:t4");
  // TCP got only the block: the transactions skipped it, the tip is not its kind.
  EXPECT_TRUE(eventually([&] { return tcp->keys() == std::vector<std::string>{"blk:blk1"}; }));
  EXPECT_TRUE(eventually([&] { return state->counters.sent.load() == 8; }));
  // The tip cost TCP no token.
  std::lock_guard l(state->send_buckets_mutex);
  EXPECT_GT(state->send_buckets.at("tcp").tokens, 498.0);
}

// An empty bucket delays transactions; a block waits for its token too, and goes ahead of the
// transactions queued before it.
TEST_F(Dispatching, AnEmptyBucketDelaysEverythingAndBlocksGoFirst) {
  spawn_mesh_workers(state);
  for (int i = 0; i < 10; ++i) mesh_publish(*state, MeshPayload{mesh_tx("burst" + std::to_string(i))}, {"tcp"});
  ASSERT_TRUE(eventually([&] { return nostr->keys().size() == 10; }));
  auto before = std::chrono::steady_clock::now();
  mesh_publish(*state, MeshPayload{mesh_tx("patient")}, {"tcp"});
  ASSERT_TRUE(eventually([&] { return nostr->offers().size() == 11; }));  // taken, waiting for a token
  mesh_publish(*state, MeshPayload{mesh_tx("later")}, {"tcp"});
  mesh_publish(*state, MeshPayload{mesh_block(1, "blk", "0")}, {});
  ASSERT_TRUE(eventually([&] { return nostr->keys().size() == 13; }, 5000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms);  // three tokens at 2/s, the first half there
  const auto keys = nostr->keys();
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 10, keys.end()),
            (std::vector<std::string>{"tx:patient", "blk:blk", "tx:later"}));
  EXPECT_TRUE(eventually([&] { return tcp->keys() == std::vector<std::string>{"blk:blk"}; }));
  EXPECT_EQ(state->counters.limited.load(), 0u);
}

TEST_F(Dispatching, ASendThatNeverEndsIsCancelledAtItsDeadlineWhileOthersGoOn) {
  state->send_deadline = 400ms;
  nostr->mode = RecordingTransport::Mode::hang;
  spawn_mesh_workers(state);
  ::testing::internal::CaptureStdout();
  mesh_publish(*state, MeshPayload{mesh_block(1, "stuck", "0")}, {});
  // The dispatcher does not wait for the hanging send: the next item is dispatched at once.
  mesh_publish(*state, MeshPayload{mesh_block(2, "next", "stuck")}, {});
  EXPECT_TRUE(eventually([&] { return tcp->keys().size() == 2; }, 300ms));
  EXPECT_EQ(state->counters.send_errors.load(), 0u);
  ASSERT_TRUE(eventually([&] { return state->counters.send_errors.load() == 2; }));
  EXPECT_TRUE(eventually([&] { return nostr->cancelled_sends.load() == 2; }));  // really ended, not left behind
  std::this_thread::sleep_for(100ms);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[mesh] timeout envoi block via nostr\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[mesh] block blk:stuck -> tcp\n"), std::string::npos) << out;
  // The cancelled send's own error is not counted a second time.
  EXPECT_EQ(state->counters.send_errors.load(), 2u);
  EXPECT_EQ(state->counters.sent.load(), 2u);
}

// A send that fails on its own once its deadline has passed (its search stopped at the same
// moment) is reported as the timeout it is, once.
TEST_F(Dispatching, AFailureAtTheDeadlineIsReportedAsItsTimeout) {
  state->send_deadline = 200ms;
  nostr->mode = RecordingTransport::Mode::late_failure;
  nostr->late_by = 300ms;
  spawn_mesh_workers(state);
  ::testing::internal::CaptureStdout();
  mesh_publish(*state, MeshPayload{mesh_block(1, "late", "0")}, {"tcp"});
  ASSERT_TRUE(eventually([&] { return state->counters.send_errors.load() == 1; }));
  std::this_thread::sleep_for(100ms);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[mesh] timeout envoi block via nostr\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("echec envoi"), std::string::npos) << out;
  EXPECT_EQ(state->counters.send_errors.load(), 1u);
}

TEST_F(Dispatching, AFailedSendIsCountedWithTheTransportsText) {
  nostr->mode = RecordingTransport::Mode::fail;
  spawn_mesh_workers(state);
  ::testing::internal::CaptureStdout();
  mesh_publish(*state, MeshPayload{mesh_tx("refused")}, {"tcp"});
  ASSERT_TRUE(eventually([&] { return state->counters.send_errors.load() == 1; }));
  std::this_thread::sleep_for(50ms);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[mesh] echec envoi tx via nostr : relais injoignable\n"), std::string::npos) << out;
}

TEST_F(Dispatching, StatusLineNamesTransportsAndCounters) {
  EXPECT_EQ(mesh_stats_line_of(*state),
            "[mesh] transports [\"tcp\", \"nostr\"] | envoyes 0 (erreurs 0) | recus 0 | TX acceptees 0 | blocs 0 | "
            "balises 0 | doublons 0 | rejetes 0 | limites 0");
  state->counters.sent += 3;
  state->counters.limited += 9;
  state->counters.beacons += 2;
  EXPECT_EQ(mesh_stats_line_of(*state),
            "[mesh] transports [\"tcp\", \"nostr\"] | envoyes 3 (erreurs 0) | recus 0 | TX acceptees 0 | blocs 0 | "
            "balises 2 | doublons 0 | rejetes 0 | limites 9");
}

// The process-wide mesh: nothing while it is not running, one launch only, and the switch.
TEST(MeshLaunch, OffSwitchFirstLaunchWinsAndEntryPoints) {
  Runtime rt(1);
  auto ctx = build_node_context(18002, std::make_shared<MemoryChain>(), std::make_shared<SharedPeerBook>());
  EXPECT_FALSE(mesh_stats_line());
  mesh_publish_tx(mesh_tx("before"), "local");  // no effect, no crash

  auto off = std::make_shared<NodeSettings>();
  off->mesh = false;
  auto before = install_node_settings(off);
  ::testing::internal::CaptureStdout();
  launch_mesh(ctx, true, rt.ioc().get_executor());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[mesh] NimboMesh desactive (ZEPHYRIUM_MESH=0)\n");
  EXPECT_FALSE(running_mesh());

  auto on = std::make_shared<NodeSettings>();
  on->seeds = {"127.0.0.1:1"};
  on->seeds_given = true;
  on->dht = false;  // no public DHT from a test
  install_node_settings(on);
  launch_mesh(ctx, true, rt.ioc().get_executor());
  MeshState* first = running_mesh();
  ASSERT_TRUE(first);
  launch_mesh(ctx, false, rt.ioc().get_executor());
  EXPECT_EQ(running_mesh(), first);
  EXPECT_EQ(mesh_stats_line().value(),
            "[mesh] transports [\"tcp\"] | envoyes 0 (erreurs 0) | recus 0 | TX acceptees 0 | blocs 0 | balises 0 | "
            "doublons 0 | rejetes 0 | limites 0");
  // The entry points never name TCP as a target, nor the origin.
  auto recorder = std::make_shared<RecordingTransport>("local");
  register_transport(*first, recorder);
  mesh_publish_tx(mesh_tx("mine"), "local");
  mesh_publish_conf_tx(ConfTx{}, "tcp");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(recorder->keys().size() == 1 && recorder->keys()[0].rfind("ctx:", 0) == 0);
  EXPECT_TRUE(seen_contains(*first, "tx:mine"));
  // The inbound handlers and the wallet reach it through the hooks.
  install_mesh_hooks();
  peer_tasks().mesh_publish_tx(mesh_tx("inbound"), "tcp");
  EXPECT_TRUE(seen_contains(*first, "tx:inbound"));
  set_peer_tasks({});
  install_node_settings(before);
}

}  // namespace
}  // namespace corvane::testing
