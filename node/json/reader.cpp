/*
 * Reads JSON text in one forward pass, with the caller pulling keys, elements and values one at a
 * time instead of receiving a tree. The cursor p_ is shared by all the methods: each expects it at
 * a certain byte and leaves it where the next one starts. Failures return false up the call chain,
 * and the first one fixes the message and position in error_. The skip methods walk over unwanted
 * values with nearly the same grammar but store nothing.
 */
#include "node/json/reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "node/json/scan.hpp"
#include "node/json/writer.hpp"

namespace corvane::json {
namespace {

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Surrogates are not refused here; read_escape has already done so. For example 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const unsigned char* s, const unsigned char* e) {
  while (s < e) {
    const unsigned char c = *s;
    if (c < 0x80) {
      ++s;
      continue;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // Only the second byte needs narrower bounds: after E0 a value below A0 would be overlong,
      // and after ED one above 9F would be a surrogate. F0 and F4 are bounded likewise, against
      // overlong forms and code points above U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // n continuation bytes must follow the lead, so a sequence cut off by the end is refused
    // before s[1] is read.
    if (static_cast<std::size_t>(e - s) <= n) return false;
    if (s[1] < lo || s[1] > hi) return false;
    for (std::size_t k = 2; k <= n; ++k)
      if ((s[k] & 0xC0) != 0x80) return false;
    s += n + 1;
  }
  return true;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

Position position_of(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line_start = 0;
  std::size_t lines = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++lines;
      line_start = i + 1;
    }
  }
  return Position{1 + lines, offset - line_start};
}

bool Reader::fail_at(std::size_t off, std::string_view message) {
  // The first error wins: a caller that fails again while unwinding cannot replace the more
  // precise message.
  if (!error_.empty()) return false;
  const Position pos = position_of(text(), off);
  error_.reserve(message.size() + 32);
  error_.append(message);
  error_.append(" at line ");
  append_u64(error_, pos.line);
  error_.append(" column ");
  append_u64(error_, pos.column);
  return false;
}

bool Reader::finish() {
  if (peek() >= 0) return fail_peek(err::trailing_characters);
  return true;
}

// Start with `first` true and call once before each key. With `more` true the cursor is on the
// key's opening quote; with `more` false it is still on the closing brace, which the caller must
// consume. The brace is tested before the comma, so an empty object and the end of a full one take
// the same path.
bool Reader::next_key(bool& first, bool& more) {
  int c = peek();
  if (c < 0) return fail_peek(err::eof_object);
  if (c == '}') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    if (c != '"') return fail_peek(err::key_must_be_string);
    more = true;
    return true;
  }
  if (c != ',') return fail_peek(err::expected_object_comma);
  eat();
  c = peek();
  if (c == '"') {
    more = true;
    return true;
  }
  // A brace here follows a comma: {"a":1,} fails at this point, not at the test above.
  if (c == '}') return fail_peek(err::trailing_comma);
  if (c < 0) return fail_peek(err::eof_value);
  return fail_peek(err::key_must_be_string);
}

// The key is a view either into the input or into `scratch`, so it lasts only until `scratch` is
// changed or the input goes away.
bool Reader::read_key(std::string_view& key, std::string& scratch) {
  // Fast path: a key without escapes is viewed in place.
  const char* start = p_ + 1;
  std::uint64_t high = 0;
  const char* q = detail::scan_plain(start, end_, high);
  if (q < end_ && *q == '"') {
    p_ = q + 1;
    // The top bits of `high` show whether the run held a byte of 0x80 or more; plain ASCII keys
    // skip the UTF-8 check.
    if ((high & 0x8080808080808080ULL) && !valid_utf8(reinterpret_cast<const unsigned char*>(start),
                                     reinterpret_cast<const unsigned char*>(q)))
      return fail_here(err::invalid_code_point);
    key = std::string_view(start, static_cast<std::size_t>(q - start));
    return true;
  }
  // p_ has not moved from the opening quote, so the key is read again from its start. Unterminated
  // keys and control characters also come this way and get their error from read_string.
  scratch.clear();
  if (!read_string(scratch)) return false;
  key = scratch;
  return true;
}

