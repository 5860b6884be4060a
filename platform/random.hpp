// Random bytes from the operating system for keys, salts and nonces.
// A failing source ends the process: nothing may go on with weak randomness.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {
void random_bytes(std::span<std::uint8_t> out);
std::uint64_t random_u64();
}  // namespace platform
