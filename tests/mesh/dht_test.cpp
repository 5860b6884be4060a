// The DHT task's logic against a fake DHT node: the key, what a lookup's result becomes, the
// pause setting, the announcement decision on a fake clock, the lookup's stop rules and the lines.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "node/common/settings.hpp"
#include "node/mesh/dht.hpp"
#include "node/p2p/peer_book.hpp"
#include "tests/support/runtime.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Drives a DhtTask through a fake node that answers inside each call, so one cycle runs from the
// announcement decision through the lookup to the peer book without a socket. A test first sets
// the fake's answers and the task's switches, then runs start() or cycle() on the fixture's
// runtime, and last reads the recorded calls, the captured lines and the book. The announcement
// decision sees only the fixture's clock, which moves when a test moves it. Node settings are
// process-wide, so a test that installs its own puts the previous ones back.
DhtEndpoint ep(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  return DhtEndpoint{{a, b, c, d}, port};
}

class FakeDht : public DhtNode {
 public:
  void own_info(std::function<void(DhtOwnInfo)> done) override { done(info); }
  void closest_nodes(const DhtId& target, std::function<void(std::vector<DhtEndpoint>)> done) override {
    asked_closest.push_back(target);
    done(closest);
  }
  void announce(const DhtId& key, std::uint16_t port, std::function<void(Result<void>)> done) override {
    announced.push_back({key, port});
    Result<void> r;
    // Queued results are used up one per announcement. Once the queue is empty the default Result
    // stands, which is a success, so a test queues only the failures it wants.
    if (!announce_results.empty()) {
      r = announce_results.front();
      announce_results.pop_front();
    }
    done(r);
  }
  void get_peers(const DhtId& key, std::function<void(std::vector<DhtEndpoint>)> on_batch,
                 std::function<void()> on_end) override {
    looked_up.push_back(key);
    // Batches are replayed, not consumed: a second cycle gets the same ones unless the test clears
    // them.
    for (const auto& b : batches) on_batch(b);
    // With stream_ends false, on_end is never called and the lookup has to finish by its own
    // rules.
    if (stream_ends) on_end();
  }

  DhtOwnInfo info{{}, ep(0, 0, 0, 0, 6881), std::nullopt};
  std::vector<DhtEndpoint> closest;
  std::deque<Result<void>> announce_results;
  std::vector<std::vector<DhtEndpoint>> batches;
  bool stream_ends = true;
  std::vector<DhtId> asked_closest, looked_up;
  std::vector<std::pair<DhtId, std::uint16_t>> announced;
};

// The hooks capture this, so a fixture must stay where it was built for as long as its task may
// call them.
struct TaskFixture {
  explicit TaskFixture(bool server_mode = false) {
    ctx = build_node_context(8001, nullptr, std::make_shared<SharedPeerBook>());
    task = std::make_unique<DhtTask>(ctx, server_mode, fake);
    task->now = [this] { return clock; };
    task->say = [this](const std::string& line) { lines.push_back(line); };
  }
  void cycle() { rt.run(task->cycle()); }
  std::size_t announces() const { return fake->announced.size(); }

  // Declared first, so it is destroyed last, after the task and the context.
  Runtime rt{1};
  std::shared_ptr<FakeDht> fake = std::make_shared<FakeDht>();
  NodeContext ctx;
  std::unique_ptr<DhtTask> task;
  // Starts at the clock's zero point. The first announcement is expected even there, so the task
  // must tell "not yet announced" from "announced at time zero".
  MeshClock::time_point clock{};
  std::vector<std::string> lines;
};

TEST(DhtKey, Sha1OfTheNetworkIdAndNetworksApart) {
  const std::string genesis = "000032c675b01b3c37ec46dee5ca9acfe7b4ed9320338102a73d004c4d6bf5b8";
  // Pins the derivation to a fixed value. Nodes find each other only under the same key, so a
  // change here would split them from those using the old one.
  EXPECT_EQ(dht_id_hex(dht_infohash_of(genesis)), "7c225488199f9a29dfa6a52899b03d7b9fbf44fc");
  auto s = std::make_shared<NodeSettings>();
  auto before = install_node_settings(s);
  EXPECT_EQ(dht_infohash(), dht_infohash_of(genesis));
  // Changes the object already installed, without a second install: the key has to follow the
  // current settings instead of a cached value. Upper and lower case spellings of one id must give
  // one key.
  s->genesis = std::string(64, 'A');
  EXPECT_EQ(dht_infohash(), dht_infohash_of(std::string(64, 'a')));
  EXPECT_NE(dht_infohash(), dht_infohash_of(genesis));
  install_node_settings(before);
}

