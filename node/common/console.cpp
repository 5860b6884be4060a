/*
 * Carries text between the program and the terminal. TerminalSafeBuf gathers output and filters it
 * before handing it on, and MenuConsole prints questions and reads trimmed answers. An installed
 * PromptRelay puts a pipe in place of standard output, and its thread copies the pipe to the saved
 * terminal descriptor. MenuConsole::ask then calls prompt, read_line and answered in that order,
 * and between the first and last of these the relay holds back unfinished lines. mutex_ guards the
 * question, the held text and the writes to the terminal.
 */
#include "node/common/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <istream>
#include <ostream>
#include <utility>

#include "node/common/unicode_text.hpp"

namespace corvane {

// pass(true) may keep back an incomplete character; no more bytes can come, so its one to three
// bytes go out as they are.
TerminalSafeBuf::~TerminalSafeBuf() {
  pass(true);
  if (!pending_.empty()) target_->sputn(pending_.data(), static_cast<std::streamsize>(pending_.size()));
  target_->pubsync();
}

// No put area is ever set, so single characters arrive here one by one; end-of-file adds nothing
// and reports success.
TerminalSafeBuf::int_type TerminalSafeBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  if (traits_type::to_char_type(c) == '\n') pass(false);
  return c;
}

std::streamsize TerminalSafeBuf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  if (std::string_view(s, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos) pass(false);
  return n;
}

int TerminalSafeBuf::sync() {
  pass(true);
  return target_->pubsync();
}

void TerminalSafeBuf::pass(bool all) {
  std::size_t end = 0;
  if (!all) {
    const std::size_t nl = pending_.rfind('\n');
    end = nl == std::string::npos ? 0 : nl + 1;
  } else {
    // A character whose last bytes are still to come stays for the next call.
    end = pending_.size();
    std::size_t tail = 0;
    while (tail < 3 && tail < end && (static_cast<unsigned char>(pending_[end - 1 - tail]) & 0xC0) == 0x80) ++tail;
    if (tail < end) {
      const unsigned char lead = static_cast<unsigned char>(pending_[end - 1 - tail]);
      // With E2 82 at the end, tail is 1 and the lead byte needs 3 bytes, so both stay pending;
      // once AC follows, need equals tail + 1 and all three go out.
      const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (need > tail + 1) end -= tail + 1;
    }
  }
  if (end == 0) return;
  const std::string safe = terminal_safe_lines(std::string_view(pending_).substr(0, end));
  target_->sputn(safe.data(), static_cast<std::streamsize>(safe.size()));
  pending_.erase(0, end);
}

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string MenuConsole::read_line() {
  std::string line;
  ended_ = false;
  if (!std::getline(in_, line)) {
    // Noted before clear() wipes it. A last line without a line break still counts as an answer;
    // only the read after it sets ended_.
    ended_ = in_.eof();
    // On a terminal the end of input (Ctrl-D) ends this answer only: the next question is read
    // again. A file or a pipe simply ends once more. Standard input's own end mark is sticky.
    in_.clear();
    if (&in_ == &std::cin) std::clearerr(stdin);
  }
  return std::string(trim_white_space(line));
}

namespace {
std::atomic<PromptRelay*> g_relay{nullptr};
}  // namespace

std::unique_ptr<PromptRelay> PromptRelay::install() {
  if (g_relay.load() != nullptr || ::isatty(STDOUT_FILENO) != 1) return nullptr;
  std::cout.flush();
  std::fflush(stdout);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  // The copy is numbered 3 or higher, clear of the standard descriptors, and is the only way back
  // to the terminal once dup2 replaces standard output.
  const int terminal = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (terminal < 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) {
    if (terminal >= 0) ::close(terminal);
    ::close(ends[0]);
    ::close(ends[1]);
    return nullptr;
  }
  ::close(ends[1]);
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  // Lines reach the pipe as they end, as they reached the terminal.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::unique_ptr<PromptRelay> relay(new PromptRelay(terminal, ends[0]));
  // The thread holds a plain pointer to the relay, which stays valid because the destructor joins
  // the thread before any member goes.
  relay->thread_ = std::thread([r = relay.get()] { r->run(); });
  g_relay.store(relay.get());
  return relay;
}

PromptRelay::PromptRelay(int terminal, int pipe_read) : terminal_(terminal), pipe_read_(pipe_read) {}

PromptRelay::~PromptRelay() {
  g_relay.store(nullptr);
  std::cout.flush();
  std::fflush(stdout);
  // The terminal back on standard output closes our end of the pipe; the thread hands on the rest.
  ::dup2(terminal_, STDOUT_FILENO);
  // Set only after standard output has left the pipe, so the thread does not stop while this
  // process can still write into it.
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    drain_locked();
    waiting_ = false;
    if (!held_.empty()) write_terminal(std::exchange(held_, {}));
  }
  ::close(pipe_read_);
  ::close(terminal_);
}

PromptRelay* PromptRelay::active() { return g_relay.load(); }

void PromptRelay::run() {
  for (;;) {
    pollfd p{pipe_read_, POLLIN, 0};
    // The 100 ms limit lets the thread notice stopping_ even when a child process keeps the pipe
    // open and no hangup arrives.
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return;
    {
      std::lock_guard lock(mutex_);
      drain_locked();
    }
    // A child process may still hold the pipe's other end: stop once nothing more comes.
    if (stopping_.load() && (ready == 0 || (p.revents & (POLLHUP | POLLERR)) != 0)) return;
  }
}

// Needs mutex_ held and the pipe's read end non-blocking: an empty pipe then ends the loop, where
// a blocking read would wait with the lock held.
void PromptRelay::drain_locked() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_read_, buf, sizeof buf);
    if (n > 0) {
      hand_on_locked(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

void PromptRelay::hand_on_locked(std::string_view bytes) {
  if (!waiting_) {
    write_terminal(bytes);
    return;
  }
  // With "Name? " waiting, the bytes "abc\nde" write a line break, "abc", another line break and
  // "Name? " again, while "de" stays held until its own line ends.
  held_.append(bytes);
  const std::size_t end = held_.rfind('\n');
  if (end == std::string::npos) return;
  std::string out = at_line_start_ ? "" : "\n";
  out.append(held_, 0, end + 1);
  out += question_;
  held_.erase(0, end + 1);
  write_terminal(out);
}

void PromptRelay::write_terminal(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(terminal_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at_line_start_ = bytes[static_cast<std::size_t>(n) - 1] == '\n';
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PromptRelay::prompt(std::string_view question) {
  // Flushed before the lock is taken: a full pipe blocks the flush until the relay thread drains
  // it, and that thread needs mutex_ to do so.
  std::cout.flush();
  std::fflush(stdout);
  std::lock_guard lock(mutex_);
  drain_locked();  // what was printed before the question comes before it
  if (!held_.empty()) write_terminal(std::exchange(held_, {}));
  question_ = std::string(question);
  write_terminal(question_);
  waiting_ = true;
}

void PromptRelay::answered() {
  std::lock_guard lock(mutex_);
  waiting_ = false;
  at_line_start_ = true;
  if (!held_.empty()) write_terminal(std::exchange(held_, {}));
}

std::string MenuConsole::ask(std::string_view question) {
  if (PromptRelay* relay = PromptRelay::active()) {
    out_.flush();
    // The relay writes straight to the terminal, past any filter behind out_, so the question is
    // made safe here.
    relay->prompt(terminal_safe_lines(question));
    out_.clear();
    std::string answer = read_line();
    relay->answered();
    return answer;
  }
  out_ << question;
  out_.flush();
  out_.clear();
  return read_line();
}

}  // namespace corvane
