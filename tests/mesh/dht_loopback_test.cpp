// Real DHT nodes (libtorrent) on 127.0.0.1, bootstrapped only from each other: an announced peer
// port reaches another node's peer book with the source "dht", a node of another network never
// sees it, and a DHT port already taken ends only the DHT task.
#include <gtest/gtest.h>

#include <future>
#include <iostream>

#include "node/common/settings.hpp"
#include "node/mesh/dht.hpp"
#include "node/p2p/peer_book.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/udp_port.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Turns the callback of create_dht_node into a plain return value by waiting on a future. The
// promise is held by a shared pointer because it cannot be copied, while the callback may have to
// be, and it must outlive the call. On failure the test is marked as failed and null is returned,
// so callers must check the pointer.
std::shared_ptr<DhtNode> make_node(std::uint16_t port, std::vector<std::string> bootstrap) {
  auto answer = std::make_shared<std::promise<Result<std::shared_ptr<DhtNode>>>>();
  auto future = answer->get_future();
  create_dht_node(DhtNodeOptions{port, std::move(bootstrap)},
                  [answer](Result<std::shared_ptr<DhtNode>> r) { answer->set_value(std::move(r)); });
  auto node = future.get();
  EXPECT_TRUE(node) << node.error();
  return node ? *node : nullptr;
}

