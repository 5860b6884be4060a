/*
 * Decodes UTF-8 by hand and builds trimming, splitting, lower-casing, padding and terminal
 * escaping on that. The decoding loops hand next_code_point a position, which it moves on by at
 * least one byte, so they end even on broken input. Trimming and splitting give back slices of the
 * source rather than re-encoded text, which keeps invalid bytes intact. Only lower-casing needs
 * the platform's character tables, through a locale that is created once and shared.
 */
#include "node/common/unicode_text.hpp"

#include <cwctype>

#include <locale.h>

namespace corvane {
namespace {

// Lies above 0x10FFFF, so no decoded character can equal it, and is_white_space answers false for
// it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at pos (advancing it); an invalid sequence gives kInvalid and
// consumes one byte, which is then kept as it is.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  // The lead byte gives the length; 0 marks a stray continuation byte (0x80 to 0xBF) or a byte
  // from 0xF8 up, neither of which can start a sequence.
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return kInvalid;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for length 2, 3 or 4.
  char32_t cp = c & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    unsigned char cc = b(pos + i);
    if ((cc & 0xC0) != 0x80) {
      ++pos;
      return kInvalid;
    }
    cp = cp << 6 | (cc & 0x3F);
  }
  // Indexed by length. Refuses overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte
  // sequence must reach. Surrogates are refused as well.
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kInvalid;
  }
  pos += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The White_Space property.
locale_t utf8_ctype() {
  // Made on first use and kept for the life of the process. A failed newlocale leaves 0 here for
  // good, so callers test for it.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool is_letter(char32_t cp) {
  locale_t loc = utf8_ctype();
  return loc != static_cast<locale_t>(0) && iswalpha_l(static_cast<wint_t>(cp), loc);
}

}  // namespace

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();)
    if (next_code_point(s, pos) == kInvalid) return false;
  return true;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0, end = s.size();
  // Leading: decode forwards.
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t before = pos;
    if (!is_white_space(next_code_point(s, pos))) {
      start = before;
      break;
    }
    start = pos;
  }
  // Trailing: find the end of the last non-white code point.
  end = start;
  // Decodes forwards again, since end may only stop after a whole character. For a text of white
  // space alone, start is already s.size() and the result is empty.
  for (std::size_t pos = start; pos < s.size();) {
    if (!is_white_space(next_code_point(s, pos))) end = pos;
  }
  return s.substr(start, end - start);
}

std::vector<std::string> split_white_space(std::string_view s) {
  std::vector<std::string> words;
  std::string current;
  bool in_word = false;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t before = pos;
    char32_t cp = next_code_point(s, pos);
    if (cp != kInvalid && is_white_space(cp)) {
      if (in_word) words.push_back(std::move(current));
      // The string was moved from and its content is unspecified, so it must be emptied before the
      // next word is gathered.
      current.clear();
      in_word = false;
    } else {
      current.append(s.substr(before, pos - before));
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(current));
  return words;
}

// Full lower-casing: the one-to-one mappings plus the two that are not (dotted capital I
// becomes i with a combining dot; capital sigma ends a word as final sigma).
std::string unicode_lowercase(std::string_view word) {
  // cps and raw run in parallel: raw[i] holds the source bytes of cps[i], for output when there is
  // nothing to map.
  std::vector<char32_t> cps;
  std::vector<std::string_view> raw;
  for (std::size_t pos = 0; pos < word.size();) {
    std::size_t before = pos;
    cps.push_back(next_code_point(word, pos));
    raw.push_back(word.substr(before, pos - before));
  }
  std::string out;
  locale_t loc = utf8_ctype();
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t cp = cps[i];
    if (cp == kInvalid) {
      out.append(raw[i]);
    } else if (cp < 0x80) {
      out += (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp + 32) : static_cast<char>(cp);
    } else if (cp == 0x0130) {
      append_utf8(out, 'i');
      append_utf8(out, 0x0307);
    } else if (cp == 0x03A3) {
      // Only the direct neighbours count. In "ΟΔΟΣ" the sigma follows a letter and none comes
      // after it, so it becomes U+03C2; a sigma standing alone becomes U+03C3. Without the locale
      // is_letter is false and U+03C3 is always chosen.
      bool after_letter = i > 0 && cps[i - 1] != kInvalid && is_letter(cps[i - 1]);
      bool before_letter = i + 1 < cps.size() && cps[i + 1] != kInvalid && is_letter(cps[i + 1]);
      append_utf8(out, after_letter && !before_letter ? 0x03C2 : 0x03C3);
    } else if (loc != static_cast<locale_t>(0)) {
      append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)));
    } else {
      out.append(raw[i]);
    }
  }
  return out;
}

}  // namespace corvane

