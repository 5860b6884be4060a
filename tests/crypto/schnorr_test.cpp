/*
 * Checks Schnorr signing against verification: fresh signatures must pass under their own key, and
 * a changed key, message, byte or length must be refused. Keys are drawn at random on each run, so
 * the tests compare verdicts and never fixed signature bytes.
 */
#include "node/crypto/schnorr.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "node/crypto/hash.hpp"

namespace corvane::crypto {
namespace {

// s + l as 32 little-endian bytes (s < l, so the sum fits).
Bytes32 add_order(const Bytes32& s) {
  const std::uint8_t l[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                              0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                              0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  Bytes32 out{};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Each v is at most 255 + 255 + 1 = 511, so the carry is 0 or 1. With s[0] = 0x20, 0x20 + 0xed
    // = 0x10d stores 0x0d and carries 1.
    unsigned v = s[i] + l[i] + carry;
    out[i] = static_cast<std::uint8_t>(v);
    carry = v >> 8;
  }
  return out;
}

TEST(Schnorr, SignsAndVerifies) {
  Scalar x = random_scalar();
  Point p = Point::base_mul(x);
  for (std::string_view text : {std::string_view("transfer"), std::string_view("")}) {
    auto m = as_bytes(text);
    SchnorrSignature a = schnorr_sign(x, m);
    SchnorrSignature b = schnorr_sign(x, m);
    // A signer whose output depended on key and message alone would fail here.
    EXPECT_NE(a, b);
    EXPECT_TRUE(schnorr_verify_message(p, m, a));
    EXPECT_TRUE(schnorr_verify_message(p, m, b));
    EXPECT_FALSE(schnorr_verify_message(Point::base_mul(random_scalar()), m, a));
  }
}

TEST(Schnorr, RefusesEveryAlteration) {
  Scalar x = random_scalar();
  Point p = Point::base_mul(x);
  std::vector<std::uint8_t> m = {1, 2, 3, 4, 5};
  SchnorrSignature sig = schnorr_sign(x, m);

  std::vector<std::uint8_t> m2 = m;
  m2[2] ^= 1;
  EXPECT_FALSE(schnorr_verify_message(p, m2, sig));
  // Both ends of each 32-byte half; the second half is the scalar s.
  for (std::size_t i : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
    SchnorrSignature bad = sig;
    bad[i] ^= 0x01;
    EXPECT_FALSE(schnorr_verify_message(p, m, bad)) << i;
  }
  std::vector<std::uint8_t> longer(sig.begin(), sig.end());
  longer.push_back(0);
  EXPECT_FALSE(schnorr_verify_message(p, m, longer));
  EXPECT_FALSE(schnorr_verify_message(p, m, std::span<const std::uint8_t>(sig.data(), 63)));

  // s + l satisfies the equation modulo l but is not canonical.
  Bytes32 s{};
  std::copy(sig.begin() + 32, sig.end(), s.begin());
  Bytes32 s_plus_l = add_order(s);
  // Proves the helper first: both encodings reduce to one scalar, so the refusal below can only
  // concern the encoding.
  ASSERT_EQ(Scalar::from_bytes_mod_order(s_plus_l), Scalar::from_bytes_mod_order(s));
  SchnorrSignature wide = sig;
  std::copy(s_plus_l.begin(), s_plus_l.end(), wide.begin() + 32);
  EXPECT_FALSE(schnorr_verify_message(p, m, wide));

  // The identity key verifies nothing, not even a signature made with x = 0.
  SchnorrSignature zero_sig = schnorr_sign(Scalar::zero(), m);
  // The identity is the matching public key for x = 0, so a mismatched key cannot explain this
  // refusal.
  EXPECT_FALSE(schnorr_verify_message(Point::identity(), m, zero_sig));
}

}  // namespace
}  // namespace corvane::crypto
