// The streams the terminal wallet and its dialogs talk through: answers are read a line at a time
// and trimmed of Unicode white space, questions are printed without a line break and flushed.
#pragma once
#include <atomic>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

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

// While it lives, standard output goes through a pipe that one thread hands on to the terminal,
// so that a line printed from another thread while a question waits for its answer lands on a
// line of its own and the question is shown again after it. For a terminal only: `install` gives
// nothing when standard output is not one (or the pipe cannot be made).
class PromptRelay {
 public:
  static std::unique_ptr<PromptRelay> install();
  ~PromptRelay();  // standard output goes straight to the terminal again, nothing lost
  PromptRelay(const PromptRelay&) = delete;
  PromptRelay& operator=(const PromptRelay&) = delete;

  // The one installed, or none.
  static PromptRelay* active();
  // Prints the question once everything written before it is out, and notes that it waits.
  void prompt(std::string_view question);
  // The answer was read: the terminal's echo ended the question's line.
  void answered();

 private:
  PromptRelay(int terminal, int pipe_read);
  void run();
  void drain_locked();
  void hand_on_locked(std::string_view bytes);
  void write_terminal(std::string_view bytes);

  int terminal_;
  int pipe_read_;
  std::mutex mutex_;
  std::string question_;
  bool waiting_ = false;
  bool at_line_start_ = true;
  std::string held_;  // a line other threads are printing while the question waits
  std::atomic<bool> stopping_{false};
  std::thread thread_;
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
