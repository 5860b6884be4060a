/*
 * Keeps a task in a desktop entry and runs it under a supervisor process. install and set_enabled
 * write the entry through entry_text; query, end and the supervisor read it back through
 * read_entry and task_of, so both sides must agree on keys and escaping. session_supervisor_main
 * leads to start_detached or run_for_session, and both take the lock in the task's working folder
 * before supervise starts the program and restarts it after failures. The holder of that lock is
 * what tells query that the task runs and tells end which process to signal.
 */
#include "platform/session_task.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/private_file.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

// ---- the entry file -------------------------------------------------------------------------

// Desktop entry string escaping; in lists ";" separates items and is escaped inside them.
std::string escape_value(std::string_view s, bool list_item) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // read_entry skips the spaces after "=", so a leading one must be written as \s to survive.
      // Later spaces are kept as they are.
      case ' ': out += (i == 0 ? "\\s" : " "); break;
      case ';':
        if (list_item) out += "\\;";
        else out.push_back(c);
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Each item is closed by ";", the last one too: {"a", "b;c"} becomes "a;b\;c;". An empty list is
// thus "" while a list of one empty item is ";", and unescape can tell them apart.
std::string escape_list(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += escape_value(item, true) + ";";
  return out;
}

// Undoes escape_value; with `items` the value is split at unescaped ";".
std::vector<std::string> unescape(std::string_view s, bool list) {
  std::vector<std::string> items;
  std::string cur;
  bool any = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    any = true;
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (c == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      switch (n) {
        case 's': cur.push_back(' '); break;
        case 'n': cur.push_back('\n'); break;
        case 't': cur.push_back('\t'); break;
        case 'r': cur.push_back('\r'); break;
        // Other escaped characters stand for themselves, which covers both "\\" and "\;".
        default: cur.push_back(n);
      }
    } else if (list && c == ';') {
      items.push_back(std::move(cur));
      // A moved-from string has no promised content, so it is emptied before the next item.
      cur.clear();
      any = false;
    } else {
      cur.push_back(c);
    }
  }
  // `any` tells whether something followed the last ";": "a;b;" and "a;b" both give two items, and
  // "" gives none. Without `list` there is exactly one item, even for an empty value, and text_key
  // counts on that.
  if (!list || any) items.push_back(std::move(cur));
  return items;
}

// One argument of the Exec key, in double quotes. Launchers differ in how they undo escapes
// inside quotes, so paths that would need one (or a "%" field code) are refused at install.
std::string exec_argument(std::string_view arg) { return "\"" + std::string(arg) + "\""; }

// Only the supervisor and entry paths are held to this, as only they stand on the Exec line; the
// task's own paths go through escape_value.
bool needs_exec_escape(std::string_view s) {
  for (char c : s)
    if (c == '"' || c == '`' || c == '$' || c == '\\' || c == '%') return true;
  return false;
}

// Read as unsigned, since the bytes of accented UTF-8 letters could be negative as plain char and
// would then pass for control characters.
bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// query compares this text exactly with the stored one, so a change of format makes launcher_ok
// false for entries already installed.
std::string exec_line(const fs::path& supervisor, const fs::path& entry) {
  return exec_argument(supervisor.native()) + " --session " + exec_argument(entry.native());
}

// Values stay escaped here, because only the reader of a key knows whether it is a list. The
// transparent comparison lets find take a string_view.
struct Entry {
  std::map<std::string, std::string, std::less<>> keys;
};

Result<Entry> read_entry(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(system_error_text(errno));
  Entry e;
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Keys of other groups, such as desktop actions, may have the same names and must not be
      // mixed in.
      in_group = line == kGroup;
      continue;
    }
    if (!in_group) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::size_t v = eq + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    // emplace keeps the first value when a key is repeated. "Key = v" is stored as "Key" and "v";
    // spaces at the end of the value stay.
    e.keys.emplace(std::move(key), line.substr(v));
  }
  if (in.bad()) return fail(system_error_text(errno));
  return e;
}

std::optional<std::string> text_key(const Entry& e, std::string_view key) {
  auto it = e.keys.find(key);
  if (it == e.keys.end()) return std::nullopt;
  return unescape(it->second, false).front();
}

