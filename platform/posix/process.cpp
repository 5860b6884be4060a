#include "platform/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <string>

#include "platform/private_file.hpp"

namespace platform {
namespace {

std::filesystem::path proc_entry(std::uint32_t pid, const char* name) {
  return std::filesystem::path("/proc") / std::to_string(pid) / name;
}

// The state letter of /proc/PID/stat, which follows the parenthesised command name.
std::optional<char> process_state(std::uint32_t pid) {
  std::ifstream in(proc_entry(pid, "stat"));
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  return line[close + 2];
}

std::optional<std::filesystem::path> read_link(const std::filesystem::path& link) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return target;
}

}  // namespace

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

Result<bool> process_running(std::uint32_t pid) {
  // 0 and values beyond pid_t would address process groups or every process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) {
    if (errno == ESRCH) return false;
    if (errno != EPERM) return fail(system_error_text(errno));
  }
  auto state = process_state(pid);
  if (state && (*state == 'Z' || *state == 'X')) return false;
  return true;
}

std::optional<std::filesystem::path> process_exe(std::uint32_t pid) {
  return read_link(proc_entry(pid, "exe"));
}

std::optional<std::filesystem::path> current_exe() { return read_link("/proc/self/exe"); }

}  // namespace platform
