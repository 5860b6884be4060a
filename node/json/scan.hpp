// Word-at-a-time scan for the bytes that end a plain run of string text: the quotation mark,
// the backslash and the control bytes. Shared by the reader and the writer.
#pragma once
#include <cstdint>
#include <cstring>

namespace corvane::json::detail {

// Returns the first byte at or after `p` that is '"', '\\' or below 0x20 (or `end`), and ORs
// every byte passed over into `high` so callers learn whether any non-ASCII byte occurred.
inline const char* scan_plain(const char* p, const char* end, std::uint64_t& high) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    const std::uint64_t stop = ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash);
    if (stop & highs) break;
    high |= w;
    p += 8;
  }
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    high |= c;
    ++p;
  }
  return p;
}

}  // namespace corvane::json::detail
