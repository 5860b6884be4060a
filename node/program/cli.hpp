// The node program's command line: the dispatch of the first argument to one of its commands (the
// console explorer, the network probes `status`, `connect` and `peers`, the headless `node`, the
// `web` site alone, `help`), their texts and exit statuses, and the usage text.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/common/settings.hpp"
#include "node/program/console.hpp"
#include "node/records/network.hpp"
#include "node/program/explorer_source.hpp"

namespace corvane {

struct CommandOutcome {
  bool handled = false;  // a command ran (or was refused); start-up ends
  int exit_status = 0;   // 1: a failed read or probe, a block or transaction not found; 2: a missing argument
};

// What the commands use besides the settings; tests point them elsewhere.
struct CommandOptions {
  std::string default_node = "127.0.0.1:8001";
  ExplorerTimeouts explorer;  // 4 s to connect, 10 s for the answer
  std::chrono::nanoseconds probe_connect = std::chrono::seconds(5);
  std::chrono::nanoseconds probe_answer = std::chrono::seconds(8);
  std::chrono::milliseconds status_period = std::chrono::seconds(5);
};

// Settings a command word changes, applied once to the settings value before any thread starts:
// `node PORT` makes PORT the preferred peer port.
void apply_command_settings(NodeSettings& settings, const std::vector<std::string>& args);

// `args` are the process arguments, program path first. Not handled for no command word or a
// first argument "--no-node". Long-running commands spawn their tasks on `workers`; `node` never
// returns once its node runs.
boost::asio::awaitable<CommandOutcome> run_command(std::vector<std::string> args, const Console& console,
                                                   boost::asio::any_io_executor workers, CommandOptions options);
// The same with the default options. (No default argument: g++ 12 destroys a coroutine's
// defaulted class argument twice.)
boost::asio::awaitable<CommandOutcome> run_command(std::vector<std::string> args, const Console& console,
                                                   boost::asio::any_io_executor workers);

std::string usage_text(std::string_view program);
// "noeud {}" for a node, "hors ligne, {}" with the data directory offline.
std::string source_label(const ExplorerSource& source);
// The `state` column of the peers table at `now` (Unix seconds).
std::string peer_state_text(const PeerRecord& peer, std::uint64_t now);
// The `node` command's status line: the text to print when `line` differs from `last`.
std::optional<std::string> changed_status_line(std::string& last, const std::optional<std::string>& line);

}  // namespace corvane
