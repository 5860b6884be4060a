#include "app/node_manager.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app_state.hpp"
#include "app/settings.hpp"
#include "tests/app/app_fixture.hpp"
#include "engine/node_access.hpp"
#include "tests/integration/node_process.hpp"
#include "tests/support/runtime.hpp"

namespace {
using namespace nimbo;
using app_testing::read_file;
using app_testing::write_file;
using corvane::testing::free_port;
namespace fs = std::filesystem;

// A wallet installation in a temporary folder: the program folder with the node program beside
// the wallet, the stand-in scheduler at <root>/System32/schtasks.exe, LOCALAPPDATA and TEMP.
class NodeManagerTest : public app_testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (auto d : {"bin", "System32", "local", "tmp", "scheduler"}) fs::create_directories(root_ / d);
    fs::copy_file(ZPHR_FAKE_SCHTASKS, root_ / "System32" / "schtasks.exe");
    fs::create_symlink(ZPHR_NODE_BIN, root_ / "bin" / "zephyrium-node");
    env_.vars = {{"SystemRoot", root_.string()}, {"LOCALAPPDATA", (root_ / "local").string()},
                 {"TEMP", (root_ / "tmp").string()}, {"USERNAME", "tester"}, {"USERDOMAIN", "PC"}};
    env_.exe = root_ / "bin" / "nimbo-wallet-pc";
    port_ = free_port();
    write_file(root_ / "scheduler" / "node.env",
               "ZEPHYRIUM_P2P_PORT=" + std::to_string(port_) +
                   "\nZEPHYRIUM_SEEDS=\nZEPHYRIUM_BOOTSTRAP_PEERS=\nZEPHYRIUM_MESH=0\nZEPHYRIUM_NOSTR=0\n"
                   "ZEPHYRIUM_DHT=0\nZEPHYRIUM_SERVER=1\n");
  }
  void TearDown() override {
    (void)run_node_task_verb(env_, "/End");
    TempDirTest::TearDown();
  }
  NodeManagerDeps deps() {
    NodeManagerDeps d;
    d.env = env_;
    d.port = port_;
    d.probe = [this](const std::string& addr) {
      NetStatus s = rt_.run(probe_node(addr));
      return LocalProbe{s.online, s.node_height, s.peers};
    };
    d.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    return d;
  }
  std::string calls() const { return read_file(root_ / "scheduler" / "calls.log"); }
  bool temp_is_empty() const { return fs::is_empty(root_ / "tmp"); }

  NodeEnv env_;
  std::uint16_t port_ = 0;
  corvane::testing::Runtime rt_;
};

TEST_F(NodeManagerTest, CreateQueryChangeThroughTheScheduler) {
  const fs::path program = node_exe_path(env_);
  EXPECT_EQ(query_node_task(env_, program), (TaskState{}));
  ASSERT_TRUE(create_node_task(env_, program, node_home_dir(env_)));
  EXPECT_TRUE(temp_is_empty());
  EXPECT_EQ(query_node_task(env_, program), (TaskState{true, true, true}));
  const std::string stored = platform::decode_command_output(read_file(root_ / "scheduler" / "task.xml"));
  EXPECT_NE(stored.find("<UserId>PC\\tester</UserId>"), std::string::npos);

  ASSERT_TRUE(set_node_task_enabled(env_, "/DISABLE"));
  EXPECT_EQ(query_node_task(env_, program), (TaskState{true, false, true}));
  ASSERT_TRUE(ensure_node_task(env_, program, node_home_dir(env_)));  // enables it again
  EXPECT_EQ(query_node_task(env_, program), (TaskState{true, true, true}));
  // A task of the same name that runs another program is replaced.
  EXPECT_FALSE(query_node_task(env_, root_ / "elsewhere" / "zephyrium-node").points_here);

  write_file(root_ / "scheduler" / "fail-Change", "ERREUR : accès refusé.\n");
  EXPECT_EQ(set_node_task_enabled(env_, "/ENABLE").error(),
            "Tâche « Zephyrium Wallet Node » (/ENABLE) : ERREUR : accès refusé.");
  env_.vars.erase("USERNAME");
  EXPECT_EQ(create_node_task(env_, program, node_home_dir(env_)).error(), "Utilisateur Windows inconnu (USERNAME).");
  env_.vars["SystemRoot"] = (root_ / "none").string();
  EXPECT_EQ(run_node_task_verb(env_, "/Run").error().rfind("Planificateur de tâches indisponible : ", 0), 0u);
}

