#include "node/common/console.hpp"

#include <cstdio>
#include <iostream>
#include <istream>
#include <ostream>

#include "node/common/unicode_text.hpp"

namespace corvane {

TerminalSafeBuf::~TerminalSafeBuf() {
  pass(true);
  if (!pending_.empty()) target_->sputn(pending_.data(), static_cast<std::streamsize>(pending_.size()));
  target_->pubsync();
}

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
    ended_ = in_.eof();
    // On a terminal the end of input (Ctrl-D) ends this answer only: the next question is read
    // again. A file or a pipe simply ends once more. Standard input's own end mark is sticky.
    in_.clear();
    if (&in_ == &std::cin) std::clearerr(stdin);
  }
  return std::string(trim_white_space(line));
}

std::string MenuConsole::ask(std::string_view question) {
  out_ << question;
  out_.flush();
  out_.clear();
  return read_line();
}

}  // namespace corvane
