// Background tasks of the user's session, for systems without a task scheduler: each task is a
// desktop autostart entry (the list every Linux desktop starts when the user's session opens)
// that launches our supervisor. The supervisor runs the task's program as the user, without a
// window, one instance at a time (a lock in the task's working folder), restarts it after a
// failure and stops it on request. The entry keeps the whole definition and the enabled flag, so
// both survive the session.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform {

struct SessionTask {
  std::string name;
  std::string description;
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;
  // Added to the environment the supervisor was started with.
  std::vector<std::pair<std::string, std::string>> environment;
  std::filesystem::path working_dir;  // absolute; also holds the lock
  std::filesystem::path out_log;      // the program's standard output, appended
  std::filesystem::path err_log;      // its standard error, appended
  // Nothing is started while something listens on 127.0.0.1 at this port (0: no such check).
  std::uint16_t guard_port = 0;
  unsigned start_delay_seconds = 0;  // after the session opens
  unsigned restart_count = 0;        // restarts after a failed run (non-zero exit or a signal)
  unsigned restart_interval_seconds = 60;
  bool operator==(const SessionTask&) const = default;
};

struct SessionTaskStatus {
  SessionTask task;
  bool enabled = false;
  bool running = false;      // its supervisor holds the lock
  bool launcher_ok = false;  // the entry launches this installation's supervisor
};

// The lock file of a task's supervisor.
std::filesystem::path supervisor_lock_path(const SessionTask& task);

class SessionTasks {
 public:
  // Entries live in `autostart_dir`; `supervisor` is the absolute path of the supervisor program.
  SessionTasks(std::filesystem::path autostart_dir, std::filesystem::path supervisor)
      : dir_(std::move(autostart_dir)), supervisor_(std::move(supervisor)) {}

  std::filesystem::path entry_path(std::string_view id) const;
  // Nothing when there is no entry; an error when it cannot be read or is not one of ours.
  Result<std::optional<SessionTaskStatus>> query(std::string_view id) const;
  // Creates or replaces the entry, enabled.
  Result<void> install(std::string_view id, const SessionTask& task) const;
  Result<void> set_enabled(std::string_view id, bool enabled) const;
  // Starts the supervisor now, detached from the caller; a no-op while one already runs.
  Result<void> run(std::string_view id) const;
  // Stops the running supervisor (whoever started it) and its program, and waits until both are gone.
  Result<void> end(std::string_view id) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path supervisor_;
};

// The supervisor program's body: `--session ENTRY` (started with the session: waits the start
// delay, then runs the task if its entry is still there and enabled) or `--now ENTRY` (returns once
// the detached supervisor holds the lock). Gives the exit code.
int session_supervisor_main(int argc, char** argv);

}  // namespace platform
