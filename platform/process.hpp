// Questions about processes by their identifier: this process's own, whether one still runs,
// and which program file it runs.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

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

}  // namespace platform