TEST(DhtPeerAddrs, DropsAndOrder) {
  struct Case {
    const char* name;
    std::vector<DhtEndpoint> found;
    std::optional<DhtEndpoint> pub;
    bool allow_local;
    std::vector<std::string> want;
  };
  const DhtEndpoint usable = ep(198, 51, 100, 4, 8001);
  const std::vector<Case> cases = {
      {"unusable always dropped",
       {ep(192, 0, 2, 1, 0), ep(224, 0, 0, 1, 8001), ep(239, 255, 255, 250, 8001), ep(0, 0, 0, 0, 8001),
        ep(255, 255, 255, 255, 8001), usable},
       std::nullopt, true, {"198.51.100.4:8001"}},
      {"the example without local",
       {ep(192, 168, 1, 10, 8001), ep(192, 0, 2, 1, 0), ep(224, 0, 0, 1, 8001), usable, usable},
       std::nullopt, false, {"198.51.100.4:8001"}},
      {"the example with local",
       {ep(192, 168, 1, 10, 8001), ep(192, 0, 2, 1, 0), ep(224, 0, 0, 1, 8001), usable, usable},
       std::nullopt, true, {"192.168.1.10:8001", "198.51.100.4:8001"}},
      {"private ranges without local",
       {ep(10, 1, 2, 3, 1), ep(127, 0, 0, 1, 2), ep(172, 16, 0, 1, 3), ep(172, 31, 255, 255, 4), ep(192, 168, 0, 1, 5),
        ep(169, 254, 1, 1, 6), ep(100, 64, 0, 1, 7), ep(100, 127, 255, 255, 8), ep(172, 32, 0, 1, 9),
        ep(100, 128, 0, 1, 10), ep(11, 0, 0, 1, 11)},
       std::nullopt, false, {"172.32.0.1:9", "100.128.0.1:10", "11.0.0.1:11"}},
      {"private ranges with local",
       {ep(10, 1, 2, 3, 1), ep(127, 0, 0, 1, 2), ep(172, 16, 0, 1, 3), ep(169, 254, 1, 1, 6), ep(100, 64, 0, 1, 7)},
       std::nullopt, true, {"10.1.2.3:1", "127.0.0.1:2", "172.16.0.1:3", "169.254.1.1:6", "100.64.0.1:7"}},
      {"own announcement dropped, same ip other port kept",
       {ep(203, 0, 113, 9, 8001), ep(203, 0, 113, 9, 8002)}, ep(203, 0, 113, 9, 40000), false,
       {"203.0.113.9:8002"}},
      {"own announcement kept with local",
       {ep(203, 0, 113, 9, 8001), ep(203, 0, 113, 9, 8002)}, ep(203, 0, 113, 9, 40000), true,
       {"203.0.113.9:8001", "203.0.113.9:8002"}},
  };
  for (const auto& c : cases) EXPECT_EQ(dht_peer_addrs(c.found, c.pub, 8001, c.allow_local), c.want) << c.name;

  std::vector<DhtEndpoint> many;
  for (int i = 0; i < 100; ++i) many.push_back(ep(198, 51, 100, static_cast<std::uint8_t>(i), 8001));
  many.insert(many.begin() + 1, many.front());  // a repeat does not take a place
  auto out = dht_peer_addrs(many, std::nullopt, 8001, false);
  // The 101 inputs hold 100 distinct addresses, and the first 64 are kept in order, .0 to .63. If
  // the repeat used up a place, the list would end at .62.
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out.front(), "198.51.100.0:8001");
  EXPECT_EQ(out[1], "198.51.100.1:8001");
  EXPECT_EQ(out.back(), "198.51.100.63:8001");
}

TEST(DhtSettings, LookupSecsAndPort) {
  // Numbers are clamped to 10..3600, so 5 gives 10 and 7200 gives 3600. Text that does not parse
  // gives 300, and so does a number too large for 64 bits, which is not clamped to 3600.
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> secs = {
      {std::nullopt, 300}, {"5", 10},   {"7200", 3600}, {"abc", 300}, {"+60", 60}, {" 60", 300},
      {"", 300},           {"-1", 300}, {"10", 10},     {"3600", 3600}, {"18446744073709551616", 300}};
  for (const auto& [v, want] : secs) EXPECT_EQ(dht_lookup_secs_of(v), want) << v.value_or("<unset>");

  // Ports are not clamped: 65536 leaves the setting unset. One leading plus sign is accepted, a
  // space or a second plus is not.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> ports = {
      {"+6881", 6881}, {"6881", 6881}, {"65535", 65535}, {"65536", std::nullopt},
      {" 6881", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"++6881", std::nullopt}};
  for (const auto& [v, want] : ports) {
    auto s = read_node_settings([&](const char* n) -> std::optional<std::string> {
      if (std::string(n) == "ZEPHYRIUM_DHT_PORT") return v;
      return std::nullopt;
    }, {"zephyrium-node"});
    EXPECT_EQ(s.dht_port, want) << "'" << v << "'";
  }
  auto none = read_node_settings([](const char*) { return std::optional<std::string>(); }, {"zephyrium-node"});
  EXPECT_TRUE(none.dht);
  EXPECT_FALSE(none.dht_port);
  EXPECT_FALSE(none.dht_announce);
  EXPECT_FALSE(none.dht_force_announce);
  EXPECT_TRUE(none.test_dht_bootstrap.empty());
}

