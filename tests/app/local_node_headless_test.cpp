// The node of this PC as a new user meets it in `nimbo-wallet-pc --headless`: the consent starts a
// real node through the session task, status shows it, read-only stops it, the consent starts it
// again, a killed node comes back, and the node outlives the wallet. Its own port and a one-second
// restart interval are the tests' settings; everything else is the product's.
#include <utility>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "app/node_task.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/app/headless_process.hpp"

namespace nimbo {
namespace {

namespace fs = std::filesystem;

class LocalNodeHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = corvane::testing::fresh_dir("local-node");
    for (auto d : {"cfg", "home", "config"}) fs::create_directories(root_ / d);
    port_ = corvane::testing::free_port();
    env_ = {{"APPDATA", (root_ / "cfg").string()},
            {"HOME", (root_ / "home").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"TMPDIR", root_.string()},
            {"NIMBO_TEST_LOCAL_NODE_PORT", std::to_string(port_)},
            {"NIMBO_TEST_NODE_RESTART_SECS", "1"},
            {"ZEPHYRIUM_MESH", "0"}};
    for (const auto& [k, v] : corvane::testing::loopback_node_env(root_ / "unused", port_)) {
      if (k != "ZEPHYRIUM_DATA_DIR" && k != "ZEPHYRIUM_WEB") env_[k] = v;
    }
    task_env_.vars = {{"HOME", env_["HOME"]}, {"XDG_CONFIG_HOME", env_["XDG_CONFIG_HOME"]}};
    task_env_.exe = fs::path(NIMBO_WALLET_BIN);
  }
  void TearDown() override {
    (void)end_node_task(task_env_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::unique_ptr<testing::HeadlessProcess> start() { return std::make_unique<testing::HeadlessProcess>(env_, root_); }
  static std::string ok_of(const std::optional<std::string>& line) {
    if (!line) return {};
    auto at = line->find(",\"ok\":");
    return at == std::string::npos ? std::string() : line->substr(at + 6, line->size() - at - 7);
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  std::string status(testing::HeadlessProcess& p, int id) {
    p.send("{\"id\":" + std::to_string(id) + ",\"cmd\":\"node_setup_status\"}");
    return ok_of(p.answer(id));
  }
  bool answers() { return corvane::testing::status_until(port_, [](const auto&) { return true; }, std::chrono::seconds(30)).has_value(); }
  std::string settings() const {
    return app_testing::read_file(root_ / "cfg" / "org.zephyrium.wallet" / "settings.json");
  }

  fs::path root_;
  std::uint16_t port_ = 0;
  std::map<std::string, std::string> env_;
  NodeEnv task_env_;
};

TEST_F(LocalNodeHeadless, ConsentStartsReadOnlyStopsAndTheNodeOutlivesTheWallet) {
  // A scheduler program planted in the folder the wallet starts in is never run.
  fs::create_directories(root_ / "C:\\Windows" / "System32");
  const fs::path planted = root_ / "C:\\Windows" / "System32" / "schtasks.exe";
  app_testing::write_file(planted, "#!/bin/sh\ntouch \"" + (root_ / "planted-ran").string() + "\"\n");
  ::chmod(planted.c_str(), 0755);
  const std::string task_here = "\"task\":{\"exists\":true,\"enabled\":true,\"points_here\":true,\"running\":true}";

  auto p = start();
  const std::string fresh = status(*p, 1);
  EXPECT_TRUE(has(fresh, "\"task\":{\"exists\":false,")) << fresh << p->err();
  EXPECT_TRUE(has(fresh, "\"windows\":false")) << fresh;

  p->send(R"({"id":2,"cmd":"node_accept_local"})");
  const std::string accepted = ok_of(p->answer(2, std::chrono::seconds(120)));
  ASSERT_TRUE(has(accepted, "{\"online\":true,\"already_running\":false,")) << accepted << p->err();
  const std::string running = status(*p, 3);
  EXPECT_TRUE(has(running, task_here)) << running;
  EXPECT_TRUE(has(running, "\"local_online\":true")) << running;
  EXPECT_TRUE(has(settings(), "\"node_mode\": \"local\"")) << settings();

  // A second acceptance reuses the running node.
  const auto first = app_testing::supervised_node_pid(node_home_dir(task_env_));
  ASSERT_TRUE(first);
  p->send(R"({"id":4,"cmd":"node_accept_local"})");
  EXPECT_TRUE(has(ok_of(p->answer(4, std::chrono::seconds(120))), "\"already_running\":true"));
  EXPECT_EQ(app_testing::supervised_node_pid(node_home_dir(task_env_)), first);

  // Killed, it comes back.
  ASSERT_EQ(::kill(*first, SIGKILL), 0);
  ASSERT_TRUE(answers());
  EXPECT_NE(app_testing::supervised_node_pid(node_home_dir(task_env_)), first);

  // Read-only is reported once the node has stopped.
  p->send(R"({"id":5,"cmd":"node_use_remote","args":{"addr":"192.0.2.1:8001"}})");
  const std::string remote = ok_of(p->answer(5, std::chrono::seconds(60)));
  EXPECT_TRUE(has(remote, "\"task\":{\"exists\":true,\"enabled\":false,\"points_here\":true,\"running\":false}"))
      << remote << p->err();
  EXPECT_TRUE(has(remote, "\"local_online\":false")) << remote;

  p->send(R"({"id":6,"cmd":"node_accept_local"})");
  EXPECT_TRUE(has(ok_of(p->answer(6, std::chrono::seconds(120))), "{\"online\":true,\"already_running\":false,"));
  EXPECT_TRUE(has(status(*p, 7), task_here));
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0) << p->err();
  // Not the wallet's child: it keeps running after the wallet has closed.
  EXPECT_TRUE(answers());
  EXPECT_FALSE(fs::exists(root_ / "planted-ran"));
}

TEST_F(LocalNodeHeadless, AFailedConsentLeavesTheEarlierChoice) {
  fs::remove_all(root_ / "config");
  app_testing::write_file(root_ / "config", "a file where the autostart folder should go");
  auto p = start();
  p->send(R"({"id":1,"cmd":"node_accept_local"})");
  auto line = p->answer(1, std::chrono::seconds(60));
  ASSERT_TRUE(line);
  EXPECT_TRUE(has(*line, "Création de la tâche « Zephyrium Wallet Node » impossible : ")) << *line;
  EXPECT_FALSE(has(settings(), "\"node_mode\": \"local\"")) << settings();
  EXPECT_TRUE(has(status(*p, 2), "\"consent_at\":0,"));
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0) << p->err();
}

}  // namespace
}  // namespace nimbo
