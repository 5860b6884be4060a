// Building blocks shared by the two ring-signature forms: the key-image base from
// a key's encoding, oblivious selection by a secret index, the signer's walk round
// the ring, small multi-scalar products for verification, and wiping of secret scalars.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "node/crypto/group.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/msm.hpp"
#include "platform/result.hpp"

namespace corvane::ring {

using crypto::Bytes32;
using crypto::Point;
using crypto::Scalar;

// Hp of a point given by its 32-byte encoding (saves re-encoding a decoded key).
Point hash_to_point_from_bytes(const Bytes32& encoded);

// Reads points[index] touching every element, so that the memory access pattern does not
// depend on a secret index.
Point select_point(std::span<const Point> points, std::size_t index);
// Writes value into scalars[index] the same way.
void place_scalar(std::span<Scalar> scalars, std::size_t index, const Scalar& value);
// out = value when flag, left unchanged otherwise, in constant time.
void assign_if(Scalar& out, const Scalar& value, bool flag);

// sum of scalars[i]·points[i], variable time: only for public values.
Point multi_mul(std::span<const Scalar> scalars, std::span<const Point> points);

// Overwrites a secret scalar once it is no longer needed.
void wipe(Scalar& s);

// Wide reduction of the digest of a finished stream.
Scalar finish_scalar(crypto::Sha512& h);

std::vector<Bytes32> encode_all(std::span<const Point> points);

// What a signer knows of its ring once the real member is checked: every member's key
// and offset encodings and key-image base, and the real member's base.
struct SignerRing {
  std::vector<Bytes32> key_bytes;
  std::vector<Bytes32> offset_bytes;
  std::vector<Point> hp;
  Point h_real;
};

// Checks that x opens keys[real_index] and z opens offsets[real_index]; the real member is
// read obliviously so that its position leaves no trace in timing.
Result<SignerRing> open_signer_ring(std::span<const Point> keys, std::span<const Point> offsets, const Scalar& x,
                                    const Scalar& z, std::size_t real_index);

// j + 1 modulo n, without a branch (j may be the secret position).
inline std::size_t next_member(std::size_t j, std::size_t n) {
  ++j;
  j -= n & (0 - static_cast<std::size_t>(j >= n));
  return j;
}

// The signer's walk from the member after the real one round to it: c is the challenge of
// that first member, and round(j, c) fills member j's random responses and returns the next
// challenge. Returns the real member's challenge and sets c0 to member 0's. The values handled
// are all public; only the index arithmetic touches the secret position, without branches.
template <class Round>
Scalar walk_ring(std::size_t n, std::size_t real_index, Scalar c, Scalar& c0, Round&& round) {
  std::size_t j = next_member(real_index, n);
  assign_if(c0, c, j == 0);
  for (std::size_t k = 1; k < n; ++k) {
    c = round(j, c);
    j = next_member(j, n);
    assign_if(c0, c, j == 0);
  }
  return c;
}

}  // namespace corvane::ring