// The whole value must be digits that fit: "", "-1", "12s" and a number too large all give
// nothing, just like a missing key.
std::optional<unsigned> number_key(const Entry& e, std::string_view key) {
  auto it = e.keys.find(key);
  if (it == e.keys.end()) return std::nullopt;
  unsigned v = 0;
  const std::string& s = it->second;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Either key alone can switch the entry off, and a missing key leaves it on. Desktops differ in
// which one they change, so entry_text writes both in agreement.
bool entry_enabled(const Entry& e) {
  return text_key(e, "Hidden").value_or("false") != "true" &&
         text_key(e, "X-GNOME-Autostart-enabled").value_or("true") != "false";
}

Result<SessionTask> task_of(const Entry& e) {
  SessionTask t;
  auto program = text_key(e, "X-Nimbo-Program");
  auto dir = text_key(e, "X-Nimbo-WorkingDirectory");
  auto port = number_key(e, "X-Nimbo-GuardPort");
  auto delay = number_key(e, "X-Nimbo-StartDelay");
  auto count = number_key(e, "X-Nimbo-RestartCount");
  auto interval = number_key(e, "X-Nimbo-RestartInterval");
  // The port is checked before it is narrowed to 16 bits: 65536 would become 0, which supervise
  // takes as no guard port. This failure is also how query recognises an entry that is not ours.
  if (!program || !dir || !port || *port > 65535 || !delay || !count || !interval) {
    return fail("entrée de démarrage incomplète");
  }
  t.name = text_key(e, "Name").value_or("");
  t.description = text_key(e, "Comment").value_or("");
  t.program = *program;
  t.working_dir = *dir;
  t.out_log = text_key(e, "X-Nimbo-Output").value_or("");
  t.err_log = text_key(e, "X-Nimbo-Error").value_or("");
  if (auto it = e.keys.find("X-Nimbo-Arguments"); it != e.keys.end()) t.args = unescape(it->second, true);
  if (auto it = e.keys.find("X-Nimbo-Environment"); it != e.keys.end()) {
    for (const auto& item : unescape(it->second, true)) {
      // Split at the first "=", so "A=b=c" gives the name A and the value "b=c".
      auto eq = item.find('=');
      if (eq == std::string::npos || eq == 0) return fail("entrée de démarrage : variable invalide");
      t.environment.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
  }
  t.guard_port = static_cast<std::uint16_t>(*port);
  t.start_delay_seconds = *delay;
  t.restart_count = *count;
  t.restart_interval_seconds = *interval;
  return t;
}

// `exec` goes in unescaped, so it must already be a complete Exec value. The text is built from
// the task alone; when set_enabled rewrites an entry, keys not listed here are lost.
std::string entry_text(const SessionTask& t, const std::string& exec, bool enabled) {
  std::vector<std::string> env;
  for (const auto& [k, v] : t.environment) env.push_back(k + "=" + v);
  const char* on = enabled ? "true" : "false";
  std::string s;
  s += std::string(kGroup) + "\n";
  s += "Type=Application\n";
  s += "Name=" + escape_value(t.name, false) + "\n";
  s += "Comment=" + escape_value(t.description, false) + "\n";
  s += "Exec=" + exec + "\n";
  s += "Terminal=false\n";
  s += "NoDisplay=true\n";
  s += std::string("Hidden=") + (enabled ? "false" : "true") + "\n";
  s += std::string("X-GNOME-Autostart-enabled=") + on + "\n";
  s += "X-Nimbo-Program=" + escape_value(t.program.native(), false) + "\n";
  s += "X-Nimbo-Arguments=" + escape_list(t.args) + "\n";
  s += "X-Nimbo-Environment=" + escape_list(env) + "\n";
  s += "X-Nimbo-WorkingDirectory=" + escape_value(t.working_dir.native(), false) + "\n";
  s += "X-Nimbo-Output=" + escape_value(t.out_log.native(), false) + "\n";
  s += "X-Nimbo-Error=" + escape_value(t.err_log.native(), false) + "\n";
  s += "X-Nimbo-GuardPort=" + std::to_string(t.guard_port) + "\n";
  s += "X-Nimbo-StartDelay=" + std::to_string(t.start_delay_seconds) + "\n";
  s += "X-Nimbo-RestartCount=" + std::to_string(t.restart_count) + "\n";
  s += "X-Nimbo-RestartInterval=" + std::to_string(t.restart_interval_seconds) + "\n";
  return s;
}

// Written beside the old entry and renamed over it, so a session that opens meanwhile reads
// either the old entry or the new one.
Result<void> write_entry(const fs::path& path, const std::string& text) {
  if (auto ok = create_folders(path.parent_path(), FileAccess::standard); !ok) return ok;
  // The temporary file is in the same folder because rename cannot cross file systems. Its name
  // ends in a number and not in ".desktop", so a session reading the folder does not take it for
  // an entry.
  const fs::path tmp = path.parent_path() / ("." + path.filename().native() + "." + std::to_string(random_u64()));
  auto file = create_new_file(tmp, FileAccess::owner_only);
  if (!file) return fail(file.error());
  // The order matters: the content is flushed before the rename makes it visible under the real
  // name, and the folder is flushed last so that the rename itself lasts.
  auto done = [&]() -> Result<void> {
    if (auto ok = file->write_all(text); !ok) return ok;
    if (auto ok = file->sync(); !ok) return ok;
    if (auto ok = file->close(); !ok) return ok;
    if (auto ok = replace_file(tmp, path); !ok) return ok;
    return sync_folder(path.parent_path());
  }();
  // If only the folder flush failed, the temporary name is already gone and this removal does
  // nothing.
  if (!done) remove_file(tmp);
  return done;
}

// ---- the lock ---------------------------------------------------------------------------------

// The process holding the supervisor's lock, 0 when none does. fcntl locks, because the system
// names their holder.
Result<pid_t> lock_holder(const fs::path& lock) {
  int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Without a lock file there is no lock to hold, so this is an answer and not an error.
    if (errno == ENOENT) return pid_t{0};
    return fail(system_error_text(errno));
  }
  // Zero start and length cover the whole file. F_GETLK takes no lock: it sets F_UNLCK if ours
  // would be granted, or else describes the one in the way. It does not report the caller's own
  // lock, and closing the descriptor would drop that lock, so the supervisor must not call this on
  // its own file.
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int rc = ::fcntl(fd, F_GETLK, &fl);
  // Saved because close may change errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(system_error_text(err));
  return fl.l_type == F_UNLCK ? pid_t{0} : fl.l_pid;
}

// The lock for the life of this process: -1 with errno EAGAIN while another supervisor holds it.
int take_lock(const fs::path& lock) {
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &fl) != 0) {
    int err = errno;
    ::close(fd);
    // The system may report a held lock as either EACCES or EAGAIN; callers test for one value
    // only.
    errno = (err == EACCES) ? EAGAIN : err;
    return -1;
  }
  // The descriptor must stay open: closing any descriptor of this file in the process gives the
  // lock up. The system frees it when the process ends, even after SIGKILL.
  return fd;
}

