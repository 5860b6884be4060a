#include "node/common/console.hpp"

#include <cstdio>

#include <istream>
#include <ostream>

#include "node/common/unicode_text.hpp"

namespace corvane {

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string MenuConsole::read_line() {
  std::string line;
  if (!std::getline(in_, line)) {
    if (in_.eof()) ended_ = true;
    in_.clear(in_.rdstate() & ~std::ios::failbit);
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
