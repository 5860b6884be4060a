// settings.json in both forms, the start-up corrections, and the settings commands.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/settings.hpp"
#include "app/settings_commands.hpp"
#include "app/startup.hpp"
#include "tests/app/app_harness.hpp"

namespace nimbo {
namespace {

// Follows the settings from JSON text to the commands that change them. The SettingsFile tests
// parse and print in memory, StartupSettings loads from a config folder, and SettingsCommands goes
// through call against an AppState. A save is checked in its answer, in state->settings and in the
// file, which slurp reads in binary so that the bytes compare exactly.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SettingsFile, ObjectAndArrayFormsWithTheirErrors) {
  // The unknown own_key is skipped together with its nested value, and an explicit null counts as
  // no choice made.
  auto o = parse_settings(R"({"node":"h:1","data_dir":"d","own_key":[1,{}],"autolock_minutes":1000,
                              "auto_install_choice":null})");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->autolock_minutes, 1000u);  // only a save caps it
  EXPECT_FALSE(o->auto_install_choice.has_value());
  EXPECT_TRUE(o->extra_wallet_dirs.empty());

  // The array form is positional: node, then data_dir. Trailing elements may be left out and take
  // their defaults, here 10 minutes and a consent time of 0.
  auto a = parse_settings(R"(["h:1","d"])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->node, "h:1");
  EXPECT_EQ(a->autolock_minutes, 10u);
  EXPECT_EQ(a->node_consent_at, 0);

  // Only the start of each error is compared. The arrays of 1 and 10 elements fall on either side
  // of the accepted lengths, and 4294967296 is one more than an unsigned 32-bit number can hold.
  struct Bad {
    const char* text;
    const char* error_start;
  } bad[] = {
      {R"({"data_dir":"d","autolock_minutes":3})", "missing field `node`"},
      {R"({"node":"h:1"})", "missing field `data_dir`"},
      {R"({"node":"h:1","node":"x","data_dir":"d"})", "duplicate field `node`"},
      {R"(["h:1"])", "invalid length 1, expected struct Settings with 9 elements"},
      {R"(["h:1","d",[],10,"",false,null,"",0,1])", "invalid length 10, expected fewer elements in array"},
      {R"({"node":"h:1","data_dir":"d","autolock_minutes":4294967296})", "invalid value: integer `4294967296`"},
      {R"({"node":"h:1","data_dir":"d","autolock_minutes":-1})", "invalid value: integer `-1`"},
  };
  for (const auto& b : bad) {
    auto r = parse_settings(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_TRUE(r.error().starts_with(b.error_start)) << b.text << " -> " << r.error();
  }
}

TEST(SettingsFile, FileFormIsIndentedWithoutAbsentChoiceOrFinalNewline) {
  Settings s;
  s.node = "127.0.0.1:8001";
  s.data_dir = "/d";
  s.extra_wallet_dirs = {"/w"};
  // The whole text is compared, so field order, two-space indent and the missing final newline are
  // all fixed here. A new or moved field must be changed here too.
  EXPECT_EQ(settings_file_text(s),
            "{\n  \"node\": \"127.0.0.1:8001\",\n  \"data_dir\": \"/d\",\n  \"extra_wallet_dirs\": [\n    \"/w\"\n  ],\n"
            "  \"autolock_minutes\": 10,\n  \"update_endpoint\": \"\",\n  \"auto_install_updates\": false,\n"
            "  \"node_mode\": \"\",\n  \"node_consent_at\": 0\n}");
  // Once set, the choice is written as a line of its own, and the text must parse back to equal
  // settings.
  s.auto_install_choice = true;
  EXPECT_NE(settings_file_text(s).find("\"auto_install_choice\": true,\n"), std::string::npos);
  EXPECT_EQ(*parse_settings(settings_file_text(s)), s);
}

using StartupSettings = corvane::testing::DataDirTest;

TEST_F(StartupSettings, CorrectionsStayInMemoryAndExistingFilesAreNeverRewritten) {
  const auto cfg = dir_ / "cfg";
  // A fresh profile: the defaults are written.
  Settings fresh = load_startup_settings(cfg, dir_ / "data");
  EXPECT_EQ(fresh.node, "127.0.0.1:8001");
  EXPECT_EQ(fresh.data_dir, (dir_ / "data").string());
  EXPECT_EQ(*parse_settings(slurp(cfg / "settings.json")), fresh);

  struct Case {
    const char* file;
    const char* node;
    const char* mode;
    const char* data_dir;
  } cases[] = {
      {R"({"node":"monhote","data_dir":"/x","node_mode":"Local"})", "127.0.0.1:8001", "", "/x"},
      {R"({"node":"10.0.0.2:9000","data_dir":"/x","node_mode":"remote"})", "10.0.0.2:9000", "remote", "/x"},
      {R"({"node":"10.0.0.2:9000","node_mode":"local"})", "127.0.0.1:8001", "", nullptr},  // no data_dir
      {"{corrupt", "127.0.0.1:8001", "", nullptr},
      // As some editors save it: a byte-order mark first.
      {"\xEF\xBB\xBF{\"node\":\"10.0.0.2:9000\",\"data_dir\":\"/x\",\"node_mode\":\"remote\"}", "10.0.0.2:9000", "remote", "/x"},
      // Folders no start could use: the default one instead, the file left as it is.
      {R"({"node":"10.0.0.2:9000","data_dir":"/x\u0000y","node_mode":"remote"})", "10.0.0.2:9000", "remote", nullptr},
      {R"({"node":"10.0.0.2:9000","data_dir":"/dev/null/wallets","node_mode":"remote"})", "10.0.0.2:9000", "remote",
       nullptr},
  };
  // A save killed before its rename, by a process that is gone: removed at the next start.
  const auto stale = cfg / ".settings.json.4194302.0a1b2c3d4e5f.tmp";
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the first load looks at the folder.
  std::ofstream(stale) << "{";
  for (const auto& c : cases) {
    // Each case replaces the previous file. Binary mode keeps the bytes as listed, which the
    // comparison after the load relies on.
    std::ofstream(cfg / "settings.json", std::ios::binary | std::ios::trunc) << c.file;
    Settings s = load_startup_settings(cfg, dir_ / "data");
    EXPECT_EQ(s.node, c.node) << c.file;
    EXPECT_EQ(s.node_mode, c.mode) << c.file;
    EXPECT_EQ(s.data_dir, c.data_dir ? std::string(c.data_dir) : (dir_ / "data").string()) << c.file;
    // Even a corrupt file must come through byte for byte, so the user's text is still there to
    // repair by hand.
    EXPECT_EQ(slurp(cfg / "settings.json"), c.file);
  }
  EXPECT_FALSE(std::filesystem::exists(stale));
}

using SettingsCommands = testing::AppTest;

// The settings are inserted as raw JSON, not as a quoted string, so a caller can pass the object
// or the array form.
std::string save_args(const std::string& settings_json) { return R"({"settings":)" + settings_json + "}"; }

TEST_F(SettingsCommands, SaveChecksCapsTrimsAndCarriesOver) {
  // These three fields get values that differ from those in the request below, so the test can
  // tell a carried-over value from a saved one.
  Settings stored = test_settings();
  stored.node_mode = "";
  stored.node_consent_at = 77;
  stored.update_endpoint = "https://u";
  make_state(stored);
  const std::string dd = dir_.string();
  auto v = call("save_settings", save_args(R"({"node":"  127.0.0.1:9 ","data_dir":")" + dd +
                                           R"(","autolock_minutes":500,"extra_wallet_dirs":[""," ","/w "],)"
                                           R"("node_mode":"remote","node_consent_at":5,"update_endpoint":"x"})"));
  ASSERT_TRUE(v) << v.error();
  auto s = *state->settings.get();
  // The node is trimmed and 500 minutes is capped at 240. Blank wallet folders are dropped, but
  // "/w " keeps its trailing space because a folder name may end in one.
  EXPECT_EQ(s.node, "127.0.0.1:9");
  EXPECT_EQ(s.autolock_minutes, 240u);
  EXPECT_EQ(s.extra_wallet_dirs, std::vector<std::string>{"/w "});
  // The mode, the consent time and the update endpoint stay as stored, whatever the request says.
  EXPECT_EQ(s.node_mode, "");
  EXPECT_EQ(s.node_consent_at, 77);
  EXPECT_EQ(s.update_endpoint, "https://u");
  EXPECT_EQ(*parse_settings(slurp(state->settings_path)), s);
  EXPECT_NE(v->find(R"("restart_needed":false)"), std::string::npos);

