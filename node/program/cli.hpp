// The node program's command line: the dispatch of the first argument to its command, and the
// usage text. Commands this version does not carry say so and end with a failure status.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct CommandOutcome {
  bool handled = false;  // a command ran (or was refused); start-up ends
  int exit_status = 0;
};

// `args` are the process arguments, program path first. Not handled for no command word or a
// first argument "--no-node".
CommandOutcome run_command(const std::vector<std::string>& args);
std::string usage_text(std::string_view program);
// The text for a command word this version does not carry.
std::string command_unavailable_text(std::string_view word);

}  // namespace corvane
