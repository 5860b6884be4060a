/*
 * Repairs text by decoding it to code points and encoding those again, so valid input comes back
 * byte for byte and broken sequences turn into the three bytes of U+FFFD. The result can therefore
 * be longer than the input.
 */
#include "platform/utf8_text.hpp"

#include <cstdint>
#include <vector>

namespace platform {
namespace {

// Expects a valid code point, which utf8_code_points guarantees. U+20AC gives E2 82 AC: the top
// four bits are 2, the middle six 0x02 and the low six 0x2C.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

constexpr char32_t replacement = 0xFFFD;

// Decodes UTF-8 into code points, one U+FFFD per maximal invalid subpart.
std::vector<char32_t> utf8_code_points(std::string_view s) {
  std::vector<char32_t> cps;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      cps.push_back(b);
      ++i;
      continue;
    }
    int need = 0;
    char32_t cp = 0;
    // The allowed range of the second byte only; later ones always take 80 to BF. The narrowed
    // limits below shut out overlong forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      cps.push_back(replacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= s.size()) {
        ok = false;
        break;
      }
      unsigned char c = byte(j);
      unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
      if (c < l || c > h) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    cps.push_back(ok ? cp : replacement);
    // On failure this resumes at the offending byte itself, which may start a valid character: F0
    // 9F 41 yields U+FFFD and then 'A'.
    i = j;
  }
  return cps;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string out;
  for (char32_t c : utf8_code_points(text)) append_utf8(out, c);
  return out;
}

}  // namespace platform
