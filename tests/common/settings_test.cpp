/*
 * Checks how node settings are read from variables and arguments, and what the helpers built on
 * those settings return. The reading tests wrap a map with env_of and hand it to
 * read_node_settings, so the real process environment plays no part in them. The file tests share
 * a fixture that gives each test a temporary directory and a settings value pointing into it. The
 * last two tests do call setenv, because process_env and free functions such as data_dir look at
 * the process itself. They must unset their variables and take installed settings back, or later
 * tests in the same process would see them.
 */
#include "node/common/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "node/pools/confpool.hpp"
#include "node/p2p/peer_book.hpp"
#include "node/common/store_file.hpp"

#include "platform/random.hpp"

namespace corvane {
namespace {

// The lambda captures the map by value, so the lookup stays usable after the argument has gone. A
// name that is not in the map gives nullopt while a name mapped to "" gives an empty string, a
// difference several switches depend on.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SettingsSwitches, EachFamilyFollowsItsOwnRule) {
  struct Case {
    std::optional<std::string> value;
    bool strict, web, mesh_default_on, mesh_default_off;
  };
  // Each row gives the result of the strict rule, the web rule, and the mesh rule with default
  // true and then false. Strict needs an exact word, apart from case: " 1" fails for its space.
  // Web is on unless it reads a word such as "0", "False" or "no", so "off" leaves it on. The mesh
  // rule trims first, so " off " is off. Its default matters only in the last row: an empty value
  // is set, and therefore on even when the default is false.
  const Case cases[] = {
      {"1", true, true, true, true},          {"yes", true, true, true, true},
      {"TRUE", true, true, true, true},       {"Yes", true, true, true, true},
      {" off ", false, true, false, false},   {"off", false, true, false, false},
      {"0", false, false, false, false},      {"False", false, false, false, false},
      {"no", false, false, false, false},     {"", false, true, true, true},
      {"  ", false, true, true, true},        {" 1", false, true, true, true},
      {"y", false, true, true, true},         {"on", false, true, true, true},
      {std::nullopt, false, true, true, false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> v;
    // The view points into the string held by the table row, which outlives the calls below.
    if (c.value) v = *c.value;
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "unset");
    EXPECT_EQ(strict_switch(v), c.strict);
    EXPECT_EQ(web_switch(v), c.web);
    EXPECT_EQ(parse_env_flag(v, true), c.mesh_default_on);
    EXPECT_EQ(parse_env_flag(v, false), c.mesh_default_off);
  }
}

// Every variable follows its own family's rule once read into the settings value.
TEST(SettingsSwitches, EachVariableReadsByItsFamily) {
  // One value for each way the rules differ: " off " separates web from mesh, and "" separates a
  // set variable from an unset one.
  const std::optional<std::string> values[] = {"1", "yes", "TRUE", " off ", "0", "", std::nullopt};
  for (const auto& value : values) {
    SCOPED_TRACE(value ? "\"" + *value + "\"" : "unset");
    std::optional<std::string_view> v;
    if (value) v = *value;
    // Puts just one variable in the environment, so a field that reads a different name would see
    // it as unset and fail for some value. With nullopt the map stays empty and the field shows
    // its default.
    auto with = [&](const char* name) {
      std::map<std::string, std::string> env;
      if (value) env[name] = *value;
      return read_node_settings(env_of(env), {"zephyrium-node"});
    };
    EXPECT_EQ(with("ZEPHYRIUM_SERVER").server_mode, strict_switch(v));
    EXPECT_EQ(with("ZEPHYRIUM_NO_NODE").no_node, strict_switch(v));
    EXPECT_EQ(with("ZEPHYRIUM_DEBUG").debug, strict_switch(v));
    EXPECT_EQ(with("RESET_CHAIN").reset_chain, strict_switch(v));
    EXPECT_EQ(with("ZEPHYRIUM_WEB").web_enabled, web_switch(v));
    // The second argument of parse_env_flag is the result for an unset variable, so the nullopt
    // round is the one that checks these defaults: mesh and DHT start on, while UPnP, both
    // announce switches and the forced announce start off.
    EXPECT_EQ(with("ZEPHYRIUM_UPNP").upnp, parse_env_flag(v, false));
    EXPECT_EQ(with("ZEPHYRIUM_MESH").mesh, parse_env_flag(v, true));
    EXPECT_EQ(with("ZEPHYRIUM_MESH_ANNOUNCE_LOCAL").mesh_announce_local, parse_env_flag(v, false));
    EXPECT_EQ(with("ZEPHYRIUM_DHT").dht, parse_env_flag(v, true));
    EXPECT_EQ(with("ZEPHYRIUM_DHT_ANNOUNCE").dht_announce, parse_env_flag(v, false));
    EXPECT_EQ(with("ZEPHYRIUM_DHT_FORCE_ANNOUNCE").dht_force_announce, parse_env_flag(v, false));
  }
}

TEST(SettingsSwitches, ReadIntoTheSettingsValue) {
  auto s = read_node_settings(env_of({{"ZEPHYRIUM_SERVER", "TRUE"}, {"ZEPHYRIUM_WEB", "off"},
                                      {"ZEPHYRIUM_DEBUG", " 1"}, {"RESET_CHAIN", "yes"}}),
                              {"zephyrium-node"});
  EXPECT_TRUE(s.server_mode);
  // "off" is not one of the words that switch the web side off; "False" below is.
  EXPECT_TRUE(s.web_enabled);
  EXPECT_FALSE(s.debug);
  EXPECT_TRUE(s.reset_chain);
  EXPECT_FALSE(read_node_settings(env_of({{"ZEPHYRIUM_WEB", "False"}}), {}).web_enabled);

  // Port mapping: off unless asked for, and a prohibition wins.
  EXPECT_FALSE(read_node_settings(env_of({}), {}).upnp);
  // Set but empty counts as asked for, unlike the unset variable one line up.
  EXPECT_TRUE(read_node_settings(env_of({{"ZEPHYRIUM_UPNP", ""}}), {}).upnp);
  EXPECT_FALSE(read_node_settings(env_of({{"ZEPHYRIUM_UPNP", "off"}}), {}).upnp);
  // ZEPHYRIUM_NO_UPNP beats an explicit "1", so the two variables can be set in conflict without
  // opening a port mapping.
  EXPECT_FALSE(read_node_settings(env_of({{"ZEPHYRIUM_UPNP", "1"}, {"ZEPHYRIUM_NO_UPNP", "yes"}}), {}).upnp);
}

TEST(SettingsSwitches, MeshSwitchKeepsItsDefaultOnlyWhenUnset) {
  EXPECT_TRUE(read_node_settings(env_of({}), {}).mesh);
  EXPECT_FALSE(read_node_settings(env_of({{"ZEPHYRIUM_MESH", " Off "}}), {}).mesh);
  EXPECT_TRUE(read_node_settings(env_of({{"ZEPHYRIUM_MESH", ""}}), {}).mesh);
  // An unknown word does not switch mesh off; it has to be one of the recognised off words, which
  // are trimmed and matched without regard to case.
  EXPECT_TRUE(read_node_settings(env_of({{"ZEPHYRIUM_MESH", "disabled"}}), {}).mesh);
}

TEST(SettingsSwitches, NoNodeFromEnvironmentOrExactArgument) {
  // The flag is found behind another argument, not just in first place. The next line shows that
  // case matters here, unlike in the variable, where "true" and "TRUE" both count.
  EXPECT_TRUE(read_node_settings(env_of({}), {"zephyrium-node", "chain", "--no-node"}).no_node);
  EXPECT_FALSE(read_node_settings(env_of({}), {"zephyrium-node", "--NO-NODE"}).no_node);
  EXPECT_TRUE(read_node_settings(env_of({{"ZEPHYRIUM_NO_NODE", "true"}}), {"zephyrium-node"}).no_node);
}

TEST(SettingsPorts, DecimalPortRule) {
  // One leading plus is allowed, blanks are not trimmed, and trailing characters spoil the whole
  // text: "80a" is no port, not 80. 65535 is the largest value; 65536 and the 17-digit number must
  // be refused and not wrapped into 16 bits. Zero parses as a valid port.
  const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
      {"+8002", 8002}, {"8002", 8002}, {"0", 0},          {"65535", 65535},       {" 8002", {}},
      {"8002 ", {}},   {"-1", {}},     {"70000", {}},     {"65536", {}},          {"", {}},
      {"+", {}},       {"-", {}},      {"++1", {}},       {"99999999999999999", {}}, {"80a", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_port(text), want) << '"' << text << '"';

  // A value that does not parse falls back to the default peer port, 8001, without an error.
  EXPECT_EQ(read_node_settings(env_of({{"ZEPHYRIUM_P2P_PORT", "-1"}}), {}).p2p_port, 8001);
  EXPECT_EQ(read_node_settings(env_of({{"ZEPHYRIUM_P2P_PORT", "+8002"}}), {}).p2p_port, 8002);
}

TEST(SettingsPorts, WebPortSkipsInvalidValuesAndThePeerPort) {
  struct Case {
    std::map<std::string, std::string> env;
    std::uint16_t want;
  };
  // PORT is tried first, then ZEPHYRIUM_WEB_PORT, then 8080. A candidate is passed over when it
  // does not parse or equals the peer port: with the peer port at its default 8001, PORT=8001
  // gives way to 9100. The final 8080 is not compared with the peer port, so a peer port of 8080
  // still yields 8080, and web_port_conflict_text words the message for that clash.
  const Case cases[] = {
      {{}, 8080},
      {{{"PORT", "9000"}, {"ZEPHYRIUM_WEB_PORT", "9100"}}, 9000},
      {{{"PORT", "8001"}, {"ZEPHYRIUM_WEB_PORT", "9100"}}, 9100},
      {{{"PORT", "x"}, {"ZEPHYRIUM_WEB_PORT", "9100"}}, 9100},
      {{{"PORT", "8001"}, {"ZEPHYRIUM_WEB_PORT", "8001"}}, 8080},
      {{{"ZEPHYRIUM_P2P_PORT", "8080"}}, 8080},  // the conflict
      {{{"ZEPHYRIUM_P2P_PORT", "8080"}, {"ZEPHYRIUM_WEB_PORT", "8080"}}, 8080},
      {{{"ZEPHYRIUM_P2P_PORT", "8080"}, {"PORT", "8081"}}, 8081},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_web_port(read_node_settings(env_of(c.env), {})), c.want);
  EXPECT_EQ(web_port_conflict_text(8080, 8080),
            "FATAL: web port 8080 conflicts with P2P port 8080. Set PORT or ZEPHYRIUM_WEB_PORT to a different value.");
}

TEST(SettingsAddresses, WebBindAndBootstrapList) {
  EXPECT_EQ(read_node_settings(env_of({{"ZEPHYRIUM_WEB_BIND", "  ::1 \t"}}), {}).web_bind, "::1");
  // The name localhost is turned into a numeric address, while other addresses are kept after
  // trimming.
  EXPECT_EQ(read_node_settings(env_of({{"ZEPHYRIUM_WEB_BIND", "localhost"}}), {}).web_bind, "127.0.0.1");
  EXPECT_EQ(read_node_settings(env_of({{"ZEPHYRIUM_WEB_BIND", "0.0.0.0"}}), {}).web_bind, "0.0.0.0");
  EXPECT_EQ(read_node_settings(env_of({}), {}).web_bind, "127.0.0.1");
  // Entries are trimmed and parsed as addresses: "proxy" is dropped because it is not one, the
  // empty piece after the last comma is dropped too, and 0:0::1 comes out in its short form ::1,
  // so that the text can be compared with other addresses in the same form.
  EXPECT_EQ(read_node_settings(env_of({{"ZEPHYRIUM_WEB_TRUSTED_PROXIES", " 127.0.0.1, proxy ,0:0::1,"}}), {})
                .web_trusted_proxies,
            (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_TRUE(read_node_settings(env_of({}), {}).web_trusted_proxies.empty());

  // Peers are split at commas and trimmed, and blank pieces vanish, but unlike proxies the entries
  // need not be addresses.
  auto s = read_node_settings(env_of({{"ZEPHYRIUM_BOOTSTRAP_PEERS", " a:1 ,  , b:2,"}}), {});
  EXPECT_EQ(s.bootstrap_peers, (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_TRUE(read_node_settings(env_of({}), {}).bootstrap_peers.empty());
}

TEST(SettingsPeers, SeedsAndLimits) {
  auto s = read_node_settings(env_of({{"ZEPHYRIUM_SEEDS", " a.example:1 , ,b.example:2"}}), {});
  EXPECT_EQ(s.seeds, (std::vector<std::string>{"a.example:1", "b.example:2"}));
  EXPECT_TRUE(s.seeds_given);
  // A list of blanks and commas gives no seeds but still counts as given.
  s = read_node_settings(env_of({{"ZEPHYRIUM_SEEDS", " , "}}), {});
  EXPECT_TRUE(s.seeds.empty());
  EXPECT_TRUE(s.seeds_given);
  // Blanks alone count as not given, whereas the " , " above, with its comma, counts as given but
  // empty.
  EXPECT_FALSE(read_node_settings(env_of({{"ZEPHYRIUM_SEEDS", " \t"}}), {}).seeds_given);
  EXPECT_FALSE(read_node_settings(env_of({}), {}).seeds_given);

  // Zero, signs without a usable number, blanks and overflow all fall back to the default. The
  // largest 64-bit number, 18446744073709551615, is still accepted; one more overflows and gives
  // 50.
  const std::pair<std::string, std::size_t> counts[] = {
      {"2", 2},  {"+7", 7},  {"0", 50}, {"x", 50},  {" 2", 50},  {"2 ", 50},
      {"", 50},  {"+", 50},  {"-3", 50}, {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 50},
  };
  for (const auto& [text, want] : counts) {
    EXPECT_EQ(read_node_settings(env_of({{"ZEPHYRIUM_MAX_PEERS", text}}), {}).max_peers, want) << '"' << text << '"';
    // In the table 50 marks the fallback, which for this variable is 8. No row may use a genuine
    // 50, or this translation would expect the wrong number.
    EXPECT_EQ(read_node_settings(env_of({{"ZEPHYRIUM_TARGET_OUTBOUND", text}}), {}).target_outbound,
              want == 50 ? 8 : want)
        << '"' << text << '"';
  }
  auto d = read_node_settings(env_of({}), {});
  EXPECT_EQ(d.max_peers, 50u);
  EXPECT_EQ(d.target_outbound, 8u);
  EXPECT_FALSE(d.faucet_seed);
  EXPECT_EQ(d.bind, "0.0.0.0");
  EXPECT_EQ(read_node_settings(env_of({{"ZEPHYRIUM_BIND", " 127.0.0.1"}}), {}).bind, " 127.0.0.1");  // as given
  EXPECT_EQ(read_node_settings(env_of({{"ZEPHYRIUM_FAUCET_SEED", " s "}}), {}).faucet_seed, " s ");
}

// Gives each test a randomly numbered directory, so runs side by side do not meet, and removes it
// afterwards. The data directory lies two levels down and is not created here, so a test has to
// call prepare_data_dir before it puts files there.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zphr-settings-" + std::to_string(platform::random_u64()));
    std::filesystem::remove_all(dir_);
    s_.data_dir = dir_ / "a" / "b";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  NodeSettings s_;
};

TEST_F(SettingsFiles, DataDirIsCreatedWithParentsAndPathsLieInside) {
  ASSERT_TRUE(prepare_data_dir(s_.data_dir));
  EXPECT_TRUE(std::filesystem::is_directory(s_.data_dir));
  ASSERT_TRUE(prepare_data_dir(s_.data_dir));  // existing: untouched
  EXPECT_EQ(instance_lock_path(s_), s_.data_dir / "zephyrium.instance.lock");
  EXPECT_EQ(blocks_file_path(s_), s_.data_dir / "zephyrium_blocks.json");
  // This address has 13 characters and is used whole. The longer one below is cut to its first 20,
  // CV1abcdefghijklmnopq, so two addresses that agree that far share a file name.
  EXPECT_EQ(wallet_file_path(s_, "CV1abcdefghij"), (s_.data_dir / "wallet_CV1abcdefghij.zphr").string());
  EXPECT_EQ(wallet_file_path(s_, "CV1abcdefghijklmnopqrstuvwxyz"),
            (s_.data_dir / "wallet_CV1abcdefghijklmnopq.zphr").string());

  // A file in the way of the directory is an error, not a success.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_FALSE(prepare_data_dir(dir_ / "file" / "sub"));
}

TEST_F(SettingsFiles, ResetChainRemovesOnlyTheTwoChainFiles) {
  ASSERT_TRUE(prepare_data_dir(s_.data_dir));
  EXPECT_TRUE(reset_chain_files(s_).empty());  // switch off: nothing

  s_.reset_chain = true;
  // With the switch on but no files present, the report still has a heading and one line per file,
  // blocks before chain state.
  auto lines = reset_chain_files(s_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "RESET_CHAIN=true detected: resetting chain files...");
  EXPECT_EQ(lines[1], "  - missing " + blocks_file_path(s_).string());
  EXPECT_EQ(lines[2], "  - missing " + chain_state_path(s_).string());

  std::ofstream(chain_state_path(s_)) << "{}";
  std::ofstream(s_.data_dir / "zephyrium_mempool.json") << "[]";
  // A directory under the name of the blocks file makes its removal fail, which lets the test see
  // that the chain state is still removed afterwards.
  std::filesystem::create_directory(blocks_file_path(s_));
  lines = reset_chain_files(s_);
  ASSERT_EQ(lines.size(), 3u);
  // rfind with position 0 tests for a prefix, since the text after the colon comes from the system
  // and may differ.
  EXPECT_EQ(lines[1].rfind("  - failed to remove " + blocks_file_path(s_).string() + ": ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "  - removed " + chain_state_path(s_).string());
  EXPECT_TRUE(std::filesystem::is_directory(blocks_file_path(s_)));
  EXPECT_TRUE(std::filesystem::exists(s_.data_dir / "zephyrium_mempool.json"));
}

TEST(SettingsActivityLog, FirstCallWins) {
  // The first call in the process fixes the settings, so this test holds only if nothing has
  // called activity_log_init(false) before it.
  activity_log_init(true);
  activity_log_init(false);
  ASSERT_TRUE(activity_log_settings());
  EXPECT_EQ(activity_log_settings()->file_name, "zephyrium.log");
  EXPECT_TRUE(activity_log_settings()->echo_all);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {
TEST(SettingsEnvironment, ValueThatIsNotUtf8CountsAsUnset) {
  ::setenv("ZPHR_SETTINGS_TEST_VALUE", "\xff\xfe", 1);
  // The byte 0xff cannot occur in UTF-8, so the lookup reports the variable as absent. The
  // two-byte sequence below is valid and comes back unchanged.
  EXPECT_FALSE(process_env()("ZPHR_SETTINGS_TEST_VALUE"));
  ::setenv("ZPHR_SETTINGS_TEST_VALUE", "caf\xc3\xa9", 1);
  EXPECT_EQ(process_env()("ZPHR_SETTINGS_TEST_VALUE"), "caf\xc3\xa9");
  ::unsetenv("ZPHR_SETTINGS_TEST_VALUE");
}
}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Installed settings stand for the environment until they are taken back.
TEST(SettingsInstalled, WinOverTheEnvironmentUntilRemoved) {
  ::setenv("ZEPHYRIUM_DATA_DIR", "/not/utf8/\xff", 1);
  // The variable is set but not valid UTF-8, so the default directory is used.
  EXPECT_EQ(data_dir(), "./data");
  ::setenv("ZEPHYRIUM_DATA_DIR", "/from/environment", 1);
  ::setenv("ZEPHYRIUM_DEBUG", "1", 1);
  // With nothing installed, the environment is consulted again on each call: the change made just
  // now shows at once.
  EXPECT_EQ(data_dir(), "/from/environment");
  EXPECT_TRUE(debug_enabled());

  auto own = std::make_shared<NodeSettings>();
  own->data_dir = "/installed";
  own->seeds = {"127.0.0.1:9"};
  own->seeds_given = true;
  // Installing returns the settings that were in place before. The null expected here also means
  // that no earlier test left its own installed.
  auto before = install_node_settings(own);
  EXPECT_EQ(before, nullptr);
  ::setenv("ZEPHYRIUM_SEEDS", "127.0.0.1:7", 1);
  EXPECT_EQ(node_settings(), own);
  EXPECT_EQ(data_dir(), "/installed");
  EXPECT_EQ(chain_state_path(), std::filesystem::path("/installed") / "zephyrium_chain.json");
  EXPECT_EQ(blocks_file_path(), std::filesystem::path("/installed") / "zephyrium_blocks.json");
  EXPECT_EQ(mempool_path(), std::filesystem::path("/installed") / "zephyrium_mempool.json");
  EXPECT_EQ(confpool_path(), std::filesystem::path("/installed") / "zephyrium_confpool.json");
  // ZEPHYRIUM_DEBUG is still "1" in the environment; the installed value, whose debug field was
  // left at its default, decides alone. The two sources are not merged field by field.
  EXPECT_FALSE(debug_enabled());
  EXPECT_EQ(seed_peers(), (std::vector<std::string>{"127.0.0.1:9"}));

  // Installing null removes the settings and hands them back, after which the variables set
  // meanwhile take effect, such as the seed on port 7.
  EXPECT_EQ(install_node_settings(nullptr), own);
  EXPECT_EQ(data_dir(), "/from/environment");
  EXPECT_EQ(seed_peers(), (std::vector<std::string>{"127.0.0.1:7"}));
  ::unsetenv("ZEPHYRIUM_DATA_DIR");
  ::unsetenv("ZEPHYRIUM_DEBUG");
  ::unsetenv("ZEPHYRIUM_SEEDS");
  EXPECT_EQ(data_dir(), "./data");
}

}  // namespace
}  // namespace corvane
