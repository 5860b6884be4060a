/*
 * Wraps libdecaf scalars and points as value types, builds the two commitment generators, and
 * reads and writes hex text. Each arithmetic function fills a fresh local and returns it, so
 * operands stay unchanged and may alias. Text is checked in stages: length and alphabet, then
 * canonical decoding, then, for public points, refusal of the identity. The generators and the
 * table for H are function-local statics built on first use, each step pulling in the one before
 * it: G, H, table.
 */
#include "node/crypto/group.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "platform/random.hpp"

namespace corvane::crypto {

Scalar Scalar::one() {
  Scalar r;
  decaf_255_scalar_copy(r.s_, decaf_255_scalar_one);
  return r;
}

// Every 64-bit value is below l, so nothing is reduced and different amounts give different
// scalars.
Scalar Scalar::from_u64(std::uint64_t v) {
  Scalar r;
  decaf_255_scalar_set_unsigned(r.s_, v);
  return r;
}

// Reducing 512 bits by a modulus near 2^252 leaves a negligible bias, so uniform bytes give a
// practically uniform scalar.
Scalar Scalar::from_bytes_wide(std::span<const std::uint8_t, 64> bytes) {
  Scalar r;
  decaf_255_scalar_decode_long(r.s_, bytes.data(), bytes.size());
  return r;
}

// Accepts any input, so two byte strings can give the same scalar: the encoding of l itself
// becomes zero. Where one value must have one encoding, from_canonical_bytes is the reader to use.
Scalar Scalar::from_bytes_mod_order(std::span<const std::uint8_t, 32> bytes) {
  Scalar r;
  decaf_255_scalar_decode_long(r.s_, bytes.data(), bytes.size());
  return r;
}

std::optional<Scalar> Scalar::from_canonical_bytes(std::span<const std::uint8_t, 32> bytes) {
  Scalar r;
  // libdecaf stores a reduced value even when the input is too large; the status alone tells the
  // two cases apart.
  if (decaf_255_scalar_decode(r.s_, bytes.data()) != DECAF_SUCCESS) return std::nullopt;
  return r;
}

Bytes32 Scalar::to_bytes() const {
  Bytes32 out{};
  decaf_255_scalar_encode(out.data(), s_);
  return out;
}

bool Scalar::is_zero() const { return decaf_255_scalar_eq(s_, decaf_255_scalar_zero) == DECAF_TRUE; }

Scalar Scalar::invert() const {
  Scalar r;
  // A caller that divides has to test for zero first: x times this result is then 0, not 1.
  if (decaf_255_scalar_invert(r.s_, s_) != DECAF_SUCCESS) return Scalar();
  return r;
}

Scalar operator+(const Scalar& a, const Scalar& b) {
  Scalar r;
  decaf_255_scalar_add(r.s_, a.s_, b.s_);
  return r;
}

Scalar operator-(const Scalar& a, const Scalar& b) {
  Scalar r;
  decaf_255_scalar_sub(r.s_, a.s_, b.s_);
  return r;
}

Scalar operator*(const Scalar& a, const Scalar& b) {
  Scalar r;
  decaf_255_scalar_mul(r.s_, a.s_, b.s_);
  return r;
}

Scalar Scalar::operator-() const { return Scalar() - *this; }

bool operator==(const Scalar& a, const Scalar& b) { return decaf_255_scalar_eq(a.s_, b.s_) == DECAF_TRUE; }

Point Point::base() {
  Point r;
  decaf_255_point_copy(r.p_, decaf_255_point_base);
  return r;
}

std::optional<Point> Point::from_bytes(std::span<const std::uint8_t, 32> bytes) {
  Point r;
  // The DECAF_TRUE argument admits the identity encoding; parse_public_point filters it out later.
  if (decaf_255_point_decode(r.p_, bytes.data(), DECAF_TRUE) != DECAF_SUCCESS) return std::nullopt;
  return r;
}

Point Point::from_uniform_bytes(std::span<const std::uint8_t, 64> bytes) {
  Point r;
  decaf_255_point_from_hash_uniform(r.p_, bytes.data());
  return r;
}

Point Point::base_mul(const Scalar& s) {
  Point r;
  decaf_255_precomputed_scalarmul(r.p_, decaf_255_precomputed_base, s.raw());
  return r;
}

// Swapping a and b still compiles but gives b·G + a·P. The libdecaf call takes the point ahead of
// that point's scalar.
Point Point::base_double_mul_vartime(const Scalar& a, const Scalar& b, const Point& p) {
  Point r;
  decaf_255_base_double_scalarmul_non_secret(r.p_, a.raw(), p.p_, b.raw());
  return r;
}

Bytes32 Point::to_bytes() const {
  Bytes32 out{};
  decaf_255_point_encode(out.data(), p_);
  return out;
}

bool Point::is_identity() const { return decaf_255_point_eq(p_, decaf_255_point_identity) == DECAF_TRUE; }

Point operator+(const Point& a, const Point& b) {
  Point r;
  decaf_255_point_add(r.p_, a.p_, b.p_);
  return r;
}

Point operator-(const Point& a, const Point& b) {
  Point r;
  decaf_255_point_sub(r.p_, a.p_, b.p_);
  return r;
}

Point operator*(const Point& p, const Scalar& s) {
  Point r;
  decaf_255_point_scalarmul(r.p_, p.p_, s.raw());
  return r;
}

Point Point::operator-() const {
  Point r;
  decaf_255_point_negate(r.p_, p_);
  return r;
}

// Compares group elements, not memory: one element has many internal coordinates, so a memcmp of
// p_ could call equal points different.
bool operator==(const Point& a, const Point& b) { return decaf_255_point_eq(a.p_, b.p_) == DECAF_TRUE; }

Scalar random_scalar() {
  Bytes64 buf{};
  platform::random_bytes(buf);
  Scalar s = Scalar::from_bytes_wide(buf);
  // The buffer determines the scalar, so it is wiped with a call the optimizer may not drop.
  sodium_memzero(buf.data(), buf.size());
  return s;
}

namespace {

struct Generators {
  Point g;
  Point h;
};

const Generators& generators() {
  // A function-local static: the first caller builds the pair, the others wait.
  static const Generators gens = [] {
    Generators out;
    out.g = Point::base();
    Bytes32 g_enc = out.g.to_bytes();
    // Hashing G's encoding yields an H whose discrete logarithm to G nobody knows. With a known
    // logarithm, one commitment could be opened to different amounts.
    Digest64 d = sha3_512(g_enc);
    out.h = Point::from_uniform_bytes(d);
    return out;
  }();
  return gens;
}

}  // namespace

const Point& generator_g() { return generators().g; }
const Point& generator_h() { return generators().h; }

namespace {

// A table of multiples of H, so that the amount's part of a commitment costs what the mask's part
// does (constant time, like the base point's table) instead of a full scalar multiplication: a
// chain's start-up commits every block's coinbase amount.
struct HTable {
  decaf_255_precomputed_s* table = nullptr;
  HTable() {
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: size
    // 100 with alignment 32 would become 131 / 32 * 32 = 128.
    table = static_cast<decaf_255_precomputed_s*>(
        std::aligned_alloc(decaf_255_alignof_precomputed_s,
                           (decaf_255_sizeof_precomputed_s + decaf_255_alignof_precomputed_s - 1) /
                               decaf_255_alignof_precomputed_s * decaf_255_alignof_precomputed_s));
    if (table == nullptr) throw std::bad_alloc();
    decaf_255_precompute(table, generator_h().raw());
  }
};

// If the allocation throws, the static stays unbuilt and the next call tries again.
const decaf_255_precomputed_s* h_table() {
  static const HTable t;  // lives for the process
  return t.table;
}

}  // namespace

// Commitments add up: commit(3, a) + commit(4, b) equals commit(7, a + b). A zero value leaves
// just m·G.
Point commit(std::uint64_t value, const Scalar& mask) {
  Point vh;
  decaf_255_precomputed_scalarmul(vh.raw(), h_table(), Scalar::from_u64(value).raw());
  return vh + Point::base_mul(mask);
}

Point sum_points(std::span<const Point> points) {
  Point acc;
  for (const Point& p : points) acc += p;
  return acc;
}

std::string point_text(const Point& p) { return to_hex(p.to_bytes()); }
std::string scalar_text(const Scalar& s) { return to_hex(s.to_bytes()); }

std::optional<Bytes32> bytes32_from_hex(std::string_view text) {
  // The length test guarantees that decoding yields the 32 bytes which the memcpy below reads.
  if (text.size() != 64) return std::nullopt;
  auto raw = from_hex_lower(text);
  if (!raw) return std::nullopt;
  Bytes32 out{};
  std::memcpy(out.data(), raw->data(), 32);
  return out;
}

// The identity has to pass here because it is a valid commitment: commit(0, zero) produces it.
std::optional<Point> parse_commitment_point(std::string_view text) {
  auto raw = bytes32_from_hex(text);
  if (!raw) return std::nullopt;
  return Point::from_bytes(*raw);
}

std::optional<Point> parse_public_point(std::string_view text) {
  auto p = parse_commitment_point(text);
  // The identity as a public key would belong to the secret scalar zero, and multiplying it by any
  // scalar gives the identity again.
  if (!p || p->is_identity()) return std::nullopt;
  return p;
}

std::optional<Scalar> scalar_from_hex(std::string_view text) {
  auto raw = bytes32_from_hex(text);
  if (!raw) return std::nullopt;
  return Scalar::from_canonical_bytes(*raw);
}

// All or nothing: the first bad text discards the whole result. An empty list gives an empty
// vector, not nullopt.
std::optional<std::vector<Scalar>> scalars_from_hex_list(std::span<const std::string> texts) {
  std::vector<Scalar> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) {
    auto s = scalar_from_hex(t);
    if (!s) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

}  // namespace corvane::crypto
