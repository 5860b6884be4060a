// The local node's scheduled task: shared constants, where the node program and its home are
// (from an injectable environment), the task definition document with its command line, and the
// driver that queries, creates, enables, runs and ends the task through the scheduler program.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/task_scheduler.hpp"

namespace nimbo {

using platform::Result;

inline constexpr std::uint16_t LOCAL_NODE_PORT = 8001;
inline constexpr std::string_view NODE_TASK_NAME = "Zephyrium Wallet Node";
extern const std::string_view NODE_TASK_DESCRIPTION;
// The node program beside the wallet program (this system's build has no ".exe" suffix).
inline constexpr std::string_view NODE_PROGRAM_NAME = "zephyrium-node";

// "127.0.0.1:" followed by the port.
std::string local_node_address(std::uint16_t port = LOCAL_NODE_PORT);

// The environment values the node manager reads (LOCALAPPDATA, HOME, SystemRoot, USERNAME,
// USERDOMAIN, TEMP) and the running program's path; tests fill it by hand.
struct NodeEnv {
  std::map<std::string, std::string> vars;
  std::optional<std::filesystem::path> exe;
  // Set and valid UTF-8.
  std::optional<std::string> get(const std::string& name) const;
  // From this process. Linux fall-backs: USERNAME from USER, TEMP from TMPDIR, else "/tmp".
  static NodeEnv from_process();
};

std::filesystem::path node_exe_path(const NodeEnv& env);
std::filesystem::path node_home_dir(const NodeEnv& env);
std::filesystem::path node_data_dir(const NodeEnv& env);
std::filesystem::path node_out_log(const NodeEnv& env);
std::filesystem::path node_err_log(const NodeEnv& env);
std::filesystem::path user_temp_dir(const NodeEnv& env);
std::filesystem::path system32_path(const NodeEnv& env, std::string_view file);
// A path as text, invalid parts replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

std::string xml_escape(std::string_view text);
// The action's arguments before escaping.
std::string node_task_command_line(const std::filesystem::path& data_dir, const std::filesystem::path& program,
                                   const std::filesystem::path& out_log, const std::filesystem::path& err_log);
std::string build_node_task_xml(std::string_view user, const std::filesystem::path& console_host,
                                const std::filesystem::path& program, const std::filesystem::path& home);
// The command interpreter reads the command line after XML decoding: a quote ends the quoted
// path and "%" expands variables, so such paths cannot be spliced in safely.
Result<void> check_task_path(const std::filesystem::path& p);

// ---- driver ---------------------------------------------------------------------------------

struct TaskState {
  bool exists = false;
  bool enabled = false;
  bool points_here = false;
  bool operator==(const TaskState&) const = default;
};
std::string serialize_task_state(const TaskState& s);

// The command and arguments this installation's task must hold.
struct ExpectedAction {
  std::string command;    // console host path
  std::string arguments;  // command line
};
ExpectedAction expected_node_action(const NodeEnv& env, const std::filesystem::path& program);
// enabled from the settings section; points_here when the Exec action's command and arguments are
// exactly ours (letter case ignored), so a task of the same name running another program is not.
TaskState parse_task_xml(std::string_view text, const ExpectedAction& expected);

Result<platform::CommandOutput> run_schtasks(const NodeEnv& env, const std::vector<std::string>& args);
TaskState query_node_task(const NodeEnv& env, const std::filesystem::path& program);
Result<void> create_node_task(const NodeEnv& env, const std::filesystem::path& program,
                              const std::filesystem::path& home);
Result<void> set_node_task_enabled(const NodeEnv& env, std::string_view change);  // "/ENABLE" or "/DISABLE"
Result<void> run_node_task_verb(const NodeEnv& env, std::string_view verb);      // "/Run" or "/End"

}  // namespace nimbo
