/*
 * Starts a node inside the test process and checks how it chooses its port, what it reports and
 * that it answers over TCP. The candidate list is tested alone first. The fixture then supplies an
 * empty chain store and a runtime, and the node is started on a port that is already held, or on
 * an address that cannot be bound.
 */
#include <utility>

#include <gtest/gtest.h>

#include "node/p2p/embedded_node.hpp"
#include "tests/p2p/sync_harness.hpp"

namespace corvane {
namespace {

using testing::Runtime;

TEST(EmbeddedNodePorts, FallBackOverTheNextNinePortsThenAnyPort) {
  using Ports = std::vector<std::uint16_t>;
  // The wanted port, the nine after it, then 0, which lets the system choose. Near the top the
  // list stops at 65535 instead of wrapping round.
  EXPECT_EQ(embedded_port_candidates(8001), (Ports{8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009, 8010, 0}));
  EXPECT_EQ(embedded_port_candidates(65530), (Ports{65530, 65531, 65532, 65533, 65534, 65535, 0}));
  // Port 0 already means any port, so it is listed once.
  EXPECT_EQ(embedded_port_candidates(0), (Ports{0}));
}

class EmbeddedNodeTest : public testing::DataDirTest {
 protected:
  EmbeddedNodeOptions local(std::uint16_t port) {
    EmbeddedNodeOptions o;
    o.bind = "127.0.0.1";
    o.port = port;
    return o;
  }
  // Members are destroyed in reverse order, so the runtime goes before the store.
  BlockStore store{std::make_shared<SharedChain>(), std::make_shared<StateCache>()};
  Runtime rt;
};

TEST_F(EmbeddedNodeTest, BusyPortMovesToTheNextAndTheNodeAnswers) {
  // Port 0 makes the system pick a free port, and the open acceptor keeps it taken for the whole
  // test.
  tcp::acceptor busy(rt.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t taken = busy.local_endpoint().port();
  ::testing::internal::CaptureStdout();
  auto started = start_embedded_node(store, local(taken), rt.ioc().get_executor());
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started) << started.error();
  const std::uint16_t port = started->context.listen_port;
  // Not compared with taken + 1, since another program may hold that port as well.
  EXPECT_NE(port, taken);
  // Compares the first line alone, newline included; the listening line is searched for separately
  // because other output may surround it.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "[p2p] port " + std::to_string(taken) + " occupe : noeud embarque sur le port " + std::to_string(port) + "\n");
  EXPECT_NE(out.find("[p2p] noeud embarque a l'ecoute sur 127.0.0.1:" + std::to_string(port) + " (id " +
                     started->context.node_id + ")\n"),
            std::string::npos)
      << out;
  auto snap = node_status_snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->listen_port, port);
  EXPECT_EQ(snap->bind, "127.0.0.1");

  testing::Client client("127.0.0.1:" + std::to_string(port));
  client.send(NodeMessage{NodeMessage::Ping{}});
  auto answer = client.receive();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<NodeMessage::Pong>(answer->value));
  // The peer manager's first pass ends with the status file; the node then only waits.
  EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(path("node_status.json")); }));
}

TEST_F(EmbeddedNodeTest, NoBindableAddressIsAnError) {
  // Port 0 leaves a single candidate, so the error names port 0. The system's own text after it
  // varies and is not compared.
  EmbeddedNodeOptions o = local(0);
  o.bind = "192.0.2.1";  // a documentation address no host owns
  auto started = start_embedded_node(store, o, rt.ioc().get_executor());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().rfind("aucun port P2P disponible (192.0.2.1:0: ", 0), 0u) << started.error();
}

}  // namespace
}  // namespace corvane
