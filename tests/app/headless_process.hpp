// The desktop program run as `nimbo-wallet-pc --headless` in a child process: commands written to
// its standard input one JSON line each, its answer and event lines read from its standard output
// with a time limit, standard error kept in a file.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "tests/integration/node_process.hpp"

namespace nimbo::testing {

// Runs the program between two pipes and lets a test hold a conversation with it. send() writes
// commands, and answer() goes through read_until(), which gathers output and keeps the complete
// lines for later searches. Output is read only inside those calls, not in the background. A
// normal end is close_input() followed by wait_exit(); otherwise the destructor kills the child
// and collects it.
class HeadlessProcess {
 public:
  HeadlessProcess(const std::map<std::string, std::string>& env, const std::filesystem::path& workdir)
      : err_(workdir / ("headless-" + std::to_string(platform::random_u64()) + ".err")) {
    int in[2], out[2];
    // On failure the members keep their -1 values, so send() writes nothing and read_until()
    // returns empty.
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    // The child sees only this PATH and the variables given, nothing of the test's own
    // environment.
    std::vector<std::string> env_text = {"PATH=/usr/bin:/bin"};
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::string program = NIMBO_WALLET_BIN, flag = "--headless";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(e, 2);
      ::close(in[1]);
      ::close(out[0]);
      // Exit code 126 tells a failed change of directory from 127, a program that could not be
      // started.
      if (::chdir(workdir.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv{program.data(), flag.data(), nullptr}, envp;
      for (auto& v : env_text) envp.push_back(v.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has just closed its copies of the child's ends. While it held the writing end of
    // the output pipe, reading would not reach the end of file after the child exits.
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~HeadlessProcess() {
    close_input();
    if (from_child_ >= 0) ::close(from_child_);
    // Once wait_exit() has collected the child, its number may belong to another process, so it is
    // neither signalled nor waited for again.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;

  void send(const std::string& line) {
    std::string l = line + "\n";
    const char* p = l.data();
    std::size_t left = l.size();
    while (left > 0 && to_child_ >= 0) {
      // A pipe may take only part of the text, hence the loop. On an error the rest is dropped
      // without a report.
      auto n = ::write(to_child_, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  void close_input() {
    // The descriptor is set to -1 as it is closed, so a second call, such as the destructor's,
    // does nothing.
    if (to_child_ >= 0) ::close(std::exchange(to_child_, -1));
  }
  // The first line, of all read so far and those that follow, that satisfies `done`, reading until
  // `limit` passes; every line read is kept in lines().
  std::optional<std::string> read_until(const std::function<bool(const std::string&)>& done,
                                        std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The search restarts at the oldest line, so an answer read while waiting for another is
      // still found. It comes before the time check, so lines already read count even with no time
      // left. An old line that satisfies the condition is returned at once.
      for (const std::string& l : lines_)
        if (done(l)) return l;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || from_child_ < 0) return std::nullopt;
      pollfd p{from_child_, POLLIN, 0};
      // A timeout or an interrupted wait goes round again, and the deadline test above decides
      // whether to stop.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      auto n = ::read(from_child_, buf, sizeof buf);
      // At the end of output an unfinished last line is not added to the lines. Those already read
      // stay searchable in later calls.
      if (n <= 0) {
        ::close(std::exchange(from_child_, -1));
        return std::nullopt;
      }
      partial_.append(buf, static_cast<std::size_t>(n));
      // One read may bring several lines or only part of one. The remainder waits in partial_ for
      // the next read.
      for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
    }
  }
  // The answer line of call `id`.
  std::optional<std::string> answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // The comma closes the number, so call 1 does not match the answer of call 12.
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    return read_until([&](const std::string& l) { return l.starts_with(prefix); }, limit);
  }
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      // WNOHANG returns at once, so the loop can keep to the limit where a plain wait would block.
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        // A death by signal is given as 128 plus its number, so SIGKILL (9) yields 137.
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  const std::vector<std::string>& lines() const { return lines_; }
  std::string err() const { return corvane::testing::read_file(err_); }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path err_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int to_child_ = -1, from_child_ = -1;
  std::vector<std::string> lines_;
  std::string partial_;
};

}  // namespace nimbo::testing
