// Questions about processes by their identifier: this process's own, whether one still runs,
// and which program file it runs; starting programs with captured output or detached.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform {

std::uint32_t current_pid();
// True while a process with that identifier exists and has not ended (a zombie has ended).
// An error means the system could not be asked.
Result<bool> process_running(std::uint32_t pid);
// The program file a running process executes, when the system shows it.
std::optional<std::filesystem::path> process_exe(std::uint32_t pid);
// This program's own file.
std::optional<std::filesystem::path> current_exe();

// What a finished child left: its exit code (128 + signal number when a signal ended it) and
// everything it wrote on each stream.
struct CapturedRun {
  int exit_code = 0;
  std::string out;
  std::string err;
};
// `program` must be an absolute path: neither the current folder nor PATH is searched.
// Runs `program` with `args` (each passed as one argument, no shell), standard input from
// /dev/null, both output streams drained together so that neither pipe can fill and block
// the child, and waits for it. `environment` ("NAME=value" entries) replaces this process's
// environment when given. An error is the system's text when the child cannot be started.
Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>* environment = nullptr);
// Starts `program` in a session of its own with its standard streams on /dev/null and does not
// wait for it. Gives its process identifier.
Result<std::uint32_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace platform