  // Both ends of the range pass unchanged: 0 is a real value that turns the auto-lock off, not a
  // missing one, and 240 is the cap itself.
  for (std::uint32_t kept : {0u, 240u}) {
    ASSERT_TRUE(call("save_settings", save_args(R"({"node":"127.0.0.1:9","data_dir":")" + dd +
                                                R"(","autolock_minutes":)" + std::to_string(kept) + "}")));
    EXPECT_EQ(state->settings.get()->autolock_minutes, kept);
  }
  // Another data folder is stored with its blanks and needs a restart; the old one back does not.
  auto moved = call("save_settings", save_args(R"({"node":"127.0.0.1:9","data_dir":" /elsewhere "})"));
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->find(R"("data_dir":" /elsewhere ")"), std::string::npos);
  // The active folder stays the one in force while the new one is only stored; restart_needed
  // reports that the two differ.
  EXPECT_NE(moved->find(R"("active_data_dir":")" + dd + R"(","restart_needed":true)"), std::string::npos);
  EXPECT_NE(call("save_settings", save_args(R"(["127.0.0.1:9",")" + dd + R"("])"))->find(R"("restart_needed":false)"),
            std::string::npos);
}

TEST_F(SettingsCommands, RefusalsChangeNothing) {
  Settings stored = test_settings();
  stored.node_mode = "local";
  make_state(stored);
  const std::string dd = dir_.string();
  struct Case {
    std::string settings;
    std::string error_start;
  } cases[] = {
      {R"({"node":"monhote","data_dir":"/d"})", "Adresse de nœud invalide (format HOTE:PORT, ex. 127.0.0.1:8001)."},
      {R"({"node":"127.0.0.1:9","data_dir":"   "})", "Dossier de données vide."},
      {R"({"node":"10.1.2.3:8001","data_dir":"/d"})", "Avec le nœud de ce PC, l'adresse doit rester sur ce PC"},
      {R"({"node":"127.0.0.1:9"})", "invalid args `settings` for command `save_settings`: missing field `data_dir`"},
      {R"({"node":"127.0.0.1:9","data_dir":"/x\u0000y"})", "Dossier de données invalide (caractère nul)."},
      {R"({"node":"127.0.0.1:9","data_dir":"/dev/null/wallets"})", "Dossier de données impossible : /dev/null est un fichier."},
  };
  for (const auto& c : cases) {
    auto r = call("save_settings", save_args(c.settings));
    ASSERT_FALSE(r) << c.settings;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
  }
  // Neither memory nor disk may show a trace of the refused saves. No file existed beforehand, so
  // its absence proves that none of them wrote one.
  EXPECT_EQ(*state->settings.get(), stored);
  EXPECT_FALSE(std::filesystem::exists(state->settings_path));

  // Remote mode refuses an address on this PC; an empty mode takes both.
  stored.node_mode = "remote";
  // The mode is set directly in the state because save_settings carries the stored one over and
  // could not change it.
  state->settings.set(stored);
  EXPECT_EQ(call("save_settings", save_args(R"({"node":"127.0.0.1:8001","data_dir":"/d"})")).error(),
            "En lecture seule, indiquez un nœud distant. Pour utiliser un nœud sur ce PC, activez le nœud Zephyrium de "
            "ce PC.");
  stored.node_mode = "";
  state->settings.set(stored);
  EXPECT_TRUE(call("save_settings", save_args(R"({"node":"10.1.2.3:8001","data_dir":")" + dd + R"("})")));
}

TEST_F(SettingsCommands, UnwritableFileAndPoisonedLock) {
  make_state();
  std::filesystem::create_directories(state->settings_path);  // a folder where the file should be
  // The request is valid in itself, so the only thing that can fail is writing the file.
  auto r = call("save_settings", save_args(R"({"node":"127.0.0.1:9","data_dir":"/d"})"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Écriture des réglages impossible : ")) << r.error();
  // A failed write must leave the old folder in memory, or the running settings would differ from
  // what the next start loads.
  EXPECT_EQ(state->settings.get()->data_dir, dir_.string());

  // With the lock poisoned, the command reports an error, while current_node_addr has no error to
  // return and answers the default address instead.
  state->settings.poison();
  EXPECT_EQ(call("get_settings").error(), kPoisonedLock);
  EXPECT_EQ(current_node_addr(*state), "127.0.0.1:8001");
}

}  // namespace
}  // namespace nimbo
