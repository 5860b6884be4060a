// Hexadecimal text of byte strings: lowercase output, a strict lowercase reader
// for values read from transactions, and a reader that takes either case.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::crypto {

std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex_upper(std::span<const std::uint8_t> bytes);

// Only 0-9 and a-f, even length.
std::optional<std::vector<std::uint8_t>> from_hex_lower(std::string_view text);
// 0-9, a-f and A-F, even length.
std::optional<std::vector<std::uint8_t>> from_hex_any_case(std::string_view text);

}  // namespace corvane::crypto
