/*
 * Spawns a clipboard tool, feeds it the text through a pipe and takes its exit status as the
 * result. Wayland is tried first, and X11 also serves as the fallback when the Wayland tool is
 * missing or fails.
 */
#include "platform/clipboard.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace platform {

namespace {

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Runs the tool (a fixed path and arguments, no shell) with the text on its standard input.
bool pipe_to(const std::vector<std::string>& argv_text, std::string_view text) {
  if (::access(argv_text[0].c_str(), X_OK) != 0) return false;
  int fds[2];
  // Close-on-exec keeps the write end out of the tool; holding it, the tool would never see the
  // end of its own input. The dup2 onto descriptor 0 survives the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  std::vector<char*> argv;
  // The spawn call wants mutable char pointers, so they point into this copy, which must outlive
  // the call.
  std::vector<std::string> copy = argv_text;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  bool written = rc == 0;
  if (written) {
    // A tool that exits early must not end this process with SIGPIPE.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t w = ::write(fds[1], p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        written = false;
        break;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    ::sigaction(SIGPIPE, &old, nullptr);
  }
  ::close(fds[1]);
  if (rc != 0) return false;
  int status = 0;
  // The write end is closed by now, which lets a tool reading to end of input finish; waiting also
  // reaps the child.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool copy_text_to_clipboard(std::string_view text) {
  if (set("WAYLAND_DISPLAY") && pipe_to({"/usr/bin/wl-copy"}, text)) return true;
  if (set("DISPLAY") && pipe_to({"/usr/bin/xclip", "-selection", "clipboard"}, text)) return true;
  return false;
}

}  // namespace platform
