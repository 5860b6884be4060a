// Handing a second start of a program over to the instance already running: the running one
// listens on a local socket beside its lock file and shows itself when asked; the second start
// asks, and shows a message box when nobody could show a window. On Linux the socket is a Unix
// domain socket and the message box is a line on standard error.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <tl/expected.hpp>

namespace platform {

class HandoverListener {
 public:
  // Listens at `path` (a stale socket file is replaced). `show` is called on the listener's
  // thread for each request and answers whether a window was brought to the front.
  static tl::expected<std::unique_ptr<HandoverListener>, std::string> listen(const std::filesystem::path& path,
                                                                             std::function<bool()> show);
  ~HandoverListener();
  HandoverListener(const HandoverListener&) = delete;
  HandoverListener& operator=(const HandoverListener&) = delete;

 private:
  HandoverListener(int fd, std::filesystem::path path, std::function<bool()> show);
  void serve();
  int fd_;
  std::filesystem::path path_;
  std::function<bool()> show_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Asks the instance listening at `path` to show its window; true when it did.
bool request_show(const std::filesystem::path& path);

// An informational message box without owner window, waited for until closed.
void show_message_box(std::string_view caption, std::string_view text);

// Runs `fn` on a new thread with a stack of `bytes` and waits for it; false when the thread
// could not be created.
bool run_with_stack(std::size_t bytes, std::function<void()> fn);

}  // namespace platform
