/*
 * Appends JSON text and diagnostic text to the end of a caller's string, never clearing what is
 * already there. JSON strings are copied in runs found by the shared scan, with a lookup table
 * giving the escape for the byte that ended each run. Numbers are formatted into stack buffers by
 * std::to_chars, which ignores the locale, and doubles are then laid out again from their digits
 * and exponent. The diagnostic escaping is separate and its output is not JSON.
 */
#include "node/json/writer.hpp"

#include "node/json/scan.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace corvane::json {
namespace {

// 0: copied as is; otherwise the escape letter, or 'u' for the \u00XX form.
constexpr auto make_escapes() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  // These must follow the loop, since they replace the 'u' it stored for control bytes that have a
  // short escape.
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> escapes = make_escapes();
constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* e = p + s.size();
  while (p < e) {
    const char* run = p;
    std::uint64_t high = 0;
    p = detail::scan_plain(p, e, high);
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == e) break;
    // The scan stopped before the end, so this byte needs an escape and has a nonzero table entry.
    // The table and the scan's stop set must stay in step, or a NUL would be written after the
    // backslash.
    const unsigned char c = static_cast<unsigned char>(*p++);
    const char esc = escapes[c];
    if (esc == 'u') {
      const char buf[6] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 15]};
      out.append(buf, 6);
    } else {
      const char buf[2] = {'\\', esc};
      out.append(buf, 2);
    }
  }
  out.push_back('"');
}

void append_u64(std::string& out, std::uint64_t v) {
  // The largest value has 20 digits, so the conversion cannot run out of room and r.ec needs no
  // check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_u128(std::string& out, unsigned __int128 v) {
  constexpr std::uint64_t chunk = 10000000000000000000ULL;  // 10^19
  if (v <= ~std::uint64_t{0}) {
    append_u64(out, static_cast<std::uint64_t>(v));
    return;
  }
  // At most 39 digits: up to three chunks of 19.
  std::uint64_t parts[3];
  int n = 0;
  while (v > 0 && n < 3) {
    parts[n++] = static_cast<std::uint64_t>(v % chunk);
    v /= chunk;
  }
  append_u64(out, parts[n - 1]);
  for (int i = n - 2; i >= 0; --i) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, parts[i]);
    const std::size_t len = static_cast<std::size_t>(r.ptr - buf);
    // to_chars drops leading zeros, so lower chunks are padded to 19 digits: 2 * 10^19 + 5 splits
    // into 5 and 2, and the 5 needs 18 zeros before it.
    out.append(19 - len, '0');
    out.append(buf, len);
  }
}

void append_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  // Taken before the zero test, so negative zero comes out as "-0.0".
  if (std::signbit(v)) out.push_back('-');
  v = std::fabs(v);
  if (v == 0) {
    out.append("0.0");
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]XX.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  char digits[20];
  int n = 0;
  digits[n++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') digits[n++] = *p++;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  ++p;  // 'e'
  const bool neg_exp = *p == '-';
  ++p;
  // Reading the exponent as a number drops its zero padding: 1e-07 is written as 1e-7.
  int e = 0;
  while (p < end) e = e * 10 + (*p++ - '0');
  if (neg_exp) e = -e;

  if (e < -5 || e > 15) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    out.push_back(e < 0 ? '-' : '+');
    append_u64(out, static_cast<std::uint64_t>(e < 0 ? -e : e));
  } else if (e >= n - 1) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(e - n + 1), '0');
    out.append(".0");
  } else if (e >= 0) {
    out.append(digits, static_cast<std::size_t>(e + 1));
    out.push_back('.');
    out.append(digits + e + 1, static_cast<std::size_t>(n - e - 1));
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out.append(digits, static_cast<std::size_t>(n));
  }
}

void append_debug_escaped(std::string& out, std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* e = p + s.size();
  auto code_point = [&](unsigned cp) {
    out.append("\\u{");
    char buf[8];
    const auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
    out.push_back('}');
  };
  while (p < e) {
    const unsigned char c = *p;
    switch (c) {
      case '"': out.append("\\\""); ++p; continue;
      case '\\': out.append("\\\\"); ++p; continue;
      case '\t': out.append("\\t"); ++p; continue;
      case '\r': out.append("\\r"); ++p; continue;
      case '\n': out.append("\\n"); ++p; continue;
      case 0: out.append("\\0"); ++p; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      code_point(c);
      ++p;
    } else if (c == 0xC2 && p + 1 < e && p[1] >= 0x80 && p[1] <= 0x9F) {
      // The C1 control characters, U+0080 to U+009F.
      code_point(p[1]);
      p += 2;
    } else {
      out.push_back(static_cast<char>(c));
      ++p;
    }
  }
}

void append_debug_string(std::string& out, std::string_view s) {
  out.push_back('"');
  append_debug_escaped(out, s);
  out.push_back('"');
}

}  // namespace corvane::json
