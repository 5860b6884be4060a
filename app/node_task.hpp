// The local node's background task: shared constants, where the node program, its supervisor and
// its home are (from an injectable environment), the task's definition, and the driver that
// queries, creates, enables, runs and ends it through the session-task layer of platform/.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/session_task.hpp"

namespace nimbo {

using platform::Result;

inline constexpr std::uint16_t LOCAL_NODE_PORT = 8001;
inline constexpr std::string_view NODE_TASK_NAME = "Zephyrium Wallet Node";
extern const std::string_view NODE_TASK_DESCRIPTION;
// The node program and the task's supervisor beside the wallet program.
inline constexpr std::string_view NODE_PROGRAM_NAME = "zephyrium-node";
inline constexpr std::string_view NODE_SUPERVISOR_NAME = "nimbo-node-supervisor";
// The task's entry among the session's autostart entries.
inline constexpr std::string_view NODE_TASK_ID = "zephyrium-wallet-node";
inline constexpr unsigned NODE_TASK_START_DELAY_SECONDS = 30;
inline constexpr unsigned NODE_TASK_RESTARTS = 3;
inline constexpr unsigned NODE_TASK_RESTART_INTERVAL_SECONDS = 60;

// "127.0.0.1:" followed by the port.
std::string local_node_address(std::uint16_t port = LOCAL_NODE_PORT);

// The environment values the node manager reads (LOCALAPPDATA, HOME, XDG_CONFIG_HOME, TEMP and
// the tests' NIMBO_TEST_LOCAL_NODE_PORT, NIMBO_TEST_NODE_RESTART_SECS) and the running program's
// path; tests fill it by hand.
struct NodeEnv {
  std::map<std::string, std::string> vars;
  std::optional<std::filesystem::path> exe;
  // Set and valid UTF-8.
  std::optional<std::string> get(const std::string& name) const;
  // From this process; TEMP falls back to TMPDIR, else "/tmp".
  static NodeEnv from_process();
};

// The port the node of this PC answers on: 8001, or the tests' own.
std::uint16_t local_node_port(const NodeEnv& env);
// Empty when the wallet's own folder is unknown: a bare name would be looked up in the current folder.
std::filesystem::path node_exe_path(const NodeEnv& env);
std::filesystem::path node_supervisor_path(const NodeEnv& env);
std::filesystem::path node_home_dir(const NodeEnv& env);
std::filesystem::path node_data_dir(const NodeEnv& env);
std::filesystem::path node_out_log(const NodeEnv& env);
std::filesystem::path node_err_log(const NodeEnv& env);
std::filesystem::path user_temp_dir(const NodeEnv& env);
// XDG_CONFIG_HOME (when absolute) or HOME/.config, then "autostart".
std::filesystem::path autostart_dir(const NodeEnv& env);
// A path as text, invalid parts replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// What the task runs: `program node` in the node home with the node's five settings, output
// appended to the two logs, nothing started while the port answers, 30 s after the session
// opens, up to 3 restarts a minute apart.
platform::SessionTask node_task_definition(const NodeEnv& env, const std::filesystem::path& program,
                                           const std::filesystem::path& home, std::uint16_t port);

// ---- driver ---------------------------------------------------------------------------------

struct TaskState {
  bool exists = false;
  bool enabled = false;
  bool points_here = false;  // it runs exactly this installation's definition
  bool running = false;
  bool operator==(const TaskState&) const = default;
};
std::string serialize_task_state(const TaskState& s);

Result<TaskState> query_node_task(const NodeEnv& env, const std::filesystem::path& program, std::uint16_t port);
Result<void> create_node_task(const NodeEnv& env, const std::filesystem::path& program,
                              const std::filesystem::path& home, std::uint16_t port);
Result<void> set_node_task_enabled(const NodeEnv& env, bool enabled);
Result<void> run_node_task(const NodeEnv& env);
Result<void> end_node_task(const NodeEnv& env);

}  // namespace nimbo
