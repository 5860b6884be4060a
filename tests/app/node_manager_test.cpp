/*
 * Starts, reuses, restarts and stops a real node process through the session task, and checks the
 * texts and task states reported on the way. The fixture lays out an installation in a temporary
 * folder and passes its paths, port, probe and sleep to the manager through NodeManagerDeps. Tests
 * that would have to wait for a time limit replace the clock, and sometimes the probe, so that no
 * real time passes. The last test needs no node: it checks which addresses and actions each mode
 * allows.
 */
#include "app/node_manager.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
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

// A wallet installation in a temporary folder: the program folder with the node program and the
// task's supervisor beside the wallet, LOCALAPPDATA, the session's autostart folder and TEMP. The
// supervisor hands this process's environment to the node, so the node's loopback settings are
// set here.
class NodeManagerTest : public app_testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (auto d : {"bin", "local", "tmp", "config"}) fs::create_directories(root_ / d);
    // The links carry the names the manager looks for beside the wallet, while the programs
    // themselves stay in the build folder.
    fs::create_symlink(ZPHR_NODE_SUPERVISOR_BIN, root_ / "bin" / "nimbo-node-supervisor");
    fs::create_symlink(ZPHR_NODE_BIN, root_ / "bin" / "zephyrium-node");
    env_.vars = {{"LOCALAPPDATA", (root_ / "local").string()}, {"TEMP", (root_ / "tmp").string()},
                 {"XDG_CONFIG_HOME", (root_ / "config").string()}, {"NIMBO_TEST_NODE_RESTART_SECS", "1"}};
    // No file of this name is created: the path only tells in which folder the other two programs
    // are.
    env_.exe = root_ / "bin" / "nimbo-wallet-pc";
    port_ = free_port();
    for (const auto& [k, v] : corvane::testing::loopback_node_env(root_ / "unused", port_)) {
      // These two are left out because the task's definition sets its own values for them; the
      // data then goes under the node's home folder.
      if (k != "ZEPHYRIUM_DATA_DIR" && k != "ZEPHYRIUM_WEB") ::setenv(k.c_str(), v.c_str(), 1);
    }
    ::setenv("ZEPHYRIUM_MESH", "0", 1);
  }
  void TearDown() override {
    (void)end_node_task(env_);
    // The task is ended first, so that no supervisor or node is still at work in the folder when
    // the base class cleans up.
    TempDirTest::TearDown();
  }
  // Real probe and real sleep by default, with now left as NodeManagerDeps sets it. The probe
  // captures this fixture and runs on rt_, so the result must not be used after the test has
  // ended.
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
  TaskState task() {
    auto t = query_node_task(env_, node_exe_path(env_), port_);
    EXPECT_TRUE(t) << t.error();
    // A failed query has already been recorded as a test failure; the all-false state lets the
    // caller's comparison go on.
    return t ? *t : TaskState{};
  }
  bool online() { return rt_.run(probe_node(local_node_address(port_))).online; }
  std::optional<pid_t> node_pid() { return app_testing::supervised_node_pid(node_home_dir(env_)); }

  NodeEnv env_;
  std::uint16_t port_ = 0;
  corvane::testing::Runtime rt_;
};

