// The TCP transport against listening nodes on 127.0.0.1: messages per kind, target lists and
// the filter of the node's own address, unreachable and .onion targets.
#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <future>

#include "node/common/settings.hpp"
#include "node/mesh/tcp_transport.hpp"
#include "tests/mesh/mesh_fixture.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

struct SeedSettings {
  std::shared_ptr<const NodeSettings> before;
  explicit SeedSettings(std::vector<std::string> seeds, bool debug = false) {
    auto s = std::make_shared<NodeSettings>();
    // Must come before the next line, which moves the list away.
    s->seeds_given = !seeds.empty();
    s->seeds = std::move(seeds);
    s->debug = debug;
    // Installing returns the settings that were in force until now. The destructor puts them back,
    // so nested guards must end in reverse order, as scopes do.
    before = install_node_settings(s);
  }
  ~SeedSettings() { install_node_settings(before); }
};

// The port matters: it is what the target filter uses to recognise the node's own address.
NodeContext context_on(std::uint16_t port) {
  return build_node_context(port, std::make_shared<MemoryChain>(), std::make_shared<SharedPeerBook>());
}

// Waits for the whole send. The cancel object is made here and nobody triggers it.
Result<void> send(Runtime& rt, const NodeContext& ctx, MeshPayload p) {
  return rt.run(mesh_tcp_send(ctx, std::make_shared<const MeshPayload>(std::move(p)), std::make_shared<SendCancel>()));
}

TEST(MeshTcpTargets, OwnAddressIsFilteredOut) {
  NodeContext ctx = context_on(8001);
  {
    SeedSettings none({});
    // Without seeds the list falls back to loopback ports, and the node's own port 8001 isn't
    // among them.
    EXPECT_EQ(mesh_tcp_targets(ctx), (std::vector<std::string>{"127.0.0.1:8002", "127.0.0.1:8003"}));
  }
  std::vector<std::string> targets = {"203.0.113.7:8001", "192.168.1.5:8001", "192.168.1.5:8002", "127.0.0.1:8001",
                                      "[::1]:8001", "example.org:8001", "10.1.2.3:18001"};
  // LAN and loopback addresses on the node's own port are taken for the node itself and dropped. A
  // public address or a host name stays even on port 8001, and so does a LAN address on another
  // port.
  mesh_tcp_peer_filter(targets, ctx);
  EXPECT_EQ(targets, (std::vector<std::string>{"203.0.113.7:8001", "192.168.1.5:8002", "example.org:8001",
                                               "10.1.2.3:18001"}));
  // Live peers follow the seeds, once each.
  SeedSettings seeds({"127.0.0.1:9"});
  add_live_peer(ctx, "203.0.113.8:8001");
  // Both a seed and a live peer, so it must show up once, in its place as a seed.
  add_live_peer(ctx, "127.0.0.1:9");
  EXPECT_EQ(mesh_tcp_targets(ctx), (std::vector<std::string>{"127.0.0.1:9", "203.0.113.8:8001"}));
}

