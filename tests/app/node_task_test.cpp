/*
 * Checks how the task's paths, port and definition are worked out from a set of variables and the
 * wallet's own path, without starting anything. The variables live in a NodeEnv that the first
 * test changes step by step, so each check there depends on the changes above it. The second test
 * starts from an empty one and so sees the default values.
 */
#include "app/node_task.hpp"

#include <gtest/gtest.h>

namespace {
using namespace nimbo;
namespace fs = std::filesystem;

TEST(NodeTask, PathsFromTheEnvironmentWithTheirFallBacks) {
  NodeEnv env;
  // LOCALAPPDATA wins over HOME for the node's folder, while the autostart folder does not look at
  // it.
  env.vars = {{"LOCALAPPDATA", "/u/local"}, {"HOME", "/u"}, {"TEMP", "/t"}};
  EXPECT_EQ(node_home_dir(env), fs::path("/u/local/Zephyrium/node"));
  EXPECT_EQ(node_data_dir(env), fs::path("/u/local/Zephyrium/node/data"));
  EXPECT_EQ(node_err_log(env), fs::path("/u/local/Zephyrium/node/node.err.log"));
  EXPECT_EQ(autostart_dir(env), fs::path("/u/.config/autostart"));
  env.vars["XDG_CONFIG_HOME"] = "relative/config";  // only an absolute one counts
  EXPECT_EQ(autostart_dir(env), fs::path("/u/.config/autostart"));
  env.vars["XDG_CONFIG_HOME"] = "/c";
  EXPECT_EQ(autostart_dir(env), fs::path("/c/autostart"));
  env.vars.erase("LOCALAPPDATA");
  EXPECT_EQ(node_home_dir(env), fs::path("/u/.local/share/Zephyrium/node"));
  // With HOME gone as well, TEMP takes its place as the base of the same subfolders.
  env.vars.erase("HOME");
  EXPECT_EQ(node_home_dir(env), fs::path("/t/.local/share/Zephyrium/node"));
  // The byte FF never occurs in valid UTF-8.
  env.vars["LOCALAPPDATA"] = "bad\xff";  // not valid Unicode: counts as unset
  EXPECT_EQ(node_home_dir(env), fs::path("/t/.local/share/Zephyrium/node"));

  // Programs come from the wallet's own folder only, never from the current one.
  EXPECT_EQ(node_exe_path(env), fs::path());
  // A bare program name has no folder of its own; an empty path is returned rather than one
  // relative to the current folder.
  env.exe = "nimbo-wallet-pc";
  EXPECT_EQ(node_supervisor_path(env), fs::path());
  env.exe = "/opt/nimbo/nimbo-wallet-pc";
  EXPECT_EQ(node_exe_path(env), fs::path("/opt/nimbo/zephyrium-node"));
  EXPECT_EQ(node_supervisor_path(env), fs::path("/opt/nimbo/nimbo-node-supervisor"));

  EXPECT_EQ(local_node_address(), "127.0.0.1:8001");
  EXPECT_EQ(local_node_port(env), 8001);
  // Below the range, one above the highest port 65535, trailing text, and empty: each falls back
  // to 8001 instead of failing.
  for (const char* bad : {"0", "65536", "80x", ""}) {
    env.vars["NIMBO_TEST_LOCAL_NODE_PORT"] = bad;
    EXPECT_EQ(local_node_port(env), 8001) << bad;
  }
  env.vars["NIMBO_TEST_LOCAL_NODE_PORT"] = "12001";
  EXPECT_EQ(local_node_port(env), 12001);
  EXPECT_EQ(NODE_TASK_DESCRIPTION.size(), 336u);
}

TEST(NodeTask, DefinitionRunsTheNodeWithItsFiveSettings) {
  NodeEnv env;
  const fs::path home = "/h/.local/share/Zephyrium/node";
  const auto t = node_task_definition(env, "/opt/nimbo/zephyrium-node", home, 8001);
  EXPECT_EQ(t.name, "Zephyrium Wallet Node");
  EXPECT_EQ(t.program, fs::path("/opt/nimbo/zephyrium-node"));
  EXPECT_EQ(t.args, std::vector<std::string>{"node"});
  // Compared as a list, so the order of the variables counts as well as their values.
  const std::vector<std::pair<std::string, std::string>> vars = {{"ZEPHYRIUM_DHT_ANNOUNCE", "0"},
                                                                 {"ZEPHYRIUM_NO_UPNP", "1"},
                                                                 {"ZEPHYRIUM_BIND", "127.0.0.1"},
                                                                 {"ZEPHYRIUM_WEB", "0"},
                                                                 {"ZEPHYRIUM_DATA_DIR", home.native() + "/data"}};
  EXPECT_EQ(t.environment, vars);
  EXPECT_EQ(t.working_dir, home);
  EXPECT_EQ(t.out_log, home / "node.out.log");
  EXPECT_EQ(t.err_log, home / "node.err.log");
  EXPECT_EQ(t.guard_port, 8001);
  EXPECT_EQ(t.start_delay_seconds, 30u);
  // The same limit as in the test that kills the node: three restarts, then the supervisor gives
  // up.
  EXPECT_EQ(t.restart_count, 3u);
  // The default, since this environment does not set NIMBO_TEST_NODE_RESTART_SECS.
  EXPECT_EQ(t.restart_interval_seconds, 60u);
}

}  // namespace