TEST(DhtAnnounce, WhoAnnounces) {
  struct Case {
    bool force, announce, server_mode, reachable, wanted;
  };
  // The rows amount to force, or announce together with server mode or a reachable address.
  // Reachability and server mode alone do not announce.
  const std::vector<Case> cases = {
      {false, false, true, true, false},  {false, true, false, false, false}, {false, true, false, true, true},
      {false, true, true, false, true},   {true, false, false, false, true},
  };
  for (const auto& c : cases) {
    TaskFixture f(c.server_mode);
    // Set by hand because start(), which fills the switches from the settings, is not run here.
    f.task->switches = DhtSwitches{c.force, c.announce, false};
    f.ctx.public_reachable->store(c.reachable);
    f.cycle();
    EXPECT_EQ(f.announces(), c.wanted ? 1u : 0u)
        << c.force << c.announce << c.server_mode << c.reachable;
    if (c.wanted) {
      EXPECT_EQ(f.fake->announced[0].first, dht_infohash());
      EXPECT_EQ(f.fake->announced[0].second, 8001);
      // The first line, because the same cycle goes on to report its lookup.
      EXPECT_EQ(f.lines.front(), "[dht] annonce publiee (port 8001)");
    }
  }
  // An embedded node found public later announces from its next cycle on.
  TaskFixture f;
  f.task->switches.announce = true;
  f.cycle();
  EXPECT_EQ(f.announces(), 0u);
  f.ctx.public_reachable->store(true);
  f.cycle();
  EXPECT_EQ(f.announces(), 1u);
}

TEST(DhtAnnounce, FloorOf900sAndRetryAfterAFailure) {
  TaskFixture f;
  f.task->switches.force = true;
  f.fake->announce_results = {fail("aucun noeud proche trouve")};
  f.cycle();
  EXPECT_EQ(f.lines.front(), "[dht] annonce echouee : aucun noeud proche trouve");
  f.clock += 1s;  // a failure leaves nothing to wait for
  f.cycle();
  EXPECT_EQ(f.announces(), 2u);
  const auto announced_at = f.clock;
  // The floor is inclusive: 899 s after the success nothing is sent, at 900 s the next
  // announcement goes out.
  f.clock = announced_at + 899s;
  f.cycle();
  EXPECT_EQ(f.announces(), 2u);
  f.clock = announced_at + 900s;
  f.cycle();
  EXPECT_EQ(f.announces(), 3u);
  f.clock += 300s;
  f.cycle();
  EXPECT_EQ(f.announces(), 3u);
  // The floor counts from the last success, not from the last attempt.
  f.fake->announce_results = {fail("delai depasse")};
  // The last success is now 300 + 600 = 900 s old, so a fourth attempt runs and fails. One second
  // later the fifth goes out at once; a floor counted from the failed attempt would have held it
  // back.
  f.clock += 600s;
  f.cycle();
  EXPECT_EQ(f.announces(), 4u);
  f.clock += 1s;
  f.cycle();
  EXPECT_EQ(f.announces(), 5u);
}

TEST(DhtLookup, LineAndPeerBook) {
  TaskFixture f;
  f.task->switches.announce_local = false;
  f.fake->info.public_addr = ep(203, 0, 113, 9, 6881);
  f.fake->batches = {{ep(198, 51, 100, 4, 8001), ep(10, 0, 0, 1, 8001)}, {ep(203, 0, 113, 9, 8001), ep(198, 51, 100, 5, 8002)}};
  {
    // The scope ends before cycle(), so the lock is not held while the task updates the same book.
    std::lock_guard lock(f.ctx.peer_book->mutex);
    add_known_peer(f.ctx.peer_book->book, "198.51.100.5:8002", "pex");
  }
  f.cycle();
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(f.lines[0],
            "[dht] recherche : 2 pair(s) trouve(s), 1 nouveau(x) : [\"198.51.100.4:8001\", \"198.51.100.5:8002\"]");
  EXPECT_EQ(f.fake->looked_up.at(0), dht_infohash());
  {
    std::lock_guard lock(f.ctx.peer_book->mutex);
    EXPECT_EQ(f.ctx.peer_book->book.records.at("198.51.100.4:8001").source, "dht");
    // A peer already known counts as found but not as new, and it keeps its first source.
    EXPECT_EQ(f.ctx.peer_book->book.records.at("198.51.100.5:8002").source, "pex");
  }
  f.fake->batches.clear();
  f.cycle();
  EXPECT_EQ(f.lines[1], "[dht] recherche : 0 pair(s) trouve(s), 0 nouveau(x) : []");
}

