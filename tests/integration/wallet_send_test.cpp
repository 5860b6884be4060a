// The terminal wallet against real nodes of ours on 127.0.0.1: a block mined from the menu raises
// both nodes' tips by one, and a send from the menu reaches both nodes' pools through the relay;
// the activity log holds the lines of both.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "node/common/settings.hpp"
#include "node/keys/address.hpp"
#include "node/program/wallet_menu.hpp"
#include "node/wallet/activity_log.hpp"
#include "tests/integration/node_process.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/test_wallet.hpp"

namespace corvane::testing {
namespace {

// Two node processes are started, then the wallet menu runs inside the test on scripted input, and
// the nodes are watched only through their network answers. The order matters: the mining session
// earns the reward that the send session spends, and both work on one shared store. The
// transaction id is cut out of the menu's own output and then searched for in each node's pool and
// in the log. Relaying takes time, so the pool is asked up to 200 times with 50 ms pauses before
// it counts as a miss, and a failed request is just another try.
bool pool_holds(std::uint16_t port, const std::string& tx_id) {
  for (int i = 0; i < 200; ++i) {
    auto m = ask_node(port, NodeMessage{NodeMessage::GetMempool{100}}, std::chrono::seconds(5));
    if (m)
      if (auto* s = std::get_if<NodeMessage::MempoolSnapshot>(&m->value))
        for (const auto& tx : s->txs)
          if (tx.tx_id == tx_id) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(WalletAgainstNodes, MinedBlockAndSendReachBothNodes) {
  const auto work = fresh_dir("wallet-send");
  const std::array<std::uint16_t, 2> ports{free_port(), free_port()};
  std::vector<std::unique_ptr<NodeProcess>> nodes;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const auto dir = work / ("node" + std::to_string(i));
    std::filesystem::create_directories(dir);
    nodes.push_back(std::make_unique<NodeProcess>(
        std::vector<std::string>{},
        std::map<std::string, std::string>{{"ZEPHYRIUM_SERVER", "1"},
                                           {"ZEPHYRIUM_DATA_DIR", dir.string()},
                                           {"ZEPHYRIUM_P2P_PORT", std::to_string(ports[i])},
                                           {"ZEPHYRIUM_NO_NODE", "1"},
                                           {"ZEPHYRIUM_SEEDS", "127.0.0.1:1"},
                                           {"ZEPHYRIUM_WEB", "0"},
                                           {"ZEPHYRIUM_NO_UPNP", "1"},
                                           {"ZEPHYRIUM_MESH", "0"},
                                           {"ZEPHYRIUM_NOSTR", "0"},
                                           {"ZEPHYRIUM_DHT", "0"}},
        work));
  }
  // Any status answer will do here: it shows that the node is listening. Without this wait the
  // wallet could broadcast to a port nobody serves yet.
  for (auto p : ports) ASSERT_TRUE(status_until(p, [](const messages::Status&) { return true; }));

  // The wallet: its own data directory, its broadcast targets the two nodes, its log in its folder.
  const auto wallet_dir = work / "wallet";
  std::filesystem::create_directories(wallet_dir);
  auto settings = std::make_shared<NodeSettings>();
  settings->data_dir = wallet_dir;
  settings->seeds = {"127.0.0.1:" + std::to_string(ports[0]), "127.0.0.1:" + std::to_string(ports[1])};
  settings->seeds_given = true;
  auto previous = install_node_settings(settings);
  const auto old_cwd = std::filesystem::current_path();
  // The log is opened further down by its bare name, so the working directory must be the wallet's
  // folder before logging starts and until the log has been read.
  std::filesystem::current_path(wallet_dir);
  activity_log_init(false);
  Runtime rt(2);

  const Wallet a = wallet_from_secret("wallet send test A");
  const std::string b = address_encode(keys_from_secret_text("wallet send test B").spend_public, false);
  BlockStore store{std::make_shared<SharedChain>(), std::make_shared<StateCache>()};
  // Each call is a new menu run with its own streams, but wallet, store and runtime are shared, so
  // a later script sees the blocks of an earlier one.
  auto session = [&](const std::string& script) {
    std::istringstream in(script);
    std::ostringstream out;
    WalletMenuOptions o;
    o.in = &in;
    o.out = &out;
    o.runtime = rt.ioc().get_executor();
    run_wallet_menu(a, store, std::move(o));
    return out.str();
  };

  const std::string mined = session("e\n");
  EXPECT_NE(mined.find("🌐 Bloc diffusé au réseau P2P"), std::string::npos) << mined;
  for (auto p : ports) {
    auto s = status_until(p, [](const messages::Status& st) { return st.blocks >= 1; });
    ASSERT_TRUE(s);
    // The wait accepts one block or more; this line then demands exactly one, so a block counted
    // twice would fail.
    EXPECT_EQ(s->blocks, 1u);
  }

  const std::string sent = session("3\n" + b + "\n10\n\n");
  const auto at = sent.find("   TX ID        : ");
  ASSERT_NE(at, std::string::npos) << sent;
  // The label is 18 bytes long, so the id starts at `at + 18` and runs to the end of that line.
  const std::string tx_id = sent.substr(at + 18, sent.find('\n', at) - at - 18);
  EXPECT_NE(sent.find("✅ TX broadcastée — origine intraçable !"), std::string::npos);
  // One reward of 65, less the 10 sent and the fee of 2, leaves 53.
  EXPECT_NE(sent.find("   Solde dispo  : 53 ZPHR"), std::string::npos);
  for (auto p : ports) EXPECT_TRUE(pool_holds(p, tx_id)) << "port " << p;

  std::ifstream log("zephyrium.log");
  std::vector<std::string> lines;
  // The first 26 bytes stand before the tag and are cut off so that lines compare by their text. A
  // shorter line is kept whole and shows up as a mismatch.
  for (std::string l; std::getline(log, l);) lines.push_back(l.size() > 26 ? l.substr(26) : l);
  const std::vector<std::string> expected = {
      "[MINE] Récompense 65 ZPHR",
      "[TX] Broadcast TX " + tx_id.substr(0, 16) + " - 2 ZPHR fee - " + a.address.substr(0, 16) + " -> " +
          b.substr(0, 16),
      "[TX] Envoyé 10 ZPHR → " + b.substr(0, 16) + " | TX: " + tx_id,
  };
  // Whole vectors are compared, so an extra line, a lost one or a changed order fails too.
  EXPECT_EQ(lines, expected);

  // The working directory is left before its tree is removed, and the node objects are destroyed
  // before the data directories they were given.
  std::filesystem::current_path(old_cwd);
  install_node_settings(std::move(previous));
  nodes.clear();
  std::filesystem::remove_all(work);
}

}  // namespace
}  // namespace corvane::testing
