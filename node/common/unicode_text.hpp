// Unicode handling for typed texts: UTF-8 checks, splitting and trimming at White_Space
// characters, and full lower-casing.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

bool is_white_space(char32_t cp);
bool valid_utf8(std::string_view s);
std::string_view trim_white_space(std::string_view s);
// Runs of white space and white space at either end give no empty words.
std::vector<std::string> split_white_space(std::string_view s);
// Bytes that are not valid UTF-8 are kept as they are.
std::string unicode_lowercase(std::string_view word);

}  // namespace corvane

namespace corvane {

// Number of code points (what the console pads by).
std::size_t code_point_count(std::string_view s);
// `s` written `n` times (frames of box-drawing characters).
std::string repeat_text(std::string_view s, int n);
// Left-aligned and filled with blanks to width code points; longer texts stay whole.
std::string pad_right(std::string_view s, std::size_t width);
// Right-aligned: blanks in front up to width code points; longer texts stay whole.
std::string pad_left(std::string_view s, std::size_t width);
// A text from outside (a peer, a file) made safe to print on a terminal: control characters (C0,
// DEL, C1), the bidirectional controls and bytes that are not UTF-8 become visible escapes
// ("\x1b", "\u{9b}", "\u{202e}"), so that the text cannot move the cursor, rewrite the screen or
// reorder the line. Other texts come back unchanged.
std::string terminal_safe(std::string_view s);
// The same for whole screens of text: line breaks and tabs stay as they are.
std::string terminal_safe_lines(std::string_view s);
// `piece` written `n` times (frame lines of box-drawing characters).
std::string repeat_text(std::string_view piece, std::size_t n);
// Centred in width code points; an odd remainder goes to the right.
std::string pad_center(std::string_view s, std::size_t width);
// The first n bytes, moved back to a character boundary; the whole text when shorter.
std::string_view first_bytes(std::string_view s, std::size_t n);
// The text from byte n on, moved back to a character boundary; empty when shorter.
std::string_view from_byte(std::string_view s, std::size_t n);

}  // namespace corvane