// ---- the supervisor -----------------------------------------------------------------------------

volatile sig_atomic_t stop_requested = 0;
// A handler may do very little, so it only sets a flag, which supervise, wait_program and
// pause_unless_stopped look at regularly.
void on_stop(int) { stop_requested = 1; }

void catch_stop_signals() {
  struct sigaction sa{};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

bool port_listening(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Sleeps up to `seconds`, waking early on a stop request; true when stopped.
bool pause_unless_stopped(unsigned seconds) {
  // The steady clock keeps the pause right when the system time is changed. With 0 seconds this
  // returns at once and only reports the flag.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!stop_requested && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return stop_requested != 0;
}

int open_log(const fs::path& p) {
  if (p.empty()) return ::open("/dev/null", O_WRONLY);
  // Appending keeps the output of earlier runs across restarts. A symbolic link as the last part
  // of the path is refused, and start_program then gives up with 126.
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
}

// The program in a child that ends with the supervisor, whatever ends the supervisor.
pid_t start_program(const SessionTask& t) {
  // Taken before the fork: if the supervisor dies before prctl takes effect, no signal comes, and
  // the changed parent id is the only trace of it.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(126);
  // Until execv the child still has the supervisor's handlers, and a stop signal would merely set
  // its copy of the flag.
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  if (::chdir(t.working_dir.c_str()) != 0) ::_exit(126);
  // Opened after chdir, so relative log paths count from the working folder.
  int in = ::open("/dev/null", O_RDONLY);
  int out = open_log(t.out_log);
  int err = open_log(t.err_log);
  if (in < 0 || out < 0 || err < 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  // An open that returned 0, 1 or 2 gave a standard stream itself, which must stay open.
  for (int fd : {in, out, err})
    if (fd > 2) ::close(fd);
  // Added to the inherited environment; a variable of the same name is overwritten.
  for (const auto& [k, v] : t.environment) ::setenv(k.c_str(), v.c_str(), 1);
  // `args` owns the strings argv points into, so it must be complete before the pointers are
  // taken: growing it later could move them.
  std::vector<std::string> args{t.program.native()};
  args.insert(args.end(), t.args.begin(), t.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(t.program.c_str(), argv.data());
  ::_exit(127);
}

// Waits for the child; on a stop request asks it to end, then forces it. Gives its wait status,
// or nothing when stopped.
std::optional<int> wait_program(pid_t child) {
  int status = 0;
  for (;;) {
    // Polled, not blocking: a stop signal that arrived just before a blocking wait would go
    // unnoticed until the program ended by itself.
    pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) return status;
    if (r < 0 && errno != EINTR) return 0;
    if (stop_requested) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(child, SIGTERM);
  // SessionTasks::end allows 25 s for the whole supervisor, so this limit must stay clearly below
  // that.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(child, &status, WNOHANG) == child) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(child, SIGKILL);
  // After SIGKILL the child is still reaped, so the supervisor gives up its lock only once the
  // program is gone.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

// Runs the task until it succeeds, fails once more than its restarts allow, or is stopped.
int supervise(const SessionTask& t) {
  unsigned failures = 0;
  for (;;) {
    if (stop_requested) return 0;
    // Checked before every start, restarts included: if something already serves the port, a
    // second instance is not started and the task counts as done.
    if (t.guard_port != 0 && port_listening(t.guard_port)) return 0;
    pid_t child = start_program(t);
    std::optional<int> status;
    // A failed fork skips the wait and is counted as a failure like any other. Exit codes 126 and
    // 127 from start_program count too.
    if (child > 0) {
      status = wait_program(child);
      if (!status) return 0;
      if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return 0;
    }
    // Failures add up over the supervisor's whole life. With restart_count 3 the program is
    // started at most four times: the fourth failure makes 4 > 3. With 0 it is started once.
    if (++failures > t.restart_count) return 1;
    if (pause_unless_stopped(t.restart_interval_seconds)) return 0;
  }
}

Result<SessionTask> load(const fs::path& entry, bool* enabled) {
  auto e = read_entry(entry);
  if (!e) return fail(e.error());
  // Filled in before the task is checked, so the caller gets it even when the entry is incomplete.
  if (enabled) *enabled = entry_enabled(*e);
  return task_of(*e);
}

void null_stdio() {
  int fd = ::open("/dev/null", O_RDWR);
  if (fd < 0) return;
  for (int i = 0; i < 3; ++i) ::dup2(fd, i);
  if (fd > 2) ::close(fd);
}

// `--now`: the caller waits on our output streams, so the supervisor proper runs in a grandchild
// of a session of its own, with its streams on /dev/null, and reports through a pipe once it holds
// the lock ("ok") or why it cannot run.
int start_detached(const fs::path& entry) {
  // Read before any fork, so a bad entry is reported on the caller's own error stream.
  auto task = load(entry, nullptr);
  if (!task) {
    std::fprintf(stderr, "%s : %s\n", entry.c_str(), task.error().c_str());
    return 1;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "%s\n", system_error_text(errno).c_str());
    return 1;
  }
  pid_t first = ::fork();
  if (first < 0) {
    std::fprintf(stderr, "%s\n", system_error_text(errno).c_str());
    return 1;
  }
  if (first == 0) {
    ::close(report[0]);
    ::setsid();
    // The process in between exits at once, so the caller can reap it below without waiting for
    // the supervisor. The grandchild does not lead the session and cannot acquire a terminal by
    // opening one.
    pid_t second = ::fork();
    if (second != 0) ::_exit(second < 0 ? 1 : 0);
    null_stdio();
    ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
    // The handlers come before the lock: as soon as end can find the holder, its SIGTERM leads to
    // an orderly stop.
    catch_stop_signals();
    auto say = [&](const std::string& s) {
      (void)!::write(report[1], s.data(), s.size());
      ::close(report[1]);
    };
    // Taken here and not before the forks, because a child does not inherit fcntl locks.
    int lock = take_lock(supervisor_lock_path(*task));
    if (lock < 0) {
      if (errno == EAGAIN) {
        say("ok");  // one instance at a time: the running one stays
        ::_exit(0);
      }
      say(supervisor_lock_path(*task).native() + " : " + system_error_text(errno));
      ::_exit(1);
    }
    say("ok");
    ::_exit(supervise(*task));
  }
  ::close(report[1]);
  // Reading ends when no write end is left open: ours is closed above, the middle process exits,
  // and the grandchild closes its own in `say`. If it dies before reporting, the text stays empty.
  std::string said;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(report[0], buf, sizeof buf);
    if (n > 0) {
      said.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(report[0]);
  while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (said == "ok") return 0;
  std::fprintf(stderr, "%s\n", said.empty() ? "le superviseur s'est arrêté" : said.c_str());
  return 1;
}

// `--session`: the desktop starts us when the session opens.
int run_for_session(const fs::path& entry) {
  // Whatever started us may wait on the streams it gave; the program writes to its own logs.
  null_stdio();
  ::close_range(3, ~0U, 0);
  catch_stop_signals();
  {
    // This first reading serves only for the delay; its result is dropped before the second one.
    auto task = load(entry, nullptr);
    if (!task) return 1;
    if (pause_unless_stopped(task->start_delay_seconds)) return 0;
  }
  // Read again: the user may have switched it off meanwhile.
  bool enabled = false;
  auto task = load(entry, &enabled);
  // An entry removed or damaged during the delay is treated like one switched off, so it is no
  // failure.
  if (!task || !enabled) return 0;
  int lock = take_lock(supervisor_lock_path(*task));
  if (lock < 0) return errno == EAGAIN ? 0 : 1;
  return supervise(*task);
}

}  // namespace

// The supervisor, query and end must all use this path. Two tasks with the same working folder
// share one lock, so only one of them can run at a time.
fs::path supervisor_lock_path(const SessionTask& task) { return task.working_dir / "supervisor.lock"; }

fs::path SessionTasks::entry_path(std::string_view id) const { return dir_ / (std::string(id) + ".desktop"); }

Result<std::optional<SessionTaskStatus>> SessionTasks::query(std::string_view id) const {
  const fs::path path = entry_path(id);
  std::error_code ec;
  // The link itself is examined, so a dangling link counts as present and then gives a read error.
  // An empty optional means there is no entry.
  if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<SessionTaskStatus>{};
  auto e = read_entry(path);
  if (!e) return fail(path.native() + " : " + e.error());
  SessionTaskStatus st;
  auto task = task_of(*e);
  if (!task) {
    // Someone else's entry of that name: present, but not ours.
    st.enabled = entry_enabled(*e);
    return std::optional<SessionTaskStatus>{std::move(st)};
  }
  st.task = std::move(*task);
  st.enabled = entry_enabled(*e);
  // False when the supervisor or the entry has moved since the install, because the stored command
  // then names another path.
  st.launcher_ok = e->keys.count("Exec") && e->keys.at("Exec") == exec_line(supervisor_, path);
  auto holder = lock_holder(supervisor_lock_path(st.task));
  if (!holder) return fail(holder.error());
  st.running = *holder != 0;
  return std::optional<SessionTaskStatus>{std::move(st)};
}

Result<void> SessionTasks::install(std::string_view id, const SessionTask& task) const {
  const fs::path path = entry_path(id);
  // The desktop starts the supervisor from a folder we do not choose, so a relative path could
  // lead elsewhere.
  for (const fs::path& p : {supervisor_, task.program, task.working_dir}) {
    if (!p.is_absolute()) return fail("chemin non absolu : " + p.native());
  }
  for (const fs::path& p : {supervisor_, path, task.program, task.working_dir, task.out_log, task.err_log}) {
    if (has_control(p.native())) return fail("caractère de contrôle dans le chemin : " + p.native());
  }
  for (const fs::path& p : {supervisor_, path}) {
    // The one check limited to the paths on the Exec line, where escapes are not used.
    if (needs_exec_escape(p.native())) return fail("chemin refusé (guillemet, $, `, \\ ou %) : " + p.native());
  }
  // A new install replaces an entry of the same id and always leaves it enabled.
  return write_entry(path, entry_text(task, exec_line(supervisor_, path), true));
}

Result<void> SessionTasks::set_enabled(std::string_view id, bool enabled) const {
  const fs::path path = entry_path(id);
  auto e = read_entry(path);
  if (!e) return fail(path.native() + " : " + e.error());
  auto task = task_of(*e);
  if (!task) return fail(path.native() + " : " + task.error());
  auto exec = e->keys.find("Exec");
  // The stored command is kept, so switching a task on or off does not hide an outdated launcher
  // from query. A supervisor already past its start delay is not affected.
  return write_entry(path, entry_text(*task, exec == e->keys.end() ? exec_line(supervisor_, path) : exec->second,
                                      enabled));
}

// Returns once the supervisor holds the lock or finds it held, not when the program is up.
// start_detached does not look at the enabled keys, so a task switched off can still be started
// this way.
Result<void> SessionTasks::run(std::string_view id) const {
  if (!supervisor_.is_absolute()) return fail("chemin non absolu : " + supervisor_.native());
  auto r = run_captured(supervisor_, {"--now", entry_path(id).native()});
  if (!r) return fail(r.error());
  if (r->exit_code != 0) {
    std::string text = r->err;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return fail(text.empty() ? "code " + std::to_string(r->exit_code) : text);
  }
  return {};
}

Result<void> SessionTasks::end(std::string_view id) const {
  auto st = query(id);
  if (!st) return fail(st.error());
  // No entry, or one that is not ours: query leaves the task of the latter empty, so there is no
  // lock to look for.
  if (!*st || (*st)->task.working_dir.empty()) return {};
  const fs::path lock = supervisor_lock_path((*st)->task);
  // True once the lock is free, false when the limit passes first. The lock is looked at before
  // the clock, so a release at the last moment still counts.
  auto wait_released = [&](std::chrono::seconds limit) -> Result<bool> {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto holder = lock_holder(lock);
      if (!holder) return fail(holder.error());
      if (*holder == 0) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  // query keeps only whether the task runs, so the process number is asked for again here.
  auto holder = lock_holder(lock);
  if (!holder) return fail(holder.error());
  if (*holder == 0) return {};
  // The supervisor stops its program first (at most 15 s), then itself.
  ::kill(*holder, SIGTERM);
  auto gone = wait_released(std::chrono::seconds(25));
  if (!gone) return fail(gone.error());
  if (*gone) return {};
  ::kill(*holder, SIGKILL);  // its program gets SIGTERM as the supervisor dies
  // The system frees the lock as the killed process goes, so a short limit is enough.
  gone = wait_released(std::chrono::seconds(5));
  if (!gone) return fail(gone.error());
  if (!*gone) return fail("le superviseur (processus " + std::to_string(*holder) + ") ne s'arrête pas");
  return {};
}

int session_supervisor_main(int argc, char** argv) {
  // These words must match those written by SessionTasks::run and exec_line.
  if (argc == 3 && std::string_view(argv[1]) == "--now") return start_detached(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--session") return run_for_session(argv[2]);
  std::fprintf(stderr, "usage: %s --now|--session ENTRY\n", argc > 0 ? argv[0] : "nimbo-node-supervisor");
  return 2;
}

}  // namespace platform
