// The mesh manager's cycle without relays: the beacon period, the addresses a beacon announces,
// when a beacon and a tip block are published.
#include <gtest/gtest.h>

#include <map>

#include "node/mesh/manager.hpp"
#include "node/mesh/mesh_keys.hpp"
#include "tests/mesh/mesh_fixture.hpp"

namespace corvane::testing {
namespace {

// A readable number is clamped to 5..3600 seconds, so "3" gives 5 and "3601" gives 3600. Text that
// doesn't parse falls back to the default of 120 and isn't clamped: a leading blank, a minus sign,
// letters, or a value past 64 bits. A leading plus still parses, so "+60" gives 60.
TEST(MeshManager, BeaconPeriod) {
  struct Case {
    std::optional<std::string> text;
    std::uint64_t secs;
  } cases[] = {{std::nullopt, 120}, {"0", 5},    {"3", 5},    {"3601", 3600}, {"+60", 60},
               {" 60", 120},        {"-5", 120}, {"abc", 120}, {"99999999999999999999", 120}};
  for (const auto& c : cases) {
    std::map<std::string, std::string> m;
    // An unset variable is left out of the map, which a lookup can tell apart from one holding an
    // empty text.
    if (c.text) m["ZEPHYRIUM_BEACON_SECS"] = *c.text;
    EXPECT_EQ(beacon_interval_from(env_of(m)), c.secs) << c.text.value_or("unset");
  }
}

class ManagerCycle : public ::testing::Test {
 protected:
  // Members are built in this order: the state takes both the runtime and the chain, so it must
  // stay below them.
  Runtime rt;
  std::shared_ptr<MemoryChain> chain = std::make_shared<MemoryChain>();
  std::shared_ptr<MeshState> state = kept_mesh_state(rt, chain);

  // The index goes into the last character of the hash, so blocks with different indexes get
  // different hashes. Past 9 the character runs on beyond the digits (23 gives 'G'), which is
  // enough here because the tests need distinct hashes, not hex ones.
  void add_block(std::uint32_t index) {
    MinedBlock b;
    b.index = index;
    b.hash = std::string(63, 'a') + static_cast<char>('0' + index);
    std::lock_guard l(chain->mutex);
    chain->blocks.push_back(b);
  }
  // Empties the outbox and returns the kind of each entry in the order taken, so a later call
  // reports just what was queued since this one.
  std::vector<std::string> queued() {
    std::vector<std::string> keys;
    while (auto e = take_outbox_entry(*state)) {
      // Checked here for each entry, so a test that calls this helper also proves that the cycle's
      // items skip the TCP transport.
      EXPECT_EQ(e->skip, std::vector<std::string>{"tcp"});
      keys.push_back(std::string(kind_label(*e->payload)));
    }
    return keys;
  }
};

// An external address is announced when the node counts as reachable, parses as an address and
// isn't a LAN one. The local switch lifts the LAN rule and adds the loopback address with the
// node's own port, even on an embedded node.
TEST_F(ManagerCycle, AnnouncedAddresses) {
  using V = std::vector<std::string>;
  struct Case {
    const char* why;
    bool server_mode;
    std::map<std::string, std::string> env;
    V addrs;
  } cases[] = {
      {"embedded, not reachable", false, {{"ZEPHYRIUM_EXTERNAL_ADDR", "203.0.113.7:8001"}}, V{}},
      {"server, external with blanks", true, {{"ZEPHYRIUM_EXTERNAL_ADDR", "  203.0.113.7:8001 "}},
       V{"203.0.113.7:8001"}},
      {"server, LAN external", true, {{"ZEPHYRIUM_EXTERNAL_ADDR", "192.168.1.5:8001"}}, V{}},
      {"server, LAN external announced locally",
       true,
       {{"ZEPHYRIUM_EXTERNAL_ADDR", "192.168.1.5:8001"}, {"ZEPHYRIUM_MESH_ANNOUNCE_LOCAL", "1"}},
       V{"192.168.1.5:8001", "127.0.0.1:18001"}},
      {"server, bad external", true, {{"ZEPHYRIUM_EXTERNAL_ADDR", "not an address"}}, V{}},
      {"embedded, local only", false, {{"ZEPHYRIUM_MESH_ANNOUNCE_LOCAL", "yes"}}, V{"127.0.0.1:18001"}},
  };
  for (const auto& c : cases) {
    // The time is passed in, so the timestamp can be compared exactly, without reading a clock.
    TipBeacon b = build_local_beacon_from(*state, c.server_mode, env_of(c.env), 77);
    EXPECT_EQ(b.addrs, c.addrs) << c.why;
    EXPECT_EQ(b.ts, 77u);
    EXPECT_EQ(b.net, mesh_network_id());
    EXPECT_EQ(b.node_id, state->context.node_id);
  }
  // Being publicly reachable does the same as server mode: the embedded node, whose external
  // address was held back in the first case, now announces it.
  state->context.public_reachable->store(true);
  EXPECT_EQ(build_local_beacon_from(*state, false, env_of({{"ZEPHYRIUM_EXTERNAL_ADDR", "203.0.113.7:8001"}}), 1).addrs,
            V{"203.0.113.7:8001"});
  state->context.public_reachable->store(false);
}

TEST_F(ManagerCycle, BeaconsAndTipBlocks) {
  // Beacons built in one second are one item: the seen cache is emptied before each cycle.
  auto cycle = [&](SeenTip& last, const EnvLookup& env) {
    state->seen = SeenCache{};
    beacon_cycle(*state, false, last, env);
    return queued();
  };
  using V = std::vector<std::string>;
  SeenTip last_tip;
  add_block(1);
  // No address and not forced: nothing goes out, the tip is still tracked.
  EXPECT_EQ(cycle(last_tip, env_of({})), V{});
  // The tip has to be recorded even when nothing goes out, or the next cycle would take itself for
  // the first one and skip a new block.
  EXPECT_EQ(last_tip.hash, chain->tip().second);

  const auto forced = env_of({{"ZEPHYRIUM_MESH_FORCE_BEACON", "1"}});
  const auto forced_blocks = env_of({{"ZEPHYRIUM_MESH_FORCE_BEACON", "1"}, {"ZEPHYRIUM_NOSTR_BLOCKS", "on"}});
  SeenTip fresh;
  add_block(2);
  EXPECT_EQ(cycle(fresh, forced_blocks), V{"tip"});  // the first cycle only records the tip
  EXPECT_EQ(cycle(fresh, forced_blocks), V{"tip"});  // same tip: no block
  add_block(3);
  EXPECT_EQ(cycle(fresh, forced), V{"tip"});  // blocks off: none
  add_block(4);
  // A single "block" comes out although 3 and 4 are both new since block 2. The cycle with blocks
  // off moved the remembered tip to 3, so block 3 isn't made up for once blocks are on again.
  EXPECT_EQ(cycle(fresh, forced_blocks), (V{"tip", "block"}));
  EXPECT_EQ(fresh.hash, chain->tip().second);
  EXPECT_EQ(fresh.height, 4u);
}

// Pieces of items that never completed go with the next cycle once they are older than their
// expiry, whether or not new items arrive; younger ones stay.
TEST_F(ManagerCycle, EachCycleDropsStalePieces) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard l(state->reassembly_mutex);
    // One second past the expiry, so this entry is stale whatever time the cycle itself reads.
    state->reassembly["stale"].created = now - PENDING_EXPIRY - std::chrono::seconds(1);
    state->reassembly["young"].created = now;
  }
  SeenTip last;
  // An empty environment gives the cycle nothing to publish, which shows that the cleanup doesn't
  // depend on a beacon or a block going out.
  beacon_cycle(*state, false, last, env_of({}));
  std::lock_guard l(state->reassembly_mutex);
  ASSERT_EQ(state->reassembly.size(), 1u);
  EXPECT_EQ(state->reassembly.begin()->first, "young");
}

