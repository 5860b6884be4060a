// The node and update page commands through the dispatcher, on a backend state of their own.
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "app/settings.hpp"
#include "app/updater.hpp"
#include "node/chain/block_store.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/app/loopback_http.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/runtime.hpp"

namespace {
using namespace nimbo;

// Each test calls commands by name with JSON arguments, as text, and checks the JSON or the error
// text that comes back, then what was written to settings.json.
class NodeCommandsTest : public corvane::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // The node commands look at this user's session task: this test's own, never the real one.
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir_ / "local").c_str(), 1);
    ::testing::internal::CaptureStdout();
    // Whatever the loading prints is captured and dropped, which keeps it out of the test's
    // output.
    corvane::BlockStore chain = corvane::load_block_store();
    ::testing::internal::GetCapturedStdout();
    state_ = std::make_shared<AppState>(path("settings.json"), chain, default_settings(dir_), rt_.ioc().get_executor());
    state_->update = std::make_shared<UpdateState>();
  }
  // Runs the command's coroutine to its end on rt_, so a test can check its effects on the next
  // line.
  CommandResult call(const std::string& name, const std::string& args = "{}") {
    return rt_.run(invoke(*state_, name, args));
  }
  // Declared before state_, so it is destroyed after it: the state holds an executor of this
  // runtime.
  corvane::testing::Runtime rt_;
  std::shared_ptr<AppState> state_;
};

TEST_F(NodeCommandsTest, RemoteSwitchSavesTheModeAndRefusesLocalAddresses) {
  EXPECT_EQ(call("node_use_remote", R"({"addr":"[::1]:8001"})").error(),
            "En lecture seule, indiquez un nœud distant. Pour utiliser un nœud sur ce PC, activez le nœud Zephyrium de ce "
            "PC.");
  // Port 0 is refused. rfind with position 0 checks only the start of the message.
  EXPECT_EQ(call("node_use_remote", R"({"addr":"node.example:0"})").error().rfind("Adresse de nœud invalide (format HÔTE:PORT, ex. ", 0), 0u);
  // A closed port of this machine that the address rule still counts as remote.
  auto status = call("node_use_remote", R"({"addr":"  0.0.0.0:9  "})");
  ASSERT_TRUE(status) << status.error();
  // The spaces around the address are gone, and switching to remote records no consent. No task
  // exists in this test's own folders, so its four fields are false.
  EXPECT_EQ(status->rfind(R"({"mode":"remote","consent_at":0,"node":"0.0.0.0:9","full_access":false,"task_name":"Zephyrium Wallet Node","task":{"exists":false,"enabled":false,"points_here":false,"running":false},)", 0), 0u) << *status;
  EXPECT_NE(status->find(R"("windows":false})"), std::string::npos);
  // Read back from the file, which shows that the choice was saved and not just kept in memory.
  auto saved = parse_settings(read("settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->node_mode, "remote");
  EXPECT_EQ(saved->node, "0.0.0.0:9");
}

TEST_F(NodeCommandsTest, UpdatePreferences) {
  auto prefs = call("update_prefs");
  ASSERT_TRUE(prefs) << prefs.error();
  EXPECT_NE(prefs->find(R"("source":"config","auto_install":true,"error":null})"), std::string::npos) << *prefs;
  // A private network address is no exception to the https rule; only this machine may be reached
  // over plain http.
  EXPECT_EQ(call("update_set_prefs", R"({"endpoint":"http://192.168.1.2/x","autoInstall":false})").error(),
            "Adresse refusée (http://192.168.1.2/x) : http:// n'est permis que vers 127.0.0.1 ou localhost, utilisez "
            "https://.");
  auto set = call("update_set_prefs", R"({"endpoint":" http://127.0.0.1:9/latest.json ","autoInstall":false})");
  ASSERT_TRUE(set) << set.error();
  EXPECT_NE(set->find(R"("endpoint_setting":"http://127.0.0.1:9/latest.json")"), std::string::npos) << *set;
  EXPECT_NE(set->find(R"("source":"settings","auto_install":false,"error":null})"), std::string::npos) << *set;
  EXPECT_EQ(parse_settings(read("settings.json"))->auto_install_choice, false);
  // Installing needs an update found by an earlier check, and none has run here.
  EXPECT_EQ(call("update_install").error(), "Aucune mise à jour en attente : relancez la vérification.");
  EXPECT_EQ(call("update_set_prefs", R"({"endpoint":"x"})").error().rfind("invalid args `autoInstall`", 0), 0u);
}

TEST_F(NodeCommandsTest, CheckThenInstallThroughTheCommands) {
  // An update address in the environment would take the place of the local server set below.
  if (std::getenv("NIMBOWALLET_UPDATE_URL")) GTEST_SKIP() << "the environment chooses the update source";
  app_testing::LoopbackHttp server;
  server.route("/f", app_testing::Route{200, "#!/bin/sh\nexit 0\n"});
  server.route("/latest.json", app_testing::Route{200, R"({"version":"0.1.6","url":")" + server.url("/f") +
                                                           R"(","signature":"%%%"})"});
  {
    // The inner block releases the settings lock before update_check runs.
    auto s = state_->settings.lock();
    (*s)->update_endpoint = server.url("/latest.json");
  }
  auto info = call("update_check");
  ASSERT_TRUE(info) << info.error();
  // 0.1.6 is above the current 0.1.5, so an update is offered; the check does not judge the
  // signature, which is refused at installation.
  EXPECT_EQ(*info, R"({"available":true,"current_version":"0.1.5","version":"0.1.6","notes":null,"date":null,"auto_install":true,"wallet_open":false,"source":"settings"})");
  EXPECT_EQ(call("update_install").error(),
            "Signature invalide : la mise à jour a été refusée (fichier modifié ou non signé par Zephyrium).");
  // Over both commands the file was downloaded exactly once.
  EXPECT_EQ(server.hits("/f"), 1);
}

}  // namespace
