// The node program's instance lock: a file created exclusively in the data directory naming the
// holding process ("pid={}\nexe={}\n"), so that two programs never share one data directory.
// A lock left by a process that no longer runs is recognised and replaced.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace corvane {

// Removes its lock file when it goes away (an error is ignored).
class InstanceLock {
 public:
  explicit InstanceLock(std::filesystem::path path) : path_(std::move(path)) {}
  InstanceLock(InstanceLock&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// How the stale test asks the system about a process; tests put their own answers in.
struct ProcessQuery {
  std::function<Result<bool>(std::uint32_t pid)> running;
  std::function<std::optional<std::filesystem::path>(std::uint32_t pid)> exe;
};
ProcessQuery system_process_query();

Result<void> write_instance_lock(const std::filesystem::path& lock_path);
// Prepares the data directory, then takes the lock in it, replacing a stale one.
Result<InstanceLock> check_single_instance(const std::filesystem::path& data_dir,
                                           const ProcessQuery& query = system_process_query());

}  // namespace corvane
