#include "node/crypto/hex.hpp"

namespace corvane::crypto {
namespace {

std::string encode(std::span<const std::uint8_t> bytes, const char* digits) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return out;
}

int digit_value(char c, bool allow_upper) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (allow_upper && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, bool allow_upper) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = digit_value(text[2 * i], allow_upper);
    int lo = digit_value(text[2 * i + 1], allow_upper);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) { return encode(bytes, "0123456789abcdef"); }
std::string to_hex_upper(std::span<const std::uint8_t> bytes) { return encode(bytes, "0123456789ABCDEF"); }
std::optional<std::vector<std::uint8_t>> from_hex_lower(std::string_view text) { return decode(text, false); }
std::optional<std::vector<std::uint8_t>> from_hex_any_case(std::string_view text) { return decode(text, true); }

}  // namespace corvane::crypto
