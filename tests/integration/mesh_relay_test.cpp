// The mesh's TCP side against real node processes on 127.0.0.1: what the wallet publishes never
// goes out over TCP, what the mesh takes in from another transport reaches peers as their own
// messages, a peer that never reads holds up only its own send, and server mode's status line.
#include <gtest/gtest.h>


#include "node/common/settings.hpp"
#include "node/mesh/frames.hpp"
#include "node/mesh/mesh.hpp"
#include "node/mesh/mesh_launch.hpp"
#include "node/mesh/receive.hpp"
#include "node/mesh/tcp_transport.hpp"
#include "node/privacy/txid.hpp"
#include "tests/integration/node_process.hpp"
#include "tests/mesh/mesh_fixture.hpp"
#include "tests/support/chain_builder.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

class MeshRelay : public ::testing::Test {
 protected:
  void SetUp() override { work_ = fresh_dir("mesh-relay"); }
  void TearDown() override { std::filesystem::remove_all(work_); }
  // Nothing here may reach past 127.0.0.1.
  std::map<std::string, std::string> env(std::uint16_t port, std::map<std::string, std::string> extra = {}) {
    return loopback_node_env(work_ / ("data" + std::to_string(port)), port, extra);
  }
  // Makes the library in this process send to exactly these peers.
  void seeds(std::vector<std::string> targets) {
    auto s = std::make_shared<NodeSettings>();
    s->seeds = std::move(targets);
    s->seeds_given = true;
    s->dht = false;  // the mesh launched in this process reaches no public DHT
    previous_ = install_node_settings(s);
  }
  ~MeshRelay() override {
    if (previous_) install_node_settings(previous_);
  }
  static bool output_has(const NodeProcess& node, const std::string& text, std::chrono::milliseconds patience = 10s) {
    return eventually([&] { return node.out().find(text) != std::string::npos; }, patience);
  }
  std::filesystem::path work_;
  std::shared_ptr<const NodeSettings> previous_;
};

TEST_F(MeshRelay, ItemsFromAnotherTransportReachARealPeerAndLocalOnesNever) {
  const auto port = free_port();
  NodeProcess peer({}, env(port, {{"ZEPHYRIUM_MESH", "0"}}), work_);
  ASSERT_TRUE(status_until(port, [](auto&) { return true; })) << peer.err();
  seeds({"127.0.0.1:" + std::to_string(port)});

  Runtime rt;
  auto chain = std::make_shared<MemoryChain>();
  auto ctx = build_node_context(free_port(), chain, std::make_shared<SharedPeerBook>());
  launch_mesh(ctx, false, rt.ioc().get_executor());
  MeshState* mesh = running_mesh();
  ASSERT_TRUE(mesh);
  auto nostr = std::make_shared<RecordingTransport>("nostr", std::pair{2.0, 10.0});
  register_transport(*mesh, nostr);

  // The wallet's own transaction: over the other transport only.
  mesh_publish_tx(mesh_tx("wallet-own"), "local");
  ASSERT_TRUE(eventually([&] { return nostr->keys() == std::vector<std::string>{"tx:wallet-own"}; }));

  // Received over "nostr": a valid block first (the peer takes it), then a transaction and a
  // confidential one, which the peer refuses as invalid once they arrive as its own messages.
  ChainBuilder blocks(4);
  blocks.extend_to(1);
  ConfTx conf;
  auto events = mesh_event_sender(*mesh);
  for (const MeshPayload& p : {MeshPayload{blocks.blocks[0]}, MeshPayload{mesh_tx("from-relay")}, MeshPayload{conf}}) {
    auto frames = split_into_frames(p);
    ASSERT_TRUE(frames);
    for (const auto& frame : frames.value()) ASSERT_TRUE(events->try_send(MeshEvent{frame, "nostr"}));
  }
  auto st = status_until(port, [](const messages::Status& s) { return s.blocks == 1; });
  ASSERT_TRUE(st && st->blocks == 1) << peer.out();
  EXPECT_TRUE(output_has(peer, "tx from-relay rejetee")) << peer.out();
  EXPECT_TRUE(output_has(peer, "conf tx " + conf_txid(conf).substr(0, 16) + " rejetee")) << peer.out();
  // Three through TCP, and the wallet's own through the other transport.
  EXPECT_TRUE(eventually([&] { return mesh->counters.sent.load() == 4; })) << mesh_stats_line_of(*mesh);
  EXPECT_EQ(mesh->counters.tx_accepted.load(), 2u);
  EXPECT_EQ(mesh->counters.blocks_accepted.load(), 1u);
  // Never back through the transport they came by; the wallet's transaction never reached the peer.
  EXPECT_EQ(nostr->keys(), std::vector<std::string>{"tx:wallet-own"});
  EXPECT_EQ(peer.out().find("wallet-own"), std::string::npos) << peer.out();
}