TEST_F(NodeManagerTest, FailedCreateLeavesNoTemporaryFileAndOddPathsAreRefused) {
  write_file(root_ / "scheduler" / "fail-Create", "ERREUR : refus.");
  auto r = create_node_task(env_, node_exe_path(env_), node_home_dir(env_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Création de la tâche « Zephyrium Wallet Node » impossible : ERREUR : refus.");
  EXPECT_TRUE(temp_is_empty());
  fs::remove(root_ / "scheduler" / "fail-Create");

  for (std::string home : {"/x/100%/node", "/x/\"q\"/node"}) {
    auto refused = create_node_task(env_, node_exe_path(env_), home);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Chemin refusé"), std::string::npos);
  }
  EXPECT_EQ(calls().find("/Create /TN Zephyrium Wallet Node /XML"), calls().rfind("/Create"));  // only the first ran
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(NodeManagerTest, ConsentStartsTheRealNodeThenAnAnsweringNodeIsReused) {
  auto started = ensure_local_node(deps(), true);
  ASSERT_TRUE(started) << started.error() << read_file(node_err_log(env_));
  EXPECT_TRUE(started->online);
  EXPECT_FALSE(started->already_running);
  EXPECT_EQ(started->message, "Nœud démarré : hauteur #0, 0 pair(s).");
  EXPECT_TRUE(fs::is_directory(node_data_dir(env_)));
  EXPECT_NE(calls().find("/Run /TN Zephyrium Wallet Node"), std::string::npos);

  // Disabled meanwhile: the second call repairs the task but does not run it.
  ASSERT_TRUE(set_node_task_enabled(env_, "/DISABLE"));
  auto runs_in = [](const std::string& log) {
    std::size_t n = 0;
    for (auto at = log.find("/Run "); at != std::string::npos; at = log.find("/Run ", at + 1)) ++n;
    return n;
  };
  const std::size_t runs = runs_in(calls());
  auto again = ensure_local_node(deps(), true);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->already_running);
  EXPECT_EQ(again->message, "Un nœud Zephyrium répond déjà sur 127.0.0.1:" + std::to_string(port_) +
                                " : il est utilisé tel quel, aucun second nœud n'est lancé.");
  EXPECT_EQ(query_node_task(env_, node_exe_path(env_)), (TaskState{true, true, true}));
  EXPECT_EQ(runs_in(calls()), runs);
  EXPECT_EQ(serialize_node_start_result(*again).rfind("{\"online\":true,\"already_running\":true,\"height\":0,", 0), 0u);

  // The switch to a remote node disables and ends the task: the node goes away.
  ASSERT_TRUE(disable_node_task(env_, node_exe_path(env_)));
  EXPECT_FALSE(query_node_task(env_, node_exe_path(env_)).enabled);
  EXPECT_NE(calls().find("/End /TN Zephyrium Wallet Node"), std::string::npos);
  EXPECT_FALSE(rt_.run(probe_node(local_node_address(port_))).online);
}

TEST_F(NodeManagerTest, ASilentNodeTimesOutNamingItsLogAndAMissingProgramIsReported) {
  fs::remove(root_ / "bin" / "zephyrium-node");
  write_file(root_ / "bin" / "zephyrium-node", "#!/bin/sh\nexit 0\n");
  ::chmod((root_ / "bin" / "zephyrium-node").c_str(), 0755);
  auto d = deps();
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  int sleeps = 0;
  d.now = [clock] { return *clock; };
  d.sleep = [clock, &sleeps](std::chrono::milliseconds ms) { *clock += ms, ++sleeps; };
  d.probe = [](const std::string&) { return LocalProbe{}; };
  auto r = ensure_local_node(d, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Le nœud n'a pas répondu sur 127.0.0.1:" + std::to_string(port_) +
                           " après 90 s. Journal : " + path_text(node_err_log(env_)));
  EXPECT_EQ(sleeps, 90);

  auto quick = ensure_local_node(d, false);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->message, "Nœud en cours de démarrage.");

  fs::remove(root_ / "bin" / "zephyrium-node");
  fs::remove_all(node_home_dir(env_));
  auto missing = ensure_local_node(d, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Programme du nœud introuvable (" + path_text(node_exe_path(env_)) +
                                 "). Réinstallez Nimbo Wallet depuis le site officiel.");
  EXPECT_FALSE(fs::exists(node_home_dir(env_)));
}

// The timer wait of the start-up start, recorded instead of waited.
boost::asio::awaitable<void> record_wait(std::shared_ptr<std::atomic<long long>> waited, std::chrono::milliseconds d) {
  *waited += d.count();
  co_return;
}

TEST_F(NodeManagerTest, StartUpStartsTheNodeInLocalModeOnly) {
  for (const std::string mode : {"remote", "", "local"}) {
    SCOPED_TRACE(mode);
    auto waited = std::make_shared<std::atomic<long long>>(0);
    auto probes = std::make_shared<std::atomic<int>>(0);
    Settings settings = default_settings(root_ / "data");
    settings.node_mode = mode;
    auto state = std::make_shared<AppState>(root_ / "settings.json", corvane::BlockStore{}, settings,
                                            rt_.ioc().get_executor(), nullptr, nullptr,
                                            [waited](std::chrono::milliseconds d) { return record_wait(waited, d); });
    auto d = deps();
    d.probe = [probes, probe = d.probe](const std::string& addr) {
      ++*probes;
      return probe(addr);
    };
    autostart_local_node(*state, d);
    if (mode != "local") {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(*waited, 0);
      EXPECT_EQ(*probes, 0);
      EXPECT_EQ(calls(), "");
      continue;
    }
    // It returns at once; the node comes up in the background through the scheduled task.
    auto st = corvane::testing::status_until(port_, [](const auto&) { return true; }, std::chrono::seconds(60));
    ASSERT_TRUE(st) << calls() << read_file(node_err_log(env_));
    EXPECT_EQ(*waited, 2000);
    EXPECT_GE(*probes, 1);
    EXPECT_NE(calls().find("/Create /TN Zephyrium Wallet Node"), std::string::npos) << calls();
    EXPECT_NE(calls().find("/Run /TN Zephyrium Wallet Node"), std::string::npos) << calls();
  }
}

TEST(NodeMode, AddressMustFitTheModeAndTheGuardNamesIt) {
  EXPECT_EQ(check_node_for_mode("remote", "localhost:8001").error(), local_address_in_remote_text());
  EXPECT_NE(check_node_for_mode("local", "192.0.2.7:8001").error().find("(127.0.0.1:8001)"), std::string::npos);
  EXPECT_TRUE(check_node_for_mode("", "192.0.2.7:8001"));
  EXPECT_TRUE(check_node_for_mode("Local", "192.0.2.7:8001"));
  EXPECT_TRUE(require_local_node_for("local", "[::1]:8001", "l'envoi"));
  EXPECT_EQ(require_local_node_for("local", "192.0.2.7:8001", "le minage").error(),
            "Le nœud configuré (192.0.2.7:8001) n'est pas sur ce PC : le minage est désactivé. Remettez "
            "127.0.0.1:8001 dans Réglages.");
  EXPECT_EQ(require_local_node_for("remote", "node.example:8001", "l'envoi").error(),
            "Mode lecture seule (nœud distant node.example:8001) : l'envoi est désactivé. Pour l'activer, acceptez "
            "le nœud Zephyrium de ce PC dans Réglages.");
  EXPECT_EQ(require_local_node_for("Local", "127.0.0.1:8001", "la migration").error(),
            "Choisissez d'abord le nœud Zephyrium de ce PC (écran de démarrage) : la migration est impossible.");
}

}  // namespace
