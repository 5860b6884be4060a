#include "node/program/instance_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "node/common/settings.hpp"
#include "platform/private_file.hpp"
#include "platform/process.hpp"

namespace corvane {
namespace {

constexpr const char* kLockName = "zephyrium.instance.lock";

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// The rest of the first line that begins with `key`; a "\r" before the line end is dropped.
std::optional<std::string> line_value(const std::string& text, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, key.size()) == key) return std::string(line.substr(key.size()));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  auto v = parse_plus_digits(text, 0xFFFFFFFFull);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::string held_message(const std::filesystem::path& lock_path) {
  std::string pid = "unknown";
  if (auto text = read_text(lock_path))
    if (auto v = line_value(*text, "pid=")) pid = *v;
  return "another Zephyrium instance appears to be running (pid " + pid + ").\nlock file: " + lock_path.string() +
         "\nstop the other process before starting a new local node.";
}

// A program file that was replaced while it runs shows as "path (deleted)".
std::string exe_text(std::string s) {
  const std::string_view suffix = " (deleted)";
  if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
    s.resize(s.size() - suffix.size());
  return s;
}

// Stale when the recorded process no longer runs, or when its identifier now belongs to another
// program. When the system cannot be asked, the lock counts as held.
bool lock_is_stale(const std::filesystem::path& lock_path, const ProcessQuery& query) {
  auto text = read_text(lock_path);
  if (!text) return false;
  auto pid_text = line_value(*text, "pid=");
  if (!pid_text) return false;
  auto pid = parse_pid(*pid_text);
  if (!pid) return false;
  auto running = query.running(*pid);
  if (!running) return false;
  if (!*running) return true;
  auto recorded = line_value(*text, "exe=");
  if (!recorded || recorded->empty() || *recorded == "unknown") return false;
  auto actual = query.exe(*pid);
  if (!actual) return false;
  return exe_text(actual->string()) != *recorded;
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

ProcessQuery system_process_query() {
  return ProcessQuery{[](std::uint32_t pid) { return platform::process_running(pid); },
                      [](std::uint32_t pid) { return platform::process_exe(pid); }};
}

namespace {
// `created` tells a refused create (another holder) from a failed write of our own file.
Result<void> write_lock(const std::filesystem::path& lock_path, bool& created) {
  created = false;
  int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    // Only a name already taken means another holder; a folder we cannot write is said as such.
    if (errno != EEXIST) {
      const int err = errno;
      created = true;  // nothing to retry: no other holder is involved
      return fail("the data folder " + lock_path.parent_path().string() + " cannot be written (" +
                  platform::system_error_text(err) + ").");
    }
    return fail(held_message(lock_path));
  }
  created = true;
  auto exe = platform::current_exe();
  std::string body = "pid=" + std::to_string(platform::current_pid()) + "\nexe=" +
                     (exe ? exe_text(exe->string()) : std::string("unknown")) + "\n";
  std::size_t done = 0;
  while (done < body.size()) {
    auto n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("failed to write lock file " + lock_path.string() + ": " + platform::system_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) {
    return fail("failed to write lock file " + lock_path.string() + ": " + platform::system_error_text(errno));
  }
  return {};
}
}  // namespace

Result<void> write_instance_lock(const std::filesystem::path& lock_path) {
  bool created = false;
  return write_lock(lock_path, created);
}

Result<InstanceLock> check_single_instance(const std::filesystem::path& data_dir, const ProcessQuery& query) {
  if (auto r = prepare_data_dir(data_dir); !r) return fail("failed to prepare data dir: " + r.error());
  auto lock_path = data_dir / kLockName;
  bool created = false;
  auto first = write_lock(lock_path, created);
  if (first) return InstanceLock(lock_path);
  if (created) return tl::unexpected(first.error());
  if (!lock_is_stale(lock_path, query)) return tl::unexpected(first.error());
  std::error_code ec;
  std::filesystem::remove(lock_path, ec);
  auto second = write_lock(lock_path, created);
  if (second) return InstanceLock(lock_path);
  if (created) return tl::unexpected(second.error());
  return fail("another Zephyrium instance is already using " + lock_path.string() +
              "\nclose the other process and try again.");
}

}  // namespace corvane
