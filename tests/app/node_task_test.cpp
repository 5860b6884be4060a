#include "app/node_task.hpp"

#include <gtest/gtest.h>


#include "tests/app/app_fixture.hpp"
#include "tests/support/golden.hpp"
#include "platform/process.hpp"
#include "platform/task_scheduler.hpp"

namespace {
using namespace nimbo;
namespace fs = std::filesystem;

TEST(NodeTask, PathsFromTheEnvironmentWithTheirFallBacks) {
  NodeEnv env;
  env.vars = {{"LOCALAPPDATA", "/u/local"}, {"HOME", "/u"}, {"TEMP", "/t"}};
  EXPECT_EQ(node_home_dir(env), fs::path("/u/local/Zephyrium/node"));
  EXPECT_EQ(node_data_dir(env), fs::path("/u/local/Zephyrium/node/data"));
  EXPECT_EQ(node_err_log(env), fs::path("/u/local/Zephyrium/node/node.err.log"));
  env.vars.erase("LOCALAPPDATA");
  EXPECT_EQ(node_home_dir(env), fs::path("/u/.local/share/Zephyrium/node"));
  env.vars.erase("HOME");
  EXPECT_EQ(node_home_dir(env), fs::path("/t/.local/share/Zephyrium/node"));
  env.vars["LOCALAPPDATA"] = "bad\xff";  // not valid Unicode: counts as unset
  EXPECT_EQ(node_home_dir(env), fs::path("/t/.local/share/Zephyrium/node"));

  EXPECT_EQ(system32_path(env, "conhost.exe"), fs::path("C:\\Windows") / "System32" / "conhost.exe");
  env.vars["SystemRoot"] = "/sys";
  EXPECT_EQ(system32_path(env, "schtasks.exe"), fs::path("/sys/System32/schtasks.exe"));

  EXPECT_EQ(node_exe_path(env), fs::path("zephyrium-node"));
  env.exe = "/opt/nimbo/nimbo-wallet-pc";
  EXPECT_EQ(node_exe_path(env), fs::path("/opt/nimbo/zephyrium-node"));
  env.exe = "nimbo-wallet-pc";  // no parent folder
  EXPECT_EQ(node_exe_path(env), fs::path("zephyrium-node"));
  EXPECT_EQ(local_node_address(), "127.0.0.1:8001");
  EXPECT_EQ(NODE_TASK_DESCRIPTION.size(), 336u);
}

TEST(NodeTask, XmlEscapeReplacesAmpersandsFirstAndEscapesEntitiesAgain) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(xml_escape("plain"), "plain");
}

// The document for a table of homes and programs holding the five special characters, stored as
// the scheduler receives it (UTF-16LE with its mark) and read back by xmllint.
TEST(NodeTask, DefinitionMatchesGoldenAndIsWellFormedUtf16) {
  const fs::path dir = fs::temp_directory_path() / ("nimbo-xml-" + std::to_string(platform::current_pid()));
  fs::create_directories(dir);
  struct Case {
    std::string user, home, program;
  };
  const Case cases[] = {
      {"PC\\alice", "C:\\Users\\alice\\AppData\\Local\\Zephyrium\\node", "C:\\Program Files\\Nimbo Wallet\\zephyrium-node.exe"},
      {"bob & co", "/home/b&b <x>/Zephyrium/node", "/opt/o'neil/\"q\"/zephyrium-node"},
      {"d'Artagnan", "/srv/&amp;/node", "/srv/caf\xc3\xa9 > th\xc3\xa9/zephyrium-node"},
  };
  std::string all;
  for (const auto& c : cases) {
    const std::string doc = build_node_task_xml(c.user, "C:\\Windows\\System32\\conhost.exe", c.program, c.home);
    all += doc + "----\n";
    EXPECT_EQ(doc.find('\r'), std::string::npos);
    const fs::path file = dir / "task.xml";
    app_testing::write_file(file, platform::encode_utf16le_with_bom(doc));
    auto lint = platform::run_captured("/usr/bin/xmllint", {"--noout", file.string()});
    ASSERT_TRUE(lint);
    EXPECT_EQ(lint->exit_code, 0) << lint->err;
    // The parser gives back exactly the values that went in.
    auto value = [&](const std::string& name) {
      auto r = platform::run_captured(
          "/usr/bin/xmllint", {"--xpath", "string(//*[local-name()='" + name + "'])", file.string()});
      std::string out = r ? r->out : std::string();
      if (!out.empty() && out.back() == '\n') out.pop_back();  // xmllint ends its answer with a line feed
      return out;
    };
    EXPECT_EQ(value("WorkingDirectory"), c.home);
    EXPECT_EQ(value("UserId"), c.user);
    EXPECT_EQ(value("Arguments"),
              node_task_command_line(fs::path(c.home) / "data", c.program, fs::path(c.home) / "node.out.log",
                                     fs::path(c.home) / "node.err.log"));
    EXPECT_EQ(value("Description"), NODE_TASK_DESCRIPTION);
  }
  fs::remove_all(dir);
  EXPECT_EQ(all, golden_texts::read("node_task.xml"));
}

