// The Ristretto255 group: scalars modulo l and points kept decoded in memory,
// encoded to their canonical 32 bytes only at the edges. Arithmetic is libdecaf's
// (constant time except where a name says vartime); parsers guard every value read
// from outside.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <decaf.h>

namespace corvane::crypto {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

class Scalar {
 public:
  Scalar() { decaf_255_scalar_copy(s_, decaf_255_scalar_zero); }

  static Scalar zero() { return Scalar(); }
  static Scalar one();
  static Scalar from_u64(std::uint64_t v);
  // 64 bytes read little-endian and reduced modulo l.
  static Scalar from_bytes_wide(std::span<const std::uint8_t, 64> bytes);
  // 32 bytes read little-endian and reduced modulo l.
  static Scalar from_bytes_mod_order(std::span<const std::uint8_t, 32> bytes);
  // Nothing unless the bytes encode a value below l.
  static std::optional<Scalar> from_canonical_bytes(std::span<const std::uint8_t, 32> bytes);

  Bytes32 to_bytes() const;
  bool is_zero() const;
  // The multiplicative inverse; zero has none and gives zero.
  Scalar invert() const;

  friend Scalar operator+(const Scalar& a, const Scalar& b);
  friend Scalar operator-(const Scalar& a, const Scalar& b);
  friend Scalar operator*(const Scalar& a, const Scalar& b);
  Scalar operator-() const;
  Scalar& operator+=(const Scalar& o) { return *this = *this + o; }
  Scalar& operator-=(const Scalar& o) { return *this = *this - o; }
  Scalar& operator*=(const Scalar& o) { return *this = *this * o; }
  friend bool operator==(const Scalar& a, const Scalar& b);

  const decaf_255_scalar_s* raw() const { return s_; }
  decaf_255_scalar_s* raw() { return s_; }

 private:
  decaf_255_scalar_t s_;
};

class Point {
 public:
  Point() { decaf_255_point_copy(p_, decaf_255_point_identity); }

  static Point identity() { return Point(); }
  // The base point G.
  static Point base();
  // Any canonical encoding, the identity included.
  static std::optional<Point> from_bytes(std::span<const std::uint8_t, 32> bytes);
  // The one-way map: each 32-byte half mapped to a point and the two added.
  static Point from_uniform_bytes(std::span<const std::uint8_t, 64> bytes);
  // s·G through the precomputed base table (constant time).
  static Point base_mul(const Scalar& s);
  // a·G + b·P, variable time: only for public values such as signature checks.
  static Point base_double_mul_vartime(const Scalar& a, const Scalar& b, const Point& p);

  Bytes32 to_bytes() const;
  bool is_identity() const;

  friend Point operator+(const Point& a, const Point& b);
  friend Point operator-(const Point& a, const Point& b);
  friend Point operator*(const Point& p, const Scalar& s);
  friend Point operator*(const Scalar& s, const Point& p) { return p * s; }
  Point operator-() const;
  Point& operator+=(const Point& o) { return *this = *this + o; }
  Point& operator-=(const Point& o) { return *this = *this - o; }
  friend bool operator==(const Point& a, const Point& b);

  const decaf_255_point_s* raw() const { return p_; }
  decaf_255_point_s* raw() { return p_; }

 private:
  decaf_255_point_t p_;
};

// 64 bytes from the operating system's random source, wide-reduced.
Scalar random_scalar();

// The commitment generators, built once per process: G is the base point and
// H the one-way map of SHA3-512 of G's encoding.
const Point& generator_g();
const Point& generator_h();
// v·H + m·G.
Point commit(std::uint64_t value, const Scalar& mask);

// The sum of the points in order; the identity for an empty list.
Point sum_points(std::span<const Point> points);

// 64 lowercase hex characters of the 32-byte encoding.
std::string point_text(const Point& p);
std::string scalar_text(const Scalar& s);

// Strict readers: exactly 64 characters of 0-9 and a-f.
std::optional<Bytes32> bytes32_from_hex(std::string_view text);
std::optional<Point> parse_public_point(std::string_view text);      // identity refused
std::optional<Point> parse_commitment_point(std::string_view text);  // identity accepted
std::optional<Scalar> scalar_from_hex(std::string_view text);        // value below l, no reduction
std::optional<std::vector<Scalar>> scalars_from_hex_list(std::span<const std::string> texts);

}  // namespace corvane::crypto