TEST_F(NodeManagerTest, ConsentStartsTheRealNodeThenAnAnsweringNodeIsReusedAndReadOnlyStopsIt) {
  EXPECT_EQ(task(), (TaskState{}));
  // With true the call waits until the node answers; with false it returns while the node is still
  // starting.
  auto started = ensure_local_node(deps(), true);
  ASSERT_TRUE(started) << started.error() << read_file(node_err_log(env_));
  EXPECT_TRUE(started->online);
  EXPECT_FALSE(started->already_running);
  EXPECT_EQ(started->message, "Nœud démarré : hauteur #0, 0 pair(s).");
  EXPECT_TRUE(fs::is_directory(node_data_dir(env_)));
  // The fields are exists, enabled, points_here and running, in this order.
  EXPECT_EQ(task(), (TaskState{true, true, true, true}));
  // Another installation's program is not this task.
  EXPECT_FALSE(query_node_task(env_, root_ / "elsewhere" / "zephyrium-node", port_)->points_here);

  // Disabled meanwhile: the second call enables it again but starts no second node.
  ASSERT_TRUE(set_node_task_enabled(env_, false));
  // Read after the task was disabled: disabling alone does not end the node that is running.
  const auto first_node = node_pid();
  ASSERT_TRUE(first_node);
  auto again = ensure_local_node(deps(), true);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->already_running);
  EXPECT_EQ(again->message, "Un nœud Zephyrium répond déjà sur 127.0.0.1:" + std::to_string(port_) +
                                " : il est utilisé tel quel, aucun second nœud n'est lancé.");
  EXPECT_EQ(task(), (TaskState{true, true, true, true}));
  // The same process id proves that the node was reused and not replaced by a new one.
  EXPECT_EQ(node_pid(), first_node);
  EXPECT_EQ(serialize_node_start_result(*again).rfind("{\"online\":true,\"already_running\":true,\"height\":0,", 0), 0u);

  // Read-only: the task is switched off and ended, and the node is gone when that is reported.
  ASSERT_TRUE(disable_node_task(deps()));
  // Read-only keeps the task's entry, still pointing to this installation, but it is neither
  // enabled nor running.
  EXPECT_EQ(task(), (TaskState{true, false, true, false}));
  EXPECT_FALSE(online());

  // A node this task did not start keeps answering: that is said, not reported as done.
  corvane::testing::NodeProcess outside({}, corvane::testing::loopback_node_env(root_ / "outside", port_), root_);
  // Without this wait the port could still be silent, and disable_node_task would succeed for the
  // wrong reason.
  ASSERT_TRUE(corvane::testing::status_until(port_, [](const auto&) { return true; }, std::chrono::seconds(30)));
  auto d = deps();
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  d.now = [clock] { return *clock; };
  // Each sleep only moves the clock forward by the time asked for, so the wait for the node to
  // stop runs out at once. The clock is shared by pointer because both functions are copied along
  // with the deps.
  d.sleep = [clock](std::chrono::milliseconds ms) { *clock += ms; };
  auto refused = disable_node_task(d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Le nœud de ce PC répond encore sur 127.0.0.1:" + std::to_string(port_) +
                                 " : il n'a pas pu être arrêté. Arrêtez-le (programme zephyrium-node), puis réessayez.");
}

TEST_F(NodeManagerTest, AKilledNodeIsRestartedAtMostThreeTimes) {
  auto started = ensure_local_node(deps(), true);
  ASSERT_TRUE(started) << started.error() << read_file(node_err_log(env_));
  // Kills 1 to 3 are each followed by a restart; kill 4 leaves the loop without waiting for one.
  for (int kill = 1; kill <= 4; ++kill) {
    SCOPED_TRACE(kill);
    auto pid = node_pid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    if (kill == 4) break;
    ASSERT_TRUE(corvane::testing::status_until(port_, [](const auto&) { return true; }, std::chrono::seconds(30)))
        << read_file(node_err_log(env_));
    // An answer on the port is not enough: a new process id shows that the killed node was
    // replaced.
    EXPECT_NE(node_pid(), pid);
  }
  // The fourth failure is one more than the task allows: the supervisor gives up.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (task().running && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(task().running);
  // Longer than the one-second restart interval of this fixture, so a restart that was still
  // pending would show up in the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(online());
  // Giving up ends the supervisor but does not switch the task off.
  EXPECT_TRUE(task().enabled);
}

TEST_F(NodeManagerTest, TaskFailuresAreReportedWithTheirCause) {
  fs::remove(root_ / "bin" / "nimbo-node-supervisor");
  auto no_supervisor = ensure_local_node(deps(), true);
  ASSERT_FALSE(no_supervisor);
  EXPECT_EQ(no_supervisor.error(), "Planificateur de tâches indisponible : " +
                                       path_text(root_ / "bin" / "nimbo-node-supervisor") + " introuvable");
  // Put back, so that the next failure can only come from the autostart folder.
  fs::create_symlink(ZPHR_NODE_SUPERVISOR_BIN, root_ / "bin" / "nimbo-node-supervisor");
  fs::remove_all(root_ / "config");
  // A plain file stands where the folder is needed, so the task's entry cannot be created below
  // it.
  write_file(root_ / "config", "not a folder");
  auto no_entry = ensure_local_node(deps(), true);
  ASSERT_FALSE(no_entry);
  EXPECT_EQ(no_entry.error().rfind("Création de la tâche « Zephyrium Wallet Node » impossible : ", 0), 0u)
      << no_entry.error();
  EXPECT_FALSE(online());
}

