// Pull reader over one complete JSON text: tokens, numbers and strings read in place,
// unknown values skipped without recursion, and every error as its exact text with the
// " at line L column C" suffix. Record readers (record.hpp) are built on top of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::json {

// Arrays and objects read into values may nest this deep; skipped values are not limited.
inline constexpr int max_depth = 127;

// The error texts, as stored messages carry them.
namespace err {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace err

// A JSON number as the reader classifies it: integers that fit 64 bits stay integers,
// everything else (fraction, exponent, too many digits) is a double.
struct Number {
  enum class Kind : std::uint8_t { unsigned_int, signed_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;  // unsigned_int
  std::int64_t i = 0;   // signed_int (always negative, or the 0 of "-0")
  double d = 0;         // floating; also the value of "-0" for double fields
};

// Line and column of a byte offset: line counts line feeds before the line's start,
// column counts bytes from the line's start.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};
Position position_of(std::string_view text, std::size_t offset);

class Reader {
 public:
  explicit Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // --- position and errors -------------------------------------------------
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
  std::string_view text() const { return {begin_, size()}; }
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

  // Each records the first error only and returns false, so callers can `return r.fail_...`.
  bool fail_at(std::size_t offset, std::string_view message);
  // At the current reading position (errors about a value, a key or a missing field).
  bool fail_here(std::string_view message) { return fail_at(offset(), message); }
  // Just after the byte being examined (syntax errors).
  bool fail_peek(std::string_view message) { return fail_at(offset() < size() ? offset() + 1 : size(), message); }

  // --- bytes -----------------------------------------------------------------
  // Skips white space and returns the next byte, or -1 at the end of the text.
  int peek() {
    while (p_ < end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++p_;
    }
    return -1;
  }
  void eat() { ++p_; }
  const char* cursor() const { return p_; }
  void seek(const char* p) { p_ = p; }

  // After the top-level value: only white space may follow.
  bool finish();

  // --- nesting ---------------------------------------------------------------
  // Call with the opening bracket peeked but not consumed; consumes it.
  bool enter() {
    if (++depth_ > max_depth) return fail_peek(err::recursion_limit);
    ++p_;
    return true;
  }
  void leave() { --depth_; }
  int depth() const { return depth_; }
  void set_depth(int d) { depth_ = d; }

  // --- containers (opening bracket already consumed) -------------------------
  // Sets `more` when a key follows (its opening quote peeked), clears it at the closing brace
  // (peeked, not consumed). `first` tracks the first entry.
  bool next_key(bool& first, bool& more);
  // Reads the key string: `key` views the input when it has no escapes, else `scratch`.
  bool read_key(std::string_view& key, std::string& scratch);
  bool colon();
  // The same for arrays; the closing bracket is peeked, not consumed.
  bool next_element(bool& first, bool& more);
  // After the last expected element of a fixed-length array: the closing bracket must follow.
  bool end_fixed_array();
  // After the data of a one-key enumeration object: the closing brace must follow.
  bool end_enum_object();

  // --- values ----------------------------------------------------------------
  // Opening quote peeked; consumes the string and appends its unescaped bytes to `out`.
  bool read_string(std::string& out);
  // At '-' or a digit.
  bool read_number(Number& n);
  // The rest of a literal after its first letter was consumed.
  bool read_ident(std::string_view rest);
  // A non-negative integer of up to 128 bits, digits only.
  bool read_u128(unsigned __int128& out);
  // Skips one value of any type and depth with an explicit stack.
  bool skip_value();
  // The same for a value of a known key that is kept to be read later: its nesting counts
  // against the limit from the current depth, as reading it would.
  bool skip_held_value();
  // The invalid-type error for the value at the reading position: describes what was found.
  bool fail_invalid_type(std::string_view expected);
  // "invalid value: {found}, expected {expected}" at the reading position.
  bool fail_invalid_value(std::string_view found, std::string_view expected);

 private:
  bool read_escape(std::string& out);
  bool read_hex4(unsigned& value);
  bool skip_string();
  bool skip_number();
  bool skip(bool counted);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string error_;
};

// Description of a number in the invalid-type and invalid-value errors.
std::string describe_number(const Number& n);

}  // namespace corvane::json