TEST(MeshTcpSend, NoTargetLeftIsAnError) {
  Runtime rt;
  // The one seed is the node's own address, so the filter leaves nothing to send to.
  SeedSettings self({"127.0.0.1:8001"});
  auto r = send(rt, context_on(8001), MeshPayload{mesh_tx("t")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "aucun pair TCP");
  // A tip is carried nowhere and needs no target.
  EXPECT_TRUE(send(rt, context_on(8001), MeshPayload{mesh_beacon(0)}));
  // Targets that none can be reached: not sent.
  tcp::acceptor closed(rt.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Port 0 lets the system pick a free port. After the close nobody listens there, so a connect is
  // refused at once instead of hanging.
  const std::string refused = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  SeedSettings dead({refused, "zzzzzzzzzzzzzzzz.onion:8001"});
  ::testing::internal::CaptureStdout();
  r = send(rt, context_on(8001), MeshPayload{mesh_tx("t2")});
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  // Differs from the error above: here there were targets, but none could be reached.
  EXPECT_EQ(r.error(), "aucun pair TCP joignable");
}

TEST(MeshTcpSend, EachKindArrivesAsItsPeerMessagePastAnUnreachableTarget) {
  Runtime rt;
  TestNode a(rt), b(rt);
  tcp::acceptor closed(rt.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string refused = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  // The two unreachable targets come first. A send that gave up at the first failure would not get
  // to the two nodes.
  SeedSettings seeds({refused, "zzzzzzzzzzzzzzzz.onion:8001", a.addr, b.addr}, true);
  NodeContext ctx = context_on(18010);
  ::testing::internal::CaptureStdout();
  // Two of the four targets fail, yet the send counts as done.
  EXPECT_TRUE(send(rt, ctx, MeshPayload{mesh_block(1, "h1", "0")}));
  EXPECT_TRUE(send(rt, ctx, MeshPayload{mesh_tx("relayed")}));
  EXPECT_TRUE(send(rt, ctx, MeshPayload{ConfTx{}}));
  for (TestNode* n : {&a, &b}) {
    EXPECT_TRUE(eventually([&] { return n->chain->blocks.size() == 1; }));
    // The nodes handle messages on the runtime's threads, after the send has returned, so the
    // pools are polled under the chain's lock.
    EXPECT_TRUE(eventually([&] {
      std::lock_guard l(n->chain->mutex);
      return n->chain->pool.size() == 1 && n->chain->conf_pool.size() == 1;
    }));
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Unable to reach " + refused + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Unable to reach zzzzzzzzzzzzzzzz.onion:8001\n"), std::string::npos) << out;
}

// A loopback listener whose accept queue is full and never served: a further connect to it
// never completes (the kernel drops its handshake).
struct FullBacklog {
  RawListener listener{0};
  std::vector<int> fillers;
  // Built from the listener and so must be declared after it.
  std::string addr = listener.addr();
  FullBacklog() {
    for (int i = 0; i < 3; ++i) {
      // Non-blocking, so that connect returns at once even for a connection that can't be
      // completed.
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&listener.local), sizeof listener.local);
      fillers.push_back(fd);
    }
    // Gives the kernel time to settle the connections, so the queue is full before a test
    // connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~FullBacklog() {
    for (int fd : fillers) ::close(fd);
  }
};

TEST(MeshTcpSend, CancelStopsTheStepItWaitsOnAndTheTargetsAfterIt) {
  Runtime rt;
  TestNode a(rt);
  FullBacklog dead;
  // The dead target comes first, so the send is stuck there and has not yet turned to the live
  // node.
  SeedSettings seeds({dead.addr, a.addr});
  auto cancel = std::make_shared<SendCancel>();
  auto payload = std::make_shared<const MeshPayload>(MeshPayload{mesh_block(1, "h1", "0")});
  // The send and the cancel share one strand, so the cancel can't run in the middle of a step of
  // the send.
  auto strand = asio::make_strand(rt.ioc());
  std::promise<Result<void>> done;
  asio::co_spawn(strand, mesh_tcp_send(context_on(18011), payload, cancel),
                 [&](std::exception_ptr, Result<void> r) { done.set_value(r); });
  auto fut = done.get_future();
  // The connect to the dead target holds the send back.
  ASSERT_EQ(fut.wait_for(500ms), std::future_status::timeout);
  // Posted to the strand instead of called from this thread, which would run alongside the send.
  asio::post(strand, [cancel] { cancel->cancel(); });
  ASSERT_EQ(fut.wait_for(2s), std::future_status::ready);
  auto outcome = fut.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "envoi interrompu");
  // Leaves time for a block that was sent after all to arrive. Without this wait the check below
  // could pass too early.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(a.chain->blocks.empty());
}

}  // namespace
}  // namespace corvane::testing