bool Reader::colon() {
  const int c = peek();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek(err::eof_object);
  return fail_peek(err::expected_colon);
}

// Works like next_key: the closing bracket is left for the caller. With `more` true the byte ahead
// is not checked as the start of a value; reading the element does that.
bool Reader::next_element(bool& first, bool& more) {
  int c = peek();
  if (c < 0) return fail_peek(err::eof_list);
  if (c == ']') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (c != ',') return fail_peek(err::expected_list_comma);
  eat();
  c = peek();
  if (c == ']') return fail_peek(err::trailing_comma);
  if (c < 0) return fail_peek(err::eof_value);
  more = true;
  return true;
}

// For use after the last expected element. Unlike next_element it consumes the bracket, and it
// tells a trailing comma from a surplus element.
bool Reader::end_fixed_array() {
  int c = peek();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    if (peek() == ']') return fail_peek(err::trailing_comma);
    return fail_peek(err::trailing_characters);
  }
  if (c < 0) return fail_peek(err::eof_list);
  return fail_peek(err::trailing_characters);
}

// Nothing but the closing brace may follow, so a comma leading to a second key is refused as well.
bool Reader::end_enum_object() {
  const int c = peek();
  if (c == '}') {
    eat();
    return true;
  }
  if (c < 0) return fail_here(err::eof_object);
  return fail_here(err::expected_value);
}

// All four bytes are consumed before a bad digit is reported, which puts the error after the group
// whichever digit was wrong. `value` is written only on success.
bool Reader::read_hex4(unsigned& value) {
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail_here(err::eof_string);
  }
  unsigned v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(static_cast<unsigned char>(p_[k]));
    if (h < 0) ok = false;
    v = (v << 4) | static_cast<unsigned>(h < 0 ? 0 : h);
  }
  p_ += 4;
  if (!ok) return fail_here(err::invalid_escape);
  value = v;
  return true;
}

bool Reader::read_escape(std::string& out) {
  // At the byte after the backslash.
  if (p_ >= end_) return fail_here(err::eof_string);
  const char c = *p_++;
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail_here(err::invalid_escape);
  }
  unsigned n = 0;
  if (!read_hex4(n)) return false;
  // A trailing surrogate with no leading one before it encodes no character.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(err::lone_surrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return true;
  }
  // A leading surrogate: the trailing one must follow at once.
  if (p_ >= end_) return fail_here(err::eof_string);
  if (*p_ != '\\') {
    ++p_;
    return fail_here(err::unexpected_end_of_hex);
  }
  ++p_;
  if (p_ >= end_) return fail_here(err::eof_string);
  if (*p_ != 'u') {
    ++p_;
    return fail_here(err::unexpected_end_of_hex);
  }
  ++p_;
  unsigned n2 = 0;
  if (!read_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(err::lone_surrogate);
  append_utf8(out, 0x10000 + (((n - 0xD800) << 10) | (n2 - 0xDC00)));
  return true;
}

// Appends to `out` without clearing it, and a failure leaves the part read so far there.
bool Reader::read_string(std::string& out) {
  ++p_;  // opening quote
  bool bad_utf8 = false;
  for (;;) {
    const char* start = p_;
    std::uint64_t high = 0;
    p_ = detail::scan_plain(p_, end_, high);
    // Checking run by run is enough: a run ends at a quote, backslash, control character or the
    // end of input, none of which can stand inside a multi-byte sequence. The verdict is held back
    // so that a syntax error later in the string is reported first.
    if ((high & 0x8080808080808080ULL) && !bad_utf8 &&
        !valid_utf8(reinterpret_cast<const unsigned char*>(start), reinterpret_cast<const unsigned char*>(p_)))
      bad_utf8 = true;
    out.append(start, static_cast<std::size_t>(p_ - start));
    if (p_ >= end_) return fail_here(err::eof_string);
    const char c = *p_++;
    if (c == '"') break;
    if (c == '\\') {
      if (!read_escape(out)) return false;
      continue;
    }
    return fail_here(err::control_character);
  }
  // The text is checked as a whole once the string is complete.
  if (bad_utf8) return fail_here(err::invalid_code_point);
  return true;
}

