/*
 * Answers questions about processes through /proc and kill, and starts programs with posix_spawn,
 * either captured or detached. Both starters refuse a relative program path, build argv with
 * argv_of and describe the child's streams in a SpawnSetup. run_captured then drains the child's
 * two pipes and reaps it before returning, while spawn_detached returns the pid at once. Ids pass
 * as unsigned 32-bit numbers, so process_running checks their range before it hands them to kill.
 */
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
  // The command name may itself hold parentheses, so the last one is searched for: in "7 (a) b) S
  // 1" it stands at index 7, and index 9 gives S.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  return line[close + 2];
}

// Any error reads as no answer, for instance a process that has ended or whose link we may not
// read.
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
  // Signal 0 delivers nothing and only checks the target. EPERM means the process exists but
  // belongs to someone else, so it goes on to the state check.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) {
    if (errno == ESRCH) return false;
    if (errno != EPERM) return fail(system_error_text(errno));
  }
  // A process that ended but was not yet reaped still answers kill, so its state letter decides.
  // When the state cannot be read, the answer of kill stands.
  auto state = process_state(pid);
  if (state && (*state == 'Z' || *state == 'X')) return false;
  return true;
}

std::optional<std::filesystem::path> process_exe(std::uint32_t pid) {
  return read_link(proc_entry(pid, "exe"));
}

std::optional<std::filesystem::path> current_exe() { return read_link("/proc/self/exe"); }

}  // namespace platform

// ---- starting programs -------------------------------------------------------------------------

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace platform {
namespace {

// Owns one descriptor and closes it on every return path; -1 means none, so reset may be called
// twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The pointers lead into program_text and args, so both must outlive the result and stay unchanged
// until the spawn is done. That is why the caller supplies program_text.
std::vector<char*> argv_of(const std::filesystem::path& program, const std::vector<std::string>& args,
                           std::string& program_text) {
  program_text = program.string();
  std::vector<char*> argv;
  argv.push_back(program_text.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Ties the two spawn objects to a scope. Copies are forbidden because each would destroy the same
// objects again.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// A relative program would be found from the current folder, which may hold anything.
std::string not_absolute_text(const std::filesystem::path& program) {
  return "chemin de programme non absolu refusé : " + program.native();
}

// A death by signal is reported the way shells do: signal 9 gives 128 + 9 = 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>* environment) {
  if (!program.is_absolute()) return fail(not_absolute_text(program));
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the pipe ends out of other programs this process starts; the dup2 actions
  // below give the child its own copies as 1 and 2.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_w.fd, 2);

  std::string program_text;
  auto argv = argv_of(program, args, program_text);
  std::vector<char*> envp;
  // A given environment replaces ours entirely, so an empty list starts the program with no
  // variables; a null pointer passes ours on.
  if (environment) {
    for (const auto& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attr, argv.data(),
                         environment ? envp.data() : environ);
  // Our write ends must go before reading starts: while one is open here, the pipes never reach
  // their end and the loop below would not finish.
  out_w.reset();
  err_w.reset();
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return fail(system_error_text(rc));

  CapturedRun run;
  // Both pipes are watched together, because a child blocked on a full error pipe would never
  // finish the output we would be waiting for.
  pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_streams = 2;
  char buffer[8192];
  while (open_streams > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished stream drops out while the other is still
        // read. A process that inherited the streams can keep them open after the program itself
        // has ended.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(system_error_text(errno));
  }
  run.exit_code = exit_code_of(status);
  return run;
}

Result<std::uint32_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  if (!program.is_absolute()) return fail(not_absolute_text(program));
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  // A session of its own detaches the child from our terminal, so a hangup there does not reach
  // it.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID);
  std::string program_text;
  auto argv = argv_of(program, args, program_text);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return fail(system_error_text(rc));
  // The child is not waited for here. Once it ends it stays a zombie until this process reaps it,
  // and process_running already counts that state as not running.
  return static_cast<std::uint32_t>(pid);
}

}  // namespace platform
