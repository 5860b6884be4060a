// scripts/run-node: the environment it gives the node program is enough to start a node that
// answers on 127.0.0.1 without reaching any other address.
#include <gtest/gtest.h>

#include "tests/integration/node_process.hpp"

namespace corvane::testing {
namespace {

std::filesystem::path repo_root() { return std::filesystem::path(ZPHR_GOLDEN_DIR).parent_path().parent_path(); }

TEST(RunNodeScript, StartsANodeThatAnswersStatusOnLoopback) {
  auto work = fresh_dir("run-node");
  const auto port = free_port();
  const auto web_port = free_port();
  // Only what a test must move: the ports and the data directory. Everything else is the script's.
  std::map<std::string, std::string> env = {{"ZPHR_NODE_BIN", ZPHR_NODE_BIN},
                                            {"ZEPHYRIUM_P2P_PORT", std::to_string(port)},
                                            {"ZEPHYRIUM_WEB_PORT", std::to_string(web_port)},
                                            {"ZEPHYRIUM_DATA_DIR", (work / "data").string()}};
  {
    NodeProcess node({}, env, work, (repo_root() / "scripts" / "run-node").string());
    auto m = ask_node(port, NodeMessage{NodeMessage::GetStatus{}});
    auto* status = m ? std::get_if<NodeMessage::Status>(&m->value) : nullptr;
    ASSERT_TRUE(status) << node.out() << node.err();
    EXPECT_EQ(status->port, port);
    EXPECT_EQ(status->blocks, 0u);
    EXPECT_NE(node.out().find("ZEPHYRIUM NODE - SERVER MODE"), std::string::npos) << node.out();
    EXPECT_NE(node.out().find("zephyrium-node: peer protocol on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << node.out();
    node.kill_now();
    // Its only seed is itself: every address it learnt is a loopback one.
    auto peers = read_file(work / "data" / "peers.json");
    for (std::size_t at = peers.find("\"addr\""); at != std::string::npos; at = peers.find("\"addr\"", at + 1))
      EXPECT_EQ(peers.compare(peers.find('"', at + 6) + 1, 10, "127.0.0.1:"), 0) << peers;
  }
  std::filesystem::remove_all(work);
}

}  // namespace
}  // namespace corvane::testing