TEST(DhtLookup, StopsAt256WholeBatchesAndAtTheDeadline) {
  auto batch = [](std::uint8_t net, int n) {
    std::vector<DhtEndpoint> b;
    // Distinct but local addresses: they count towards the 256 while collecting, though the filter
    // later removes them all. The limit therefore applies to raw endpoints, not to usable ones.
    for (int i = 0; i < n; ++i) b.push_back(ep(10, net, static_cast<std::uint8_t>(i), 1, 8001));
    return b;
  };
  // Three local batches make 300 >= 256: the usable fourth is never taken. The stream never ends,
  // so only the stop rule can end this lookup before its deadline.
  TaskFixture f;
  f.task->lookup_limit = 30s;
  f.fake->stream_ends = false;
  f.fake->batches = {batch(1, 100), batch(2, 100), batch(3, 100), {ep(198, 51, 100, 4, 8001)}};
  f.cycle();
  EXPECT_EQ(f.lines.back(), "[dht] recherche : 0 pair(s) trouve(s), 0 nouveau(x) : []");
  // Below 256 the collection goes on to the fourth batch.
  TaskFixture g;
  // Only 201 endpoints arrive, so the deadline ends this lookup, and what was collected by then is
  // still used. The fixture's clock stands still here, so the limit must run on real time.
  g.task->lookup_limit = 200ms;
  g.fake->stream_ends = false;
  g.fake->batches = {batch(1, 100), batch(2, 100), {ep(198, 51, 100, 4, 8001)}};
  g.cycle();
  EXPECT_EQ(g.lines.back(), "[dht] recherche : 1 pair(s) trouve(s), 1 nouveau(x) : [\"198.51.100.4:8001\"]");
}

TEST(DhtStart, BootstrapCheckAndActiveLine) {
  TaskFixture f;
  // A non-zero id lets the test tell that the bootstrap check asks for the nodes closest to the
  // node's own id.
  f.fake->info.node_id[0] = 0xab;
  f.fake->info.local = ep(0, 0, 0, 0, 6881);
  f.rt.run(f.task->start());
  ASSERT_EQ(f.fake->asked_closest.size(), 1u);
  EXPECT_EQ(f.fake->asked_closest[0], f.fake->info.node_id);
  ASSERT_EQ(f.lines.size(), 2u);
  // An empty answer is reported but does not stop the start: the active line still follows.
  EXPECT_EQ(f.lines[0], "[dht] amorcage DHT echoue (UDP bloque ?) ; nouvel essai plus tard");
  EXPECT_EQ(f.lines[1], "[dht] actif (udp 0.0.0.0:6881, ip publique vue None), infohash " + dht_id_hex(dht_infohash()));

  TaskFixture g;
  // A single node, even a loopback one, is enough for the bootstrap to count as done.
  g.fake->closest = {ep(127, 0, 0, 1, 7000)};
  g.fake->info.public_addr = ep(203, 0, 113, 9, 6881);
  g.rt.run(g.task->start());
  ASSERT_EQ(g.lines.size(), 1u);
  EXPECT_EQ(g.lines[0], "[dht] actif (udp 0.0.0.0:6881, ip publique vue Some(203.0.113.9:6881)), infohash " +
                            dht_id_hex(dht_infohash()));
}

TEST(DhtStart, SwitchesReadOnceAtStart) {
  auto s = std::make_shared<NodeSettings>();
  s->dht_force_announce = true;
  s->mesh_announce_local = true;
  auto before = install_node_settings(s);
  TaskFixture f;
  f.rt.run(f.task->start());
  // Restored before the checks, so the switches must hold their own copies of what start() read.
  install_node_settings(before);
  EXPECT_TRUE(f.task->switches.force);
  EXPECT_FALSE(f.task->switches.announce);
  EXPECT_TRUE(f.task->switches.announce_local);
}

}  // namespace
}  // namespace corvane::testing
