// Which page calls may run, and the texts of those that may not.
#include <gtest/gtest.h>

#include <set>

#include "app/host/permissions.hpp"

namespace nimbo {
namespace {

// Checks the manifest and the permission check from both sides: the tables must pair an allow with
// a deny for each command, and the check must let the granted commands through for the main window
// on a local page. An empty optional means permission; a refusal carries the exact text the page
// gets.
TEST(Permissions, ManifestHasAnAllowAndADenyForEachCommand) {
  const auto& m = program_manifest();
  ASSERT_EQ(m.size(), 64u);
  std::set<std::string> ids;
  for (const auto& p : m) ids.insert(p.identifier);
  // The set drops repeats, so 64 here means no identifier occurs twice.
  EXPECT_EQ(ids.size(), 64u);
  EXPECT_TRUE(ids.count("allow-sign-and-broadcast"));
  EXPECT_TRUE(ids.count("deny-node-accept-local"));
  for (const auto& p : m) {
    const bool allow = p.identifier.rfind("allow-", 0) == 0;
    EXPECT_EQ(p.commands_allowed.size(), allow ? 1u : 0u) << p.identifier;
    EXPECT_EQ(p.commands_denied.size(), allow ? 0u : 1u) << p.identifier;
  }
  EXPECT_TRUE(std::is_sorted(program_commands.begin(), program_commands.end()));
  // Consistent with 64 / 2 = 32 program commands plus the listen and unlisten commands granted in
  // the next test.
  EXPECT_EQ(granted_commands().size(), 34u);
}

TEST(Permissions, GrantToMainOnLocalPagesOnly) {
  const CallOrigin main_local{"main", true};
  for (auto cmd : program_commands) EXPECT_EQ(check_permission(cmd, main_local), std::nullopt) << cmd;
  EXPECT_EQ(check_permission(listen_command, main_local), std::nullopt);
  EXPECT_EQ(check_permission(unlisten_command, main_local), std::nullopt);

  // Near misses such as "App_Info", "app-info" and "app_info " show that names are matched
  // exactly, and the last three rows that the window and page count too.
  const struct {
    const char* cmd;
    CallOrigin origin;
  } refused[] = {
      {"event:emit", main_local},     {"event:emit_to", main_local},   {"updater:check", main_local},
      {"updater:install", main_local}, {"window:set_title", main_local}, {"window:close", main_local},
      {"app:exit", main_local},       {"App_Info", main_local},        {"app-info", main_local},
      {"app_info ", main_local},      {"", main_local},                {"app_info", {"main", false}},
      {"app_info", {"other", true}},  {"event:listen", {"main", false}},
  };
  for (const auto& r : refused)
    EXPECT_EQ(check_permission(r.cmd, r.origin), "Command " + std::string(r.cmd) + " not allowed by ACL") << r.cmd;
}

}  // namespace
}  // namespace nimbo