TEST_F(NodeManagerTest, ASilentNodeTimesOutNamingItsLogAndAMissingProgramIsReported) {
  // The link has to go before the write: writing through it would overwrite the real node program.
  fs::remove(root_ / "bin" / "zephyrium-node");
  write_file(root_ / "bin" / "zephyrium-node", "#!/bin/sh\nexit 0\n");
  ::chmod((root_ / "bin" / "zephyrium-node").c_str(), 0755);
  auto d = deps();
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  int sleeps = 0;
  d.now = [clock] { return *clock; };
  // Counts the sleeps as well as moving the clock, so the length of one step can be checked below.
  d.sleep = [clock, &sleeps](std::chrono::milliseconds ms) { *clock += ms, ++sleeps; };
  // Never online, whatever the port does, so the wait can end only at its time limit.
  d.probe = [](const std::string&) { return LocalProbe{}; };
  auto r = ensure_local_node(d, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Le nœud n'a pas répondu sur 127.0.0.1:" + std::to_string(port_) +
                           " après 90 s. Journal : " + path_text(node_err_log(env_)));
  // 90 sleeps over the 90 s of the message: one probe interval is one second.
  EXPECT_EQ(sleeps, 90);

  // Without waiting, the same silent node is no error; the message says only that it is starting.
  auto quick = ensure_local_node(d, false);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->message, "Nœud en cours de démarrage.");

  fs::remove(root_ / "bin" / "zephyrium-node");
  (void)end_node_task(env_);
  // Removed so that the last check means something: a missing program is reported before the home
  // folder is created again.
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
  // Finishes without suspending, so the start-up goes straight on and the test reads the requested
  // time from the counter.
  co_return;
}

TEST_F(NodeManagerTest, StartUpStartsTheNodeInLocalModeOnly) {
  // "local" comes last because it creates the task, which the other two modes expect to be absent.
  for (const std::string mode : {"remote", "", "local"}) {
    SCOPED_TRACE(mode);
    // The counters are shared by pointer because the background start may still use them when this
    // pass of the loop is over.
    auto waited = std::make_shared<std::atomic<long long>>(0);
    auto probes = std::make_shared<std::atomic<int>>(0);
    Settings settings = default_settings(root_ / "data");
    settings.node_mode = mode;
    auto state = std::make_shared<AppState>(root_ / "settings.json", corvane::BlockStore{}, settings,
                                            rt_.ioc().get_executor(), nullptr, nullptr,
                                            [waited](std::chrono::milliseconds d) { return record_wait(waited, d); });
    auto d = deps();
    // The capture copies the real probe before the assignment replaces it, so the wrapper counts
    // the call and then passes it on.
    d.probe = [probes, probe = d.probe](const std::string& addr) {
      ++*probes;
      return probe(addr);
    };
    autostart_local_node(*state, d);
    if (mode != "local") {
      // Gives a background start that should not happen the time to show itself in the counters or
      // the task.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(*waited, 0);
      EXPECT_EQ(*probes, 0);
      EXPECT_EQ(task(), (TaskState{}));
      continue;
    }
    // It returns at once; the node comes up in the background through the task.
    auto st = corvane::testing::status_until(port_, [](const auto&) { return true; }, std::chrono::seconds(60));
    ASSERT_TRUE(st) << read_file(node_err_log(env_));
    // The start-up asks for a wait of 2 seconds in all; it is recorded here, not spent.
    EXPECT_EQ(*waited, 2000);
    EXPECT_GE(*probes, 1);
    EXPECT_EQ(task(), (TaskState{true, true, true, true}));
  }
}

TEST(NodeMode, AddressMustFitTheModeAndTheGuardNamesIt) {
  EXPECT_EQ(check_node_for_mode("remote", "localhost:8001").error(), local_address_in_remote_text());
  EXPECT_NE(check_node_for_mode("local", "192.0.2.7:8001").error().find("(127.0.0.1:8001)"), std::string::npos);
  // An empty mode puts no limit on the address, and neither does "Local": the mode is compared
  // with its exact case.
  EXPECT_TRUE(check_node_for_mode("", "192.0.2.7:8001"));
  EXPECT_TRUE(check_node_for_mode("Local", "192.0.2.7:8001"));
  // The IPv6 loopback address counts as this PC too.
  EXPECT_TRUE(require_local_node_for("local", "[::1]:8001", "l'envoi"));
  EXPECT_EQ(require_local_node_for("local", "192.0.2.7:8001", "le minage").error(),
            "Le nœud configuré (192.0.2.7:8001) n'est pas sur ce PC : le minage est désactivé. Remettez "
            "127.0.0.1:8001 dans Réglages.");
  EXPECT_EQ(require_local_node_for("remote", "node.example:8001", "l'envoi").error(),
            "Mode lecture seule (nœud distant node.example:8001) : l'envoi est désactivé. Pour l'activer, acceptez "
            "le nœud Zephyrium de ce PC dans Réglages.");
  // The address is local, yet the action is refused: "Local" is not the mode "local", so it counts
  // as no choice made.
  EXPECT_EQ(require_local_node_for("Local", "127.0.0.1:8001", "la migration").error(),
            "Choisissez d'abord le nœud Zephyrium de ce PC (écran de démarrage) : la migration est impossible.");
}

}  // namespace