namespace corvane {

std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) next_code_point(s, pos);
  return n;
}

// A zero or negative count gives an empty text. The std::size_t overload below makes a call with
// an unsigned int count ambiguous.
std::string repeat_text(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string pad_right(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t n = code_point_count(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string pad_left(std::string_view s, std::size_t width) {
  std::size_t n = code_point_count(s);
  std::string out;
  if (n < width) out.assign(width - n, ' ');
  out += s;
  return out;
}

std::string terminal_safe(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      if (b < 0x20 || b == 0x7f) {
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
      } else {
        out += static_cast<char>(b);
      }
      continue;
    }
    const std::size_t len = (b >= 0xF0) ? 4 : (b >= 0xE0) ? 3 : (b >= 0xC0) ? 2 : 1;
    // Only the lead byte is escaped and the scan resumes at the next one, so a broken sequence
    // cannot swallow readable characters behind it.
    if (len == 1 || start + len > s.size() || !valid_utf8(s.substr(start, len))) {
      ++pos;
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
      continue;
    }
    pos += len;
    // C1 controls: U+0080 to U+009F, two bytes C2 80 to C2 9F.
    if (len == 2 && b == 0xC2 && static_cast<unsigned char>(s[start + 1]) < 0xA0) {
      // After C2 the second byte equals the code point: C2 9B is U+009B, so its two hex digits are
      // printed directly.
      const unsigned char c = static_cast<unsigned char>(s[start + 1]);
      out += "\\u{";
      out += hex[c >> 4];
      out += hex[c & 15];
      out += '}';
      continue;
    }
    // Bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069): they
    // reorder how the rest of the line shows.
    if (len == 3 && b == 0xE2) {
      const unsigned char c1 = static_cast<unsigned char>(s[start + 1]);
      const unsigned char c2 = static_cast<unsigned char>(s[start + 2]);
      if ((c1 == 0x80 && c2 >= 0xAA && c2 <= 0xAE) || (c1 == 0x81 && c2 >= 0xA6 && c2 <= 0xA9)) {
        // E2 contributes 0x2000. For E2 81 A6 the rest is 0x40 and 0x26, giving 0x2066, always
        // four hex digits.
        const unsigned cp = 0x2000u | (static_cast<unsigned>(c1 & 0x3F) << 6) | (c2 & 0x3F);
        out += "\\u{";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
        out += '}';
        continue;
      }
    }
    out.append(s.substr(start, len));
  }
  return out;
}

std::string terminal_safe_lines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  // Cutting at "\n" and "\t" cannot split a character, as both are single ASCII bytes. When the
  // text ends in one, from equals s.size() and the last pass adds an empty piece.
  while (from <= s.size()) {
    const std::size_t at = s.find_first_of("\n\t", from);
    const std::size_t end = at == std::string_view::npos ? s.size() : at;
    out += terminal_safe(s.substr(from, end - from));
    if (at == std::string_view::npos) break;
    out += s[at];
    from = at + 1;
  }
  return out;
}

std::string repeat_text(std::string_view piece, std::size_t n) {
  std::string s;
  s.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

std::string pad_center(std::string_view s, std::size_t width) {
  std::size_t n = code_point_count(s);
  if (n >= width) return std::string(s);
  // Width 10 and 7 code points leave 3 blanks: 1 on the left, 2 on the right.
  std::size_t left = (width - n) / 2;
  std::string out(left, ' ');
  out += s;
  out.append(width - n - left, ' ');
  return out;
}

namespace {
// Steps back while the byte at the cut is a continuation byte. For "aé" (61 C3 A9) and n = 2 the
// cut moves to 1, so first_bytes gives "a" and from_byte gives "é"; sharing this helper makes the
// two halves join up without gap or overlap.
std::size_t back_to_boundary(std::string_view s, std::size_t n) {
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}
}  // namespace

std::string_view first_bytes(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s;
  return s.substr(0, back_to_boundary(s, n));
}

std::string_view from_byte(std::string_view s, std::size_t n) {
  if (n >= s.size()) return {};
  return s.substr(back_to_boundary(s, n));
}

}  // namespace corvane
