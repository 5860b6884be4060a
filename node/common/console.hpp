// The streams the terminal wallet and its dialogs talk through: answers are read a line at a time
// and trimmed of Unicode white space, questions are printed without a line break and flushed.
#pragma once
#include <iosfwd>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace corvane {

// Writes the text to standard output in one call and flushes it, so lines printed from several
// threads stay whole.
void write_stdout(std::string_view text);

// A stream buffer that hands whole lines on to `target` through terminal_safe_lines (a flush hands
// on the rest, a character cut in two waiting for its end): whatever a screen prints, from files,
// peers, relays or pasted keys, reaches the terminal without control characters.
class TerminalSafeBuf : public std::streambuf {
 public:
  explicit TerminalSafeBuf(std::streambuf* target) : target_(target) {}
  ~TerminalSafeBuf() override;
  TerminalSafeBuf(const TerminalSafeBuf&) = delete;
  TerminalSafeBuf& operator=(const TerminalSafeBuf&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void pass(bool all);
  std::streambuf* target_;
  std::string pending_;
};

// An output stream over another one's buffer, through a TerminalSafeBuf.
class TerminalSafeStream : public std::ostream {
 public:
  explicit TerminalSafeStream(std::ostream& target) : std::ostream(nullptr), buf_(target.rdbuf()) { rdbuf(&buf_); }
  ~TerminalSafeStream() override { flush(); }

 private:
  TerminalSafeBuf buf_;
};

class MenuConsole {
 public:
  MenuConsole(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
  // One line, trimmed of Unicode white space; a read error or the end of input gives what was read.
  std::string read_line();
  // Prints the question without a line break, flushes, reads the answer.
  std::string ask(std::string_view question);
  // True when the last read met the end of the input (the next one reads again).
  bool at_end() const { return ended_; }
  std::ostream& out() { return out_; }

 private:
  std::istream& in_;
  std::ostream& out_;
  bool ended_ = false;
};

}  // namespace corvane
