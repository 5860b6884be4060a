// The program's start as a process: one instance per user with the hand-over of a second start,
// the real error when the lock file cannot even be made, and the backend's own commands and
// events headless against a real node on 127.0.0.1.
#include <utility>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/headless_process.hpp"
#include "tests/engine/engine_harness.hpp"

namespace nimbo {
namespace {

namespace fs = std::filesystem;

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = corvane::testing::fresh_dir("startup");
    fs::create_directories(root_ / "home");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::unique_ptr<testing::HeadlessProcess> start(const fs::path& appdata) {
    return std::make_unique<testing::HeadlessProcess>(
        std::map<std::string, std::string>{{"APPDATA", appdata.string()},
                                           {"HOME", (root_ / "home").string()},
                                           {"TMPDIR", root_.string()}},
        root_);
  }
  fs::path root_;
};

TEST_F(Startup, SecondStartHandsOverAndTheFirstRunsTheBackend) {
  auto blocks = testing::test_chain(3);
  testing::RealNode node(root_ / "node", blocks);
  // The wallet's chain copy starts two blocks behind, on the same test chain.
  testing::write_chain_files(root_ / "data", std::vector<corvane::MinedBlock>(blocks.begin(), blocks.begin() + 2));
  const fs::path cfg = root_ / "cfg" / "org.zephyrium.wallet";
  fs::create_directories(cfg);
  std::ofstream(cfg / "settings.json") << R"({"node":")" << node.addr() << R"(","data_dir":")"
                                       << (root_ / "data").string() << R"("})";
  auto first = start(root_ / "cfg");
  first->send(R"({"id":1,"cmd":"app_info"})");
  auto info = first->answer(1);
  ASSERT_TRUE(info) << first->err();
  EXPECT_NE(info->find(R"("node":")" + node.addr() + "\""), std::string::npos) << *info;

  auto second = start(root_ / "cfg");
  EXPECT_EQ(second->wait_exit(), 0);
  EXPECT_EQ(second->err().find("déjà ouvert"), std::string::npos) << second->err();
  EXPECT_TRUE(first->read_until([](const std::string& l) { return l == R"({"handover":"show"})"; },
                                std::chrono::seconds(10)));

  // The backend end to end: a new wallet, its event, and a refresh that catches up with the node.
  first->send(R"({"id":2,"cmd":"create_wallet","args":{"password":"headless pw 1","confirm":"headless pw 1"}})");
  auto created = first->answer(2);
  ASSERT_TRUE(created);
  EXPECT_NE(created->find(R"("words":[)"), std::string::npos) << *created;
  first->send(R"({"id":3,"cmd":"refresh_now"})");
  auto status = first->answer(3);
  ASSERT_TRUE(status);
  EXPECT_NE(status->find(R"("synced":true)"), std::string::npos) << *status;
  first->send(R"({"id":4,"cmd":"unlock","args":{"path":"x.zphr","password":"faux"}})");
  EXPECT_NE(first->answer(4)->find(R"("error":"Fichier wallet introuvable.")"), std::string::npos);
  first->send(R"({"id":5,"cmd":"explorer","args":{"limit":2.5}})");
  EXPECT_NE(first->answer(5)->find(R"("error":"invalid args `limit` for command `explorer`: )"), std::string::npos);
  first->close_input();
  EXPECT_EQ(first->wait_exit(), 0);
  bool updated = false, tip = false;
  for (const auto& l : first->lines()) {
    updated = updated || l == R"({"event":"wallet_updated","payload":null})";
    tip = tip || l == R"({"event":"tx_confirmed","payload":3})";
  }
  EXPECT_TRUE(updated);
  EXPECT_TRUE(tip);
}

TEST_F(Startup, AnUnusableLockFolderIsNotTakenForASecondInstance) {
  std::ofstream(root_ / "not-a-folder") << "x";
  auto p = start(root_ / "not-a-folder");
  EXPECT_EQ(p->wait_exit(), 1);
  const std::string err = p->err();
  EXPECT_NE(err.find("verrou d'instance"), std::string::npos) << err;
  EXPECT_EQ(err.find("déjà ouvert"), std::string::npos) << err;
}

}  // namespace
}  // namespace nimbo
