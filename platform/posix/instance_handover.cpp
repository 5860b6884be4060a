/*
 * Runs a one-line request and answer protocol over a Unix socket, along with two helpers for
 * messages and large stacks. The listener binds first, then starts a thread that accepts one
 * connection at a time, reads a line, calls the show callback and writes back its outcome. The
 * asking side connects, sends the request and counts anything but the exact positive answer as a
 * failure.
 */
#include "platform/instance_handover.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {
constexpr std::string_view kShow = "show\n";
constexpr std::string_view kShown = "shown\n";
constexpr std::string_view kNoWindow = "nowindow\n";

bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string& p = path.native();
  // The strict bound keeps room for the terminating zero: with the 108 bytes of Linux, a path of
  // 107 fits and one of 108 is refused.
  if (p.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.data(), p.size());
  return true;
}

// Reads up to one line within `timeout_ms`.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  char c;
  // A timeout, a closed peer or 64 bytes without a newline ends the read with what has arrived,
  // which then matches none of the expected words.
  while (line.size() < 64) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) break;
    if (read(fd, &c, 1) != 1) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that could end
    // the process.
    const ssize_t n = send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

tl::expected<std::unique_ptr<HandoverListener>, std::string> HandoverListener::listen(const std::filesystem::path& path,
                                                                                      std::function<bool()> show) {
  sockaddr_un addr;
  if (!socket_address(path, addr)) return tl::unexpected<std::string>("chemin de socket trop long : " + path.string());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected<std::string>(std::strerror(errno));
  // Only the instance holding the lock gets here, so a socket file left there is stale.
  ::unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0) {
    std::string e = std::strerror(errno);
    close(fd);
    return tl::unexpected<std::string>(e);
  }
  return std::unique_ptr<HandoverListener>(new HandoverListener(fd, path, std::move(show)));
}

HandoverListener::HandoverListener(int fd, std::filesystem::path path, std::function<bool()> show)
    : fd_(fd), path_(std::move(path)), show_(std::move(show)) {
  // Started in the body, once every member the thread uses has been initialised.
  thread_ = std::thread([this] { serve(); });
}

HandoverListener::~HandoverListener() {
  stopping_ = true;
  // Order matters: the flag is set first, the shutdown wakes the poll, and the descriptor is
  // closed only after the join, so the thread never polls a number that has been reused. A
  // callback still running delays the join.
  shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  close(fd_);
  ::unlink(path_.c_str());
}

void HandoverListener::serve() {
  while (!stopping_) {
    pollfd pfd{fd_, POLLIN, 0};
    const int r = poll(&pfd, 1, 200);
    if (r <= 0) continue;
    if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      if (stopping_) return;
    }
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // An empty callback answers that there is no window; an unknown request gets no answer at all.
    // The callback runs here, so later connections wait in the backlog until it returns.
    if (read_line(c, 2000) == kShow) write_all(c, show_ && show_() ? kShown : kNoWindow);
    close(c);
  }
}

bool request_show(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!socket_address(path, addr)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    write_all(fd, kShow);
    // The answer comes only after the other side's callback has returned, hence a longer wait than
    // the listener grants for the request.
    shown = read_line(fd, 5000) == kShown;
  }
  close(fd);
  return shown;
}

void show_message_box(std::string_view caption, std::string_view text) {
  std::string line;
  line.append(caption).append(" : ").append(text).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool run_with_stack(std::size_t bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t t;
  // The callable has exactly one owner: the new thread frees it once started, or the failure
  // branch below does when no thread exists.
  auto* heap = new std::function<void()>(std::move(fn));
  const int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return nullptr;
      },
      heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap;
    return false;
  }
  pthread_join(t, nullptr);
  return true;
}

}  // namespace platform
