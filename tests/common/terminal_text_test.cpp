// Texts from outside made safe for a terminal: which characters become escapes, and the stream
// that passes a screen's lines on through the same rule.
#include <gtest/gtest.h>

#include <sstream>

#include "node/common/console.hpp"
#include "node/common/unicode_text.hpp"

namespace corvane {
namespace {

TEST(TerminalText, ControlsBecomeVisibleEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain é 💎 ╔═╗", "plain é 💎 ╔═╗"},
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
      {"a\nb\tc\r", "a\\x0ab\\x09c\\x0d"},
      {"\xc2\x9b" "31m\xc2\x85", "\\u{9b}31m\\u{85}"},
      {"\xc2\xa0", "\xc2\xa0"},  // the first character past the C1 block is printed
      {"\u202atx\u202b\u202c\u202d\u202e", "\\u{202a}tx\\u{202b}\\u{202c}\\u{202d}\\u{202e}"},
      {"\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"\u2029\u202f\u2065\u206a", "\u2029\u202f\u2065\u206a"},  // neighbours of both ranges
      {"\xff\xe2\x80", "\\xff\\xe2\\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(terminal_safe(in), out) << in;
  EXPECT_EQ(terminal_safe_lines("a\x1b\nb\t\u202e\n"), "a\\x1b\nb\t\\u{202e}\n");
}

TEST(TerminalText, TheStreamPassesWholeLinesAndWaitsForACutCharacter) {
  std::ostringstream target;
  {
    TerminalSafeStream out(target);
    out << "line \x1b[2J one\nprompt : ";
    EXPECT_EQ(target.str(), "line \\x1b[2J one\n");
    out.flush();
    EXPECT_EQ(target.str(), "line \\x1b[2J one\nprompt : ");
    // The two halves of one character on either side of a flush are printed as that character.
    const std::string rlo = "\u202e";
    out << rlo.substr(0, 2) << std::flush;
    out << rlo.substr(2) << "x\n";
    out << "no break at the end";
  }
  EXPECT_EQ(target.str(), "line \\x1b[2J one\nprompt : \\u{202e}x\nno break at the end");
}

}  // namespace
}  // namespace corvane