// Escapes are checked for form only. A lone surrogate or malformed UTF-8, which read_string
// refuses, passes in a skipped string.
bool Reader::skip_string() {
  ++p_;
  for (;;) {
    std::uint64_t high = 0;
    p_ = detail::scan_plain(p_, end_, high);
    if (p_ >= end_) return fail_here(err::eof_string);
    const char c = *p_++;
    if (c == '"') return true;
    if (c != '\\') return fail_here(err::control_character);
    if (p_ >= end_) return fail_here(err::eof_string);
    const char e = *p_++;
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        unsigned v;
        if (!read_hex4(v)) return false;
        break;
      }
      default: return fail_here(err::invalid_escape);
    }
  }
}

bool Reader::read_ident(std::string_view rest) {
  for (char want : rest) {
    if (p_ >= end_) return fail_here(err::eof_value);
    // The byte is consumed before the comparison, so the error position lies just past the
    // mismatch.
    if (*p_++ != want) return fail_here(err::expected_ident);
  }
  return true;
}

// Fraction and exponent after the integer digits; shared by reading and skipping.
// `exp_value` receives the written exponent (saturated) for range decisions.
static bool scan_fraction_exponent(Reader& r, const char*& p, const char* end, bool& is_float, long& exp_value) {
  exp_value = 0;
  if (p < end && *p == '.') {
    is_float = true;
    ++p;
    if (p >= end || !is_digit(*p)) {
      // The scan runs on a local cursor; the reader has to be moved there first or the error would
      // point at the number's start.
      r.seek(p);
      return r.fail_peek(p >= end ? err::eof_value : err::invalid_number);
    }
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    is_float = true;
    ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) {
      neg = *p == '-';
      ++p;
    }
    if (p >= end) {
      r.seek(p);
      return r.fail_here(err::eof_value);
    }
    if (!is_digit(*p)) {
      r.seek(p + 1);
      return r.fail_here(err::invalid_number);
    }
    while (p < end && is_digit(*p)) {
      // Growth stops once the value reaches 100000, so it never exceeds 999999 and cannot overflow
      // a long. That is far beyond a double's range, so the decision on size is unaffected.
      if (exp_value < 100000) exp_value = exp_value * 10 + (*p - '0');
      ++p;
    }
    if (neg) exp_value = -exp_value;
  }
  return true;
}

