#include "node/common/console.hpp"
#include "node/program/console.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "node/common/unicode_text.hpp"

namespace corvane {

void Console::say(std::string_view line) const {
  std::string t(line);
  t += '\n';
  out(t);
}

void Console::complain(std::string_view line) const {
  std::string t(line);
  t += '\n';
  err(t);
}

Console process_console() {
  return Console{[](std::string_view s) { write_stdout(s); },
                 [](std::string_view s) {
                   std::fwrite(s.data(), 1, s.size(), stderr);
                   std::fflush(stderr);
                 }};
}

Secret trim_secret(Secret s) {
  std::string_view t = trim_white_space(s.view());
  if (t.size() == s.size()) return s;
  return Secret(t);  // `s` wipes itself on leaving
}

namespace {

// One line into a Secret, the line break dropped; nothing at the end of the input.
std::optional<Secret> read_line(std::FILE* in, const Console& console) {
  Secret line;
  bool any = false;
  for (;;) {
    int c = std::fgetc(in);
    if (c == EOF) {
      if (std::ferror(in)) {
        console.err(std::string("failed to read stdin: ") + std::strerror(errno) + "\n");
        std::clearerr(in);
        return std::nullopt;
      }
      if (!any) return std::nullopt;
      return line;
    }
    any = true;
    if (c == '\n') return line;
    line.push_back(static_cast<char>(c));
  }
}

// Turns the terminal's echo off for its lifetime, when `in` is a terminal.
class EchoOff {
 public:
  explicit EchoOff(std::FILE* in) : fd_(::fileno(in)) {
    if (fd_ < 0 || !::isatty(fd_) || ::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;  // the line break still shows, so the next text starts on a new line
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

std::optional<std::string> FileLineInput::prompt_line(std::string_view prompt) {
  console_.out(prompt);
  auto line = read_line(in_, console_);
  if (!line) return std::nullopt;
  return std::string(trim_white_space(line->view()));
}

std::optional<Secret> FileLineInput::prompt_secret(std::string_view prompt) {
  console_.out(prompt);
  EchoOff quiet(in_);
  auto line = read_line(in_, console_);
  if (!line) return std::nullopt;
  return trim_secret(std::move(*line));
}

}  // namespace corvane