// Blocks that came within one period all go out, in order, at most the last sixteen.
TEST_F(ManagerCycle, EveryBlockSinceTheLastCycleIsPublished) {
  const auto blocks_on = env_of({{"ZEPHYRIUM_NOSTR_BLOCKS", "on"}});
  auto published = [&](SeenTip& last) {
    state->seen = SeenCache{};
    beacon_cycle(*state, false, last, blocks_on);
    std::vector<std::uint32_t> indexes;
    // Entries of other kinds are taken out too but not recorded, so the outbox is empty for the
    // next call.
    while (auto e = take_outbox_entry(*state))
      if (auto* b = std::get_if<MinedBlock>(&e->payload->value)) indexes.push_back(b->index);
    return indexes;
  };
  using I = std::vector<std::uint32_t>;
  SeenTip last;
  add_block(1);
  // With an empty remembered tip the cycle records block 1 without publishing it. Otherwise a
  // restarted node would send out blocks it has long held.
  EXPECT_EQ(published(last), I{});
  add_block(2);
  add_block(3);
  EXPECT_EQ(published(last), (I{2, 3}));
  // Twenty new blocks against a limit of sixteen: 23 - 16 + 1 = 8, so 8 to 23 go out and 4 to 7
  // are dropped.
  for (std::uint32_t i = 4; i <= 23; ++i) add_block(i);
  I expected;
  for (std::uint32_t i = 8; i <= 23; ++i) expected.push_back(i);
  EXPECT_EQ(published(last), expected);
  // The tip now stands at 23, so the four dropped blocks don't follow in a later cycle.
  EXPECT_EQ(published(last), I{});
}

TEST(MeshManagerStart, NostrOffThenDhtStepLines) {
  Runtime rt;
  ::setenv("ZEPHYRIUM_NOSTR", " off ", 1);
  auto chain = std::make_shared<MemoryChain>();
  auto state = kept_mesh_state(rt, chain);
  ::testing::internal::CaptureStdout();
  boost::asio::co_spawn(rt.ioc(), start_mesh(clone_node_context(state->context), state, true), boost::asio::detached);
  // The start runs on the runtime's own threads. Both lines must be printed within this wait,
  // since the capture ends right after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::setenv("ZEPHYRIUM_NOSTR", "0", 1);
  // The text is fixed: it says 0 although the variable held " off ", which also shows that blanks
  // around the value are ignored. Setting the variable to "0" just before keeps Nostr off for
  // tests that run later in this process.
  EXPECT_EQ(out, "[mesh] Nostr desactive (ZEPHYRIUM_NOSTR=0)\n[mesh] DHT desactivee (ZEPHYRIUM_DHT=0)\n");
}

}  // namespace
}  // namespace corvane::testing