// Integers that fit keep their exact value as unsigned or signed; fractions, exponents and larger
// integers become doubles. The cursor must be on a minus sign or the first digit.
bool Reader::read_number(Number& n) {
  const char* start = p_;
  const char* p = p_;
  const bool neg = *p == '-';
  if (neg) ++p;
  if (p >= end_) {
    p_ = p;
    return fail_here(err::eof_value);
  }
  std::uint64_t sig = 0;
  bool overflow = false;
  std::size_t int_digits = 0;
  if (*p == '0') {
    ++p;
    // A leading zero adds nothing to the magnitude, so it is not counted as an integer digit.
    int_digits = 0;
    if (p < end_ && is_digit(*p)) {
      p_ = p;
      return fail_peek(err::invalid_number);
    }
  } else if (is_digit(*p)) {
    while (p < end_ && is_digit(*p)) {
      const unsigned d = static_cast<unsigned>(*p - '0');
      if (!overflow) {
        // Tests before multiplying, as the product could wrap. With sig 1844674407370955161 the
        // digit 5 still fits and gives exactly 2^64 - 1, while 6 overflows. Later digits are still
        // consumed and counted.
        if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
          overflow = true;
        else
          sig = sig * 10 + d;
      }
      ++int_digits;
      ++p;
    }
  } else {
    p_ = p + 1;
    return fail_here(err::invalid_number);
  }
  // An integer beyond 64 bits is not an error: it is parsed again from its text as a double.
  bool is_float = overflow;
  long exp_value = 0;
  if (!scan_fraction_exponent(*this, p, end_, is_float, exp_value)) return false;
  p_ = p;
  if (!is_float) {
    if (!neg) {
      n.kind = Number::Kind::unsigned_int;
      n.u = sig;
      return true;
    }
    // An integer zero cannot carry a sign, so the minus survives only in n.d.
    if (sig == 0) {
      n.kind = Number::Kind::signed_int;
      n.i = 0;
      n.d = -0.0;
      return true;
    }
    // The bound is inclusive because -2^63 is a valid int64. Subtracting from 0 in unsigned
    // arithmetic reaches it without a signed overflow.
    if (sig <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Kind::signed_int;
      n.i = static_cast<std::int64_t>(0 - sig);
      n.d = -static_cast<double>(sig);
      return true;
    }
    n.kind = Number::Kind::floating;
    n.d = -static_cast<double>(sig);
    return true;
  }
  n.kind = Number::Kind::floating;
  double d = 0;
  const auto res = std::from_chars(neg ? start + 1 : start, p, d);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large is refused; too small rounds to zero.
    const long magnitude = static_cast<long>(int_digits) + exp_value;
    if (magnitude > 0) return fail_here(err::number_out_of_range);
    d = 0;
  } else if (res.ec != std::errc() || std::isinf(d)) {
    return fail_here(err::number_out_of_range);
  }
  // The text was parsed without its sign, so a negative number that rounds to zero comes out as
  // -0.0.
  n.d = neg ? -d : d;
  return true;
}

// Follows the grammar of read_number without its range check, so 1e400 can be skipped though it
// cannot be read.
bool Reader::skip_number() {
  const char* p = p_;
  if (*p == '-') ++p;
  if (p >= end_) {
    p_ = p;
    return fail_here(err::eof_value);
  }
  if (*p == '0') {
    ++p;
    if (p < end_ && is_digit(*p)) {
      p_ = p;
      return fail_peek(err::invalid_number);
    }
  } else if (is_digit(*p)) {
    while (p < end_ && is_digit(*p)) ++p;
  } else {
    p_ = p + 1;
    return fail_here(err::invalid_number);
  }
  bool is_float = false;
  long e = 0;
  if (!scan_fraction_exponent(*this, p, end_, is_float, e)) return false;
  p_ = p;
  return true;
}

// A point or exponent after the digits is left unread for the next call to meet. `out` is written
// only on success.
bool Reader::read_u128(unsigned __int128& out) {
  // Digits only: no sign, no fraction, no exponent.
  if (p_ >= end_) return fail_here(err::eof_value);
  const char c = *p_++;
  if (c == '0') {
    if (p_ < end_ && is_digit(*p_)) return fail_peek(err::invalid_number);
    out = 0;
    return true;
  }
  if (!is_digit(c)) return fail_here(err::invalid_number);
  using u128 = unsigned __int128;
  const u128 max = ~u128{0};
  u128 v = static_cast<u128>(c - '0');
  bool overflow = false;
  while (p_ < end_ && is_digit(*p_)) {
    const unsigned d = static_cast<unsigned>(*p_ - '0');
    if (!overflow) {
      if (v > (max - d) / 10)
        overflow = true;
      else
        v = v * 10 + d;
    }
    ++p_;
  }
  if (overflow) return fail_here(err::number_out_of_range);
  out = v;
  return true;
}

bool Reader::skip_value() { return skip(false); }

// Brackets opened while skipping count against max_depth, on top of the levels already held in
// depth_; skip_value sets no such limit.
bool Reader::skip_held_value() { return skip(true); }

