/*
 * Applies the 24 rounds of Keccak-f[1600] in place, to 25 lanes or to the same state held as 200
 * bytes. The byte form loads the lanes, runs the lane form and stores them back. Each round runs
 * theta, rho with pi, chi and iota in that order, on local copies written back after the last
 * round. Padding, absorbing and squeezing are left to the caller.
 */
#include "node/crypto/keccak.hpp"

#include <bit>
#include <cstring>

namespace corvane::crypto {
namespace {

// One constant per round, in round order; the round loop runs over this array, so its length also
// sets the number of rounds. Without the constants all rounds would be identical and a state with
// equal bits along each lane would keep that symmetry.
constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

}  // namespace

// Written out lane by lane: the permutation runs for every transcript operation.
void keccak_f1600(std::array<std::uint64_t, 25>& lanes) {
  std::uint64_t a0 = lanes[0], a1 = lanes[1], a2 = lanes[2], a3 = lanes[3], a4 = lanes[4], a5 = lanes[5], a6 = lanes[6], a7 = lanes[7], a8 = lanes[8], a9 = lanes[9], a10 = lanes[10], a11 = lanes[11], a12 = lanes[12], a13 = lanes[13], a14 = lanes[14], a15 = lanes[15], a16 = lanes[16], a17 = lanes[17], a18 = lanes[18], a19 = lanes[19], a20 = lanes[20], a21 = lanes[21], a22 = lanes[22], a23 = lanes[23], a24 = lanes[24];
  for (std::uint64_t rc : kRoundConstants) {
    // theta
    const std::uint64_t c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20;
    const std::uint64_t c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21;
    const std::uint64_t c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22;
    const std::uint64_t c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23;
    const std::uint64_t c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
    // Each column takes the parity of its left neighbour and the parity of its right one rotated
    // by a bit, wrapping modulo 5. All parities must be taken before any lane changes. If only bit
    // 0 of lane 0 is set, c0 is 1, so d1 is 1 and d4 is 2: lanes 1, 6, 11, 16, 21 get 1 and lanes
    // 4, 9, 14, 19, 24 get 2.
    const std::uint64_t d0 = c4 ^ std::rotl(c1, 1);
    const std::uint64_t d1 = c0 ^ std::rotl(c2, 1);
    const std::uint64_t d2 = c1 ^ std::rotl(c3, 1);
    const std::uint64_t d3 = c2 ^ std::rotl(c4, 1);
    const std::uint64_t d4 = c3 ^ std::rotl(c0, 1);
    // A lane's index modulo 5 is its column and selects the d value.
    a0 ^= d0;
    a1 ^= d1;
    a2 ^= d2;
    a3 ^= d3;
    a4 ^= d4;
    a5 ^= d0;
    a6 ^= d1;
    a7 ^= d2;
    a8 ^= d3;
    a9 ^= d4;
    a10 ^= d0;
    a11 ^= d1;
    a12 ^= d2;
    a13 ^= d3;
    a14 ^= d4;
    a15 ^= d0;
    a16 ^= d1;
    a17 ^= d2;
    a18 ^= d3;
    a19 ^= d4;
    a20 ^= d0;
    a21 ^= d1;
    a22 ^= d2;
    a23 ^= d3;
    a24 ^= d4;
    // rho and pi, along the lane walk that starts at lane 1
    std::uint64_t t = a1, u;
    // t carries the lane being moved and u rescues the target's old value before it is
    // overwritten. Old lane 1 lands in lane 10, old lane 10 in lane 7, and so on, so these steps
    // cannot be reordered. Lane 0 is not on the walk: it neither moves nor rotates.
    u = a10;
    a10 = std::rotl(t, 1);
    t = u;
    u = a7;
    a7 = std::rotl(t, 3);
    t = u;
    u = a11;
    a11 = std::rotl(t, 6);
    t = u;
    u = a17;
    a17 = std::rotl(t, 10);
    t = u;
    u = a18;
    a18 = std::rotl(t, 15);
    t = u;
    u = a3;
    a3 = std::rotl(t, 21);
    t = u;
    u = a5;
    a5 = std::rotl(t, 28);
    t = u;
    u = a16;
    a16 = std::rotl(t, 36);
    t = u;
    u = a8;
    a8 = std::rotl(t, 45);
    t = u;
    u = a21;
    a21 = std::rotl(t, 55);
    t = u;
    u = a24;
    // The rotation of step k is k(k+1)/2 modulo 64; this is step 11, so 66 becomes 2.
    a24 = std::rotl(t, 2);
    t = u;
    u = a4;
    a4 = std::rotl(t, 14);
    t = u;
    u = a15;
    a15 = std::rotl(t, 27);
    t = u;
    u = a23;
    a23 = std::rotl(t, 41);
    t = u;
    u = a19;
    a19 = std::rotl(t, 56);
    t = u;
    u = a13;
    a13 = std::rotl(t, 8);
    t = u;
    u = a12;
    a12 = std::rotl(t, 25);
    t = u;
    u = a2;
    a2 = std::rotl(t, 43);
    t = u;
    u = a20;
    a20 = std::rotl(t, 62);
    t = u;
    u = a14;
    a14 = std::rotl(t, 18);
    t = u;
    u = a22;
    a22 = std::rotl(t, 39);
    t = u;
    u = a9;
    a9 = std::rotl(t, 61);
    t = u;
    u = a6;
    a6 = std::rotl(t, 20);
    t = u;
    u = a1;
    // Old lane 6 closes the cycle in lane 1, whose own value left in the first step.
    a1 = std::rotl(t, 44);
    t = u;
    // chi
    {
      // The row is copied first because each new lane reads the next two old ones; updating in
      // place would mix in changed values. Bits 0,0,1,0,0 become 1,0,1,0,0. This is the round's
      // only nonlinear step.
      const std::uint64_t r0 = a0, r1 = a1, r2 = a2, r3 = a3, r4 = a4;
      a0 = r0 ^ (~r1 & r2);
      a1 = r1 ^ (~r2 & r3);
      a2 = r2 ^ (~r3 & r4);
      a3 = r3 ^ (~r4 & r0);
      a4 = r4 ^ (~r0 & r1);
    }
    {
      // Rows do not affect one another in chi, so the same formula repeats for each group of five
      // lanes.
      const std::uint64_t r0 = a5, r1 = a6, r2 = a7, r3 = a8, r4 = a9;
      a5 = r0 ^ (~r1 & r2);
      a6 = r1 ^ (~r2 & r3);
      a7 = r2 ^ (~r3 & r4);
      a8 = r3 ^ (~r4 & r0);
      a9 = r4 ^ (~r0 & r1);
    }
    {
      const std::uint64_t r0 = a10, r1 = a11, r2 = a12, r3 = a13, r4 = a14;
      a10 = r0 ^ (~r1 & r2);
      a11 = r1 ^ (~r2 & r3);
      a12 = r2 ^ (~r3 & r4);
      a13 = r3 ^ (~r4 & r0);
      a14 = r4 ^ (~r0 & r1);
    }
    {
      const std::uint64_t r0 = a15, r1 = a16, r2 = a17, r3 = a18, r4 = a19;
      a15 = r0 ^ (~r1 & r2);
      a16 = r1 ^ (~r2 & r3);
      a17 = r2 ^ (~r3 & r4);
      a18 = r3 ^ (~r4 & r0);
      a19 = r4 ^ (~r0 & r1);
    }
    {
      const std::uint64_t r0 = a20, r1 = a21, r2 = a22, r3 = a23, r4 = a24;
      a20 = r0 ^ (~r1 & r2);
      a21 = r1 ^ (~r2 & r3);
      a22 = r2 ^ (~r3 & r4);
      a23 = r3 ^ (~r4 & r0);
      a24 = r4 ^ (~r0 & r1);
    }
    // iota
    a0 ^= rc;
  }
  lanes[0] = a0;
  lanes[1] = a1;
  lanes[2] = a2;
  lanes[3] = a3;
  lanes[4] = a4;
  lanes[5] = a5;
  lanes[6] = a6;
  lanes[7] = a7;
  lanes[8] = a8;
  lanes[9] = a9;
  lanes[10] = a10;
  lanes[11] = a11;
  lanes[12] = a12;
  lanes[13] = a13;
  lanes[14] = a14;
  lanes[15] = a15;
  lanes[16] = a16;
  lanes[17] = a17;
  lanes[18] = a18;
  lanes[19] = a19;
  lanes[20] = a20;
  lanes[21] = a21;
  lanes[22] = a22;
  lanes[23] = a23;
  lanes[24] = a24;
}

void keccak_f1600(std::span<std::uint8_t, 200> state) {
  std::array<std::uint64_t, 25> lanes;
  if constexpr (std::endian::native == std::endian::little) {
    // On a little-endian machine the bytes already have the lane layout. Copying, unlike casting
    // the pointer, asks no alignment of the caller's buffer.
    std::memcpy(lanes.data(), state.data(), 200);
  } else {
    for (int i = 0; i < 25; ++i) {
      std::uint64_t v = 0;
      // Going from byte 7 down leaves byte 0 in the low bits: bytes 01 02 followed by zeros give
      // 0x0201.
      for (int j = 7; j >= 0; --j) v = (v << 8) | state[8 * i + j];
      lanes[i] = v;
    }
  }
  // The argument is an array of lanes, so this picks the other overload and does not recurse.
  keccak_f1600(lanes);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(state.data(), lanes.data(), 200);
  } else {
    // Exact inverse of the load above: the low byte of lane i goes to byte 8i.
    for (int i = 0; i < 25; ++i)
      for (int j = 0; j < 8; ++j) state[8 * i + j] = static_cast<std::uint8_t>(lanes[i] >> (8 * j));
  }
}

}  // namespace corvane::crypto