TEST(NodeTask, DecoderTable) {
  const std::string utf16_bom = platform::encode_utf16le_with_bom("Tâche « Zephyrium »");
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {utf16_bom, "Tâche « Zephyrium »"},
      {utf16_bom.substr(2), "Tâche « Zephyrium »"},         // no mark
      {utf16_bom + "A", "Tâche « Zephyrium »"},             // odd last byte dropped
      {std::string("a\0b", 3), std::string("a\0b", 3)},     // 1 to 3 bytes: always UTF-8
      {std::string("\0", 1), std::string("\0", 1)},
      {"ab", "ab"},
      {std::string("a\0b\0c\0d\0", 8), std::string("a\0b\0c\0d\0", 8)},  // 4 zeros only: UTF-8
      {std::string("\xff\xfe", 2) + std::string("a\0b\0c\0d\0e\0f\0g\0h\0", 16), "abcdefgh"},
      {std::string("\xff\xfe", 2) + std::string("a\0\x00\xd8z\0b\0c\0d\0e\0f\0g\0", 18), "a\xEF\xBF\xBDzbcdefg"},
      {"caf\xc3\xa9 \xff!", "caf\xc3\xa9 \xEF\xBF\xBD!"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::decode_command_output(c.bytes), c.text) << c.text;
}

TEST(NodeTask, ParsingAQueriedDefinition) {
  NodeEnv env;
  env.vars = {{"LOCALAPPDATA", "/u/local"}, {"SystemRoot", "/sys"}};
  const fs::path program = "/opt/R&D/zephyrium-node";
  const ExpectedAction ours = expected_node_action(env, program);
  const std::string doc = build_node_task_xml("u", ours.command, program, node_home_dir(env));
  EXPECT_EQ(parse_task_xml(doc, ours), (TaskState{true, true, true}));

  auto replaced = [](std::string s, const std::string& from, const std::string& to) {
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  // Disabled in the settings; a disabled logon trigger alone does not count.
  std::string settings_off = replaced(doc, "<Priority>", "<Enabled>false</Enabled><Priority>");
  EXPECT_FALSE(parse_task_xml(settings_off, ours).enabled);
  std::string trigger_off = replaced(doc, "<Delay>", "<Enabled>false</Enabled><Delay>");
  EXPECT_TRUE(parse_task_xml(trigger_off, ours).enabled);
  EXPECT_TRUE(parse_task_xml("<Task/>", ours).enabled);

  // Letter case is ignored; the path is compared in its escaped form.
  std::string upper = doc;
  for (auto at = upper.find("/opt/R&amp;D/zephyrium-node"); at != std::string::npos;
       at = upper.find("/opt/R&amp;D/zephyrium-node", at)) {
    upper.replace(at, 27, "/OPT/R&AMP;D/ZEPHYRIUM-NODE");
  }
  EXPECT_TRUE(parse_task_xml(upper, ours).points_here);
  // Another program in the action, even with ours named elsewhere in the document.
  std::string other = replaced(doc, "/opt/R&amp;D/zephyrium-node", "/tmp/evil");
  other = replaced(other, "<Description>", "<Description>/opt/R&amp;D/zephyrium-node ");
  EXPECT_FALSE(parse_task_xml(other, ours).points_here);
  // Same program but another command line around it, or another console host.
  EXPECT_FALSE(parse_task_xml(replaced(doc, "ZEPHYRIUM_WEB=0", "ZEPHYRIUM_WEB=1"), ours).points_here);
  EXPECT_FALSE(parse_task_xml(replaced(doc, "conhost.exe", "cmd.exe"), ours).points_here);
  EXPECT_EQ(serialize_task_state({true, false, true}), R"({"exists":true,"enabled":false,"points_here":true})");
}

TEST(NodeTask, PathsTheCommandInterpreterWouldMisreadAreRefused) {
  for (std::string bad : {std::string("/a\"b"), std::string("/a%PATH%b"), std::string("/a\nb"), std::string("/a\x01") + "b"}) {
    auto r = check_task_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("Chemin refusé pour la tâche du nœud"), std::string::npos);
  }
  EXPECT_TRUE(check_task_path("/home/o'neil & <co>/node"));
}

}  // namespace