// Each turn of the outer loop takes one value, then the inner loop closes the brackets ending
// there and steps over a comma to the next value.
bool Reader::skip(bool counted) {
  // Explicit stack of open brackets: unknown values may nest arbitrarily deep.
  char small[64];
  std::vector<char> spill;
  std::size_t depth = 0;
  auto push = [&](char c) {
    // The first 64 levels need no allocation. top and pop compare the depth with the same limit,
    // so level 65 is the first one found in `spill`.
    if (depth < sizeof small)
      small[depth] = c;
    else
      spill.push_back(c);
    ++depth;
  };
  auto top = [&]() { return depth <= sizeof small ? small[depth - 1] : spill.back(); };
  auto pop = [&]() {
    if (depth > sizeof small) spill.pop_back();
    --depth;
  };
  for (;;) {
    // A value starts here.
    int c = peek();
    bool opened = false;
    switch (c) {
      case -1: return fail_peek(err::eof_value);
      case 'n': eat(); if (!read_ident("ull")) return false; break;
      case 't': eat(); if (!read_ident("rue")) return false; break;
      case 'f': eat(); if (!read_ident("alse")) return false; break;
      case '"': if (!skip_string()) return false; break;
      case '[':
      case '{':
        // With depth_ at 3 and two brackets open here, this one would be level 6. The test comes
        // before the bracket is consumed.
        if (counted && static_cast<std::size_t>(depth_) + depth + 1 > static_cast<std::size_t>(max_depth))
          return fail_peek(err::recursion_limit);
        eat();
        push(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (!skip_number()) return false;
          break;
        }
        return fail_peek(err::expected_value);
    }
    // After a value, or right after an opening bracket: close what ends here.
    bool accept_comma = !opened;
    // In [[],1] the inner bracket closes, which allows a comma; the comma is eaten and the loop
    // ends at the 1. Right after an opening bracket no comma is allowed, so in [,1] it is left in
    // place and refused as a value.
    for (;;) {
      // No bracket is open, so the value just passed was the whole one asked for.
      if (depth == 0) return true;
      const char frame = top();
      c = peek();
      if (c < 0) return fail_peek(frame == '[' ? err::eof_list : err::eof_object);
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        pop();
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        if (c != ',') return fail_peek(frame == '[' ? err::expected_list_comma : err::expected_object_comma);
        eat();
        const int n = peek();
        if ((n == ']' && frame == '[') || (n == '}' && frame == '{')) return fail_peek(err::trailing_comma);
      }
      break;
    }
    // Inside an object a key and its colon come before each value, so they are consumed here and
    // the outer loop always starts at a value.
    if (top() == '{') {
      c = peek();
      if (c < 0) return fail_peek(err::eof_object);
      if (c != '"') return fail_peek(err::key_must_be_string);
      if (!skip_string()) return false;
      if (!colon()) return false;
    }
  }
}

std::string describe_number(const Number& n) {
  std::string s;
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      s = "integer `";
      append_u64(s, n.u);
      break;
    case Number::Kind::signed_int:
      s = "integer `";
      append_i64(s, n.i);
      break;
    case Number::Kind::floating:
      s = "floating point `";
      append_double(s, n.d);
      break;
  }
  s.push_back('`');
  return s;
}

// The caller has already read the value and passes its description, so nothing more is consumed.
bool Reader::fail_invalid_value(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m.append(found).append(", expected ").append(expected);
  return fail_here(m);
}

// Reads the unwanted value in order to name it in the message. If that value is itself malformed,
// its syntax error is reported instead.
bool Reader::fail_invalid_type(std::string_view expected) {
  std::string found;
  const int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (!read_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!read_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!read_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      found = "string ";
      append_debug_string(found, s);
      break;
    }
    // Sequences and maps are named by their opening bracket alone, which is not consumed.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!read_number(n)) return false;
        found = describe_number(n);
        break;
      }
      if (c < 0) return fail_peek(err::eof_value);
      return fail_peek(err::expected_value);
  }
  std::string m = "invalid type: ";
  m.append(found).append(", expected ").append(expected);
  return fail_here(m);
}

}  // namespace corvane::json
