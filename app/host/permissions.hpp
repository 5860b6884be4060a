// Which page calls may run: the program's manifest (an allow and a deny permission for each of
// its 32 commands) and the one grant, to the window `main` on local pages, of those commands and
// of listening to events. Checked before any argument of a call is read.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo {

struct Permission {
  std::string identifier;                   // "allow-app-info", "deny-app-info"
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
};

// The program's commands, sorted by name; exactly those its dispatcher answers.
extern const std::array<std::string_view, 32> program_commands;
// The host's own event commands.
inline constexpr std::string_view listen_command = "event:listen";
inline constexpr std::string_view unlisten_command = "event:unlisten";

// The 64 permissions of the program's manifest.
const std::vector<Permission>& program_manifest();
// The resolved grant: command names granted to `main` on local pages (34).
const std::vector<std::string_view>& granted_commands();

struct CallOrigin {
  std::string_view window_label;
  bool local_page = false;                  // the page was served by the program itself
};

// Nothing when the call may run; otherwise the refusal text for the page.
std::optional<std::string> check_permission(std::string_view command, const CallOrigin& origin);

}  // namespace nimbo
