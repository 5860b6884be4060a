// The Keccak-f[1600] permutation, the core of the proof transcript's sponge.
// Lanes are 64-bit words in little-endian byte order, indexed x + 5·y.
#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace corvane::crypto {

void keccak_f1600(std::array<std::uint64_t, 25>& lanes);

// The same permutation over the 200-byte state as bytes (byte i is bit 8i.. of the
// state, lane i/8 little-endian), the form the duplex construction works on.
void keccak_f1600(std::span<std::uint8_t, 200> state);

}  // namespace corvane::crypto
