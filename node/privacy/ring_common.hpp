// Building blocks shared by the two ring-signature forms: the key-image base from
// a key's encoding, oblivious selection by a secret index, small multi-scalar
// products for verification, and wiping of secret scalars.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "node/crypto/group.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/msm.hpp"

namespace corvane::ring {

using crypto::Bytes32;
using crypto::Point;
using crypto::Scalar;

// Hp of a point given by its 32-byte encoding (saves re-encoding a decoded key).
Point hash_to_point_from_bytes(const Bytes32& encoded);

// Reads points[index] (or scalars[index]) touching every element, so that the
// memory access pattern does not depend on a secret index.
Point select_point(std::span<const Point> points, std::size_t index);
Scalar select_scalar(std::span<const Scalar> scalars, std::size_t index);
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

}  // namespace corvane::ring