// One participant: its own context and peer book, a DHT task on a given node, and the lines the
// task reports. The task's callback keeps a pointer to this object, so it must stay at one
// address; the mutex member already prevents copying and moving.
struct Peer {
  Peer(std::uint16_t listen_port, std::shared_ptr<DhtNode> node, DhtSwitches switches) {
    ctx = build_node_context(listen_port, nullptr, std::make_shared<SharedPeerBook>());
    task = std::make_unique<DhtTask>(ctx, false, std::move(node));
    task->say = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
    task->lookup_limit = 10s;
    // Only stored here: the test hands the switches to the task after start() has run.
    sw = switches;
  }
  std::optional<std::string> source_of(const std::string& addr) {
    // The peer book has its own lock, separate from the one guarding the lines. The source is
    // returned as a copy, so it stays valid after the lock is released.
    std::lock_guard lock(ctx.peer_book->mutex);
    auto it = ctx.peer_book->book.records.find(addr);
    if (it == ctx.peer_book->book.records.end()) return std::nullopt;
    return it->second.source;
  }
  // Looks for a part of a line, so a caller can test the fixed wording without knowing the rest.
  bool said(const std::string& text) {
    std::lock_guard lock(mutex);
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  NodeContext ctx;
  std::unique_ptr<DhtTask> task;
  DhtSwitches sw;
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(DhtLoopback, AnnouncedPortReachesAnotherPeerBookAndNetworksStayApart) {
  // Taken before the nodes exist, so the time printed at the end includes their start and not just
  // the lookup.
  const auto begun = std::chrono::steady_clock::now();
  std::vector<std::uint16_t> ports;
  {
    // All four ports are held at once, which makes them distinct; picked one after another, the
    // same port could come back twice. The block then releases them, as each node must bind its
    // own.
    std::vector<std::unique_ptr<UdpHold>> holds;
    for (int i = 0; i < 4; ++i) holds.push_back(std::make_unique<UdpHold>());
    for (auto& h : holds) ports.push_back(h->port);
  }
  auto others = [&](std::size_t me) {
    std::vector<std::string> list;
    // A node does not list itself; with four nodes each gets the three others as its only entry
    // points.
    for (std::size_t i = 0; i < ports.size(); ++i)
      if (i != me) list.push_back("127.0.0.1:" + std::to_string(ports[i]));
    return list;
  };
  std::vector<std::shared_ptr<DhtNode>> nodes;
  for (std::size_t i = 0; i < ports.size(); ++i) nodes.push_back(make_node(ports[i], others(i)));
  for (const auto& n : nodes) ASSERT_TRUE(n);

  // A looks, B announces, C only routes, D announces under another network's key.
  Runtime rt(2);
  Peer a(18201, nodes[0], {false, false, true});
  Peer b(18202, nodes[1], {true, false, true});
  // The settings are swapped only while D is built. Its key is still different after they are
  // restored, as the check below requires, so it was fixed during construction. A and B are built
  // before the swap and share the key of the usual settings.
  auto other = std::make_shared<NodeSettings>();
  other->genesis = std::string(64, 'e');
  auto before = install_node_settings(other);
  Peer d(18204, nodes[3], {true, false, true});
  install_node_settings(before);
  ASSERT_NE(d.task->key(), a.task->key());

  for (Peer* p : {&a, &b, &d}) {
    rt.run(p->task->start());
    p->task->switches = p->sw;
  }
  EXPECT_TRUE(a.said("[dht] actif (udp 127.0.0.1:" + std::to_string(ports[0]) + ", ip publique vue None), infohash " +
                     dht_id_hex(a.task->key())));
  EXPECT_FALSE(a.said("amorcage DHT echoue"));

  const auto patience = std::chrono::steady_clock::now() + 60s;
  // Announcing may take several cycles, as the nodes first have to find each other. Both
  // announcers are driven in turn until each has reported success, under a single 60-second limit
  // that the later search by A shares.
  while (std::chrono::steady_clock::now() < patience &&
         !(b.said("[dht] annonce publiee (port 18202)") && d.said("[dht] annonce publiee (port 18204)"))) {
    rt.run(b.task->cycle());
    rt.run(d.task->cycle());
  }
  // Without both announcements the later checks would prove nothing: D missing from A's book would
  // be no sign of separation if D had never announced.
  ASSERT_TRUE(b.said("[dht] annonce publiee (port 18202)"));
  ASSERT_TRUE(d.said("[dht] annonce publiee (port 18204)"));
  while (std::chrono::steady_clock::now() < patience && !a.source_of("127.0.0.1:18202")) rt.run(a.task->cycle());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
  EXPECT_EQ(a.source_of("127.0.0.1:18202"), "dht");
  std::cout << "[loopback] start to the first dht record in a peer book: " << took.count() << " ms\n";
  RecordProperty("discovery_ms", static_cast<int>(took.count()));
  // Exactly one peer is found, although D has announced through the same nodes, so the count
  // itself shows that the lookup is bound to the key.
  EXPECT_TRUE(a.said("[dht] recherche : 1 pair(s) trouve(s), 1 nouveau(x) : [\"127.0.0.1:18202\"]"));

  // Another network's announcement never crosses over, either way.
  rt.run(d.task->cycle());
  EXPECT_FALSE(a.source_of("127.0.0.1:18204"));
  EXPECT_FALSE(d.source_of("127.0.0.1:18202"));
  EXPECT_FALSE(b.source_of("127.0.0.1:18204"));
}

TEST(DhtLoopback, PortTakenEndsTheDhtTaskWithItsLine) {
  // Holds the port until the end of the test, so the DHT cannot bind it while run_dht is running.
  UdpHold taken;
  auto s = std::make_shared<NodeSettings>();
  s->dht_port = taken.port;
  s->test_dht_bootstrap = {"127.0.0.1:9"};  // should it start after all, it reaches no one
  // The settings must be in place before the context is built and the task is run. The previous
  // ones are put back before the checks, so other tests do not inherit the occupied port.
  auto before = install_node_settings(s);
  Runtime rt(1);
  auto ctx = build_node_context(18205, nullptr, std::make_shared<SharedPeerBook>());
  ::testing::internal::CaptureStdout();
  rt.run(run_dht(ctx, false));  // returns: the task ends, nothing else waits on it
  const std::string out = ::testing::internal::GetCapturedStdout();
  install_node_settings(before);
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix. The single newline counted next shows that nothing is printed after the failure line.
  EXPECT_EQ(out.rfind("[dht] demarrage impossible : ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

}  // namespace
}  // namespace corvane::testing
