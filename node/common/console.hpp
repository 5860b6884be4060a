// The streams the terminal wallet and its dialogs talk through: answers are read a line at a time
// and trimmed of Unicode white space, questions are printed without a line break and flushed.
#pragma once
#include <iosfwd>
#include <string>
#include <string_view>

namespace corvane {

// Writes the text to standard output in one call and flushes it, so lines printed from several
// threads stay whole.
void write_stdout(std::string_view text);

class MenuConsole {
 public:
  MenuConsole(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
  // One line, trimmed of Unicode white space; a read error or the end of input gives what was read.
  std::string read_line();
  // Prints the question without a line break, flushes, reads the answer.
  std::string ask(std::string_view question);
  // True once a read met the end of the input.
  bool at_end() const { return ended_; }
  std::ostream& out() { return out_; }

 private:
  std::istream& in_;
  std::ostream& out_;
  bool ended_ = false;
};

}  // namespace corvane