// A peer that accepts connections and never reads, with a receive buffer too small for a large block.
struct SilentPeer {
  RawListener listener{16, 4096};
  std::uint16_t port = listener.port();
  std::vector<int> accepted;
  std::thread acceptor{[this] {
    for (;;) {
      int fd = ::accept(listener.fd, nullptr, nullptr);
      if (fd < 0) return;
      accepted.push_back(fd);
    }
  }};
  ~SilentPeer() {
    ::shutdown(listener.fd, SHUT_RDWR);
    acceptor.join();
    for (int fd : accepted) ::close(fd);
  }
};

TEST_F(MeshRelay, APeerThatNeverReadsDelaysOnlyItsOwnSend) {
  const auto port = free_port();
  NodeProcess peer({}, env(port, {{"ZEPHYRIUM_MESH", "0"}}), work_);
  ASSERT_TRUE(status_until(port, [](auto&) { return true; })) << peer.err();
  SilentPeer silent;
  seeds({"127.0.0.1:" + std::to_string(silent.port), "127.0.0.1:" + std::to_string(port)});

  Runtime rt;
  auto state = kept_mesh_state(rt, std::make_shared<MemoryChain>());
  register_transport(*state, std::make_shared<TcpTransport>(state->context));
  spawn_mesh_workers(state);

  ::testing::internal::CaptureStdout();
  MinedBlock big = mesh_block(1, std::string(64, 'b'), "0");
  big.data.assign(9'000'000, 'x');
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(mesh_publish(*state, MeshPayload{big}, {"nostr"}));
  std::this_thread::sleep_for(500ms);
  // The block's send is stuck writing to the silent peer; a later item goes through both targets.
  ASSERT_TRUE(mesh_publish(*state, MeshPayload{mesh_tx("meanwhile")}, {"nostr"}));
  // Well before the block's 20 s deadline, with room for a loaded machine.
  EXPECT_TRUE(output_has(peer, "tx meanwhile rejetee", 10s)) << peer.out();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(state->counters.sent.load(), 1u);
  EXPECT_EQ(state->counters.send_errors.load(), 0u);

  ASSERT_TRUE(eventually([&] { return state->counters.send_errors.load() == 1; }, 35s));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 19s);
  EXPECT_LE(took, 30s);
  std::this_thread::sleep_for(300ms);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[mesh] timeout envoi block via tcp\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[mesh] tx tx:meanwhile -> tcp\n"), std::string::npos) << out;
  // The target after the silent one was never tried for the block.
  EXPECT_EQ(peer.out().find("bbbbbbbbbbbbbbbb"), std::string::npos) << peer.out();
  EXPECT_EQ(state->counters.sent.load(), 1u);
}

TEST_F(MeshRelay, ServerModePrintsTheStatusLineEachMinuteAndNothingWhenOff) {
  const auto on_port = free_port(), off_port = free_port();
  NodeProcess on({}, env(on_port), work_);
  NodeProcess off({}, env(off_port, {{"ZEPHYRIUM_MESH", " Off "}}), work_);
  ASSERT_TRUE(status_until(on_port, [](auto&) { return true; })) << on.err();
  // An inbound transaction is published with the origin "tcp": with TCP the only transport, it
  // goes nowhere and the counters stay still.
  ask_node(on_port, NodeMessage{NodeMessage::NewTx{mesh_tx("inbound")}}, 5s, false);
  ASSERT_TRUE(output_has(on, "[1 min] Height: #0", 80s)) << on.out();
  const std::string line =
      "[mesh] transports [\"tcp\"] | envoyes 0 (erreurs 0) | recus 0 | TX acceptees 0 | blocs 0 | balises 0 | "
      "doublons 0 | rejetes 0 | limites 0\n";
  EXPECT_TRUE(output_has(on, "[1 min] Height: #0 | Supply: 0 ZPHR\n" + line, 2s)) << on.out();
  ASSERT_TRUE(output_has(off, "[1 min] Height: #0", 10s)) << off.out();
  EXPECT_NE(off.out().find("[mesh] NimboMesh desactive (ZEPHYRIUM_MESH=0)\n"), std::string::npos) << off.out();
  EXPECT_EQ(off.out().find("[mesh] transports"), std::string::npos) << off.out();
}

}  // namespace
}  // namespace corvane::testing
