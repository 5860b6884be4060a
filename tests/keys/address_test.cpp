/*
 * Pins the address format by rebuilding it from separate hash calls and by feeding near-miss texts
 * to the parser. An address is a network prefix, a 64-digit payload hashed from a public key, and
 * a four-digit checksum over the payload text. address_parse judges the text alone, while
 * address_matches_key also compares it with a key, so a text can parse and still belong to no key.
 */
#include "node/keys/address.hpp"

#include <gtest/gtest.h>

#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"

namespace corvane {
namespace {

using crypto::Point;
using crypto::Scalar;

// Hashes the payload's characters, not the bytes they spell, so changing the case of a hex digit
// changes the checksum. Two digest bytes give four upper-case digits.
std::string checksum_of(const std::string& payload) {
  auto d = crypto::sha256(crypto::as_bytes(payload));
  return crypto::to_hex_upper(std::span<const std::uint8_t>(d.data(), 2));
}

TEST(Address, EncodingIsDoubleHashOfTheKeyWithPayloadChecksum) {
  Point p = Point::base_mul(Scalar::from_u64(7));
  std::string a = address_encode(p, false);
  // 3 prefix characters, a dash, 64 hex digits, a dash and 4 checksum digits make 73.
  ASSERT_EQ(a.size(), 73u);
  auto c = p.to_bytes();
  std::string payload = crypto::to_hex(crypto::sha256(crypto::sha256(c)));
  EXPECT_EQ(a, "CV1-" + payload + "-" + checksum_of(payload));
  std::string t = address_encode(p, true);
  // The network enters neither hash, so the same key has the same payload and checksum on both
  // networks and just the prefix differs.
  EXPECT_EQ(t, "CVT" + a.substr(3));
  EXPECT_TRUE(address_parse(a));
  EXPECT_TRUE(address_parse(t));
}

TEST(Address, ParseAndKeyMatch) {
  Point p = Point::base_mul(Scalar::from_u64(7));
  Point other = Point::base_mul(Scalar::from_u64(8));
  std::string a = address_encode(p, false);
  // The payload takes positions 4 to 67, the second dash is at 68 and the checksum starts at 69.
  std::string payload = a.substr(4, 64);
  std::string sum = a.substr(69);
  std::string lower_sum = sum;
  for (char& ch : lower_sum) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string upper_payload = payload;
  for (char& ch : upper_payload) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string not_hex(64, 'z');

  // The two expectations are kept apart because a right checksum is enough to parse: 64 letters z
  // or an upper-cased payload pass once their own checksum is attached, yet match no key. A
  // 63-digit payload is refused even with a right checksum.
  struct Case {
    std::string text;
    bool parses;
    bool matches_p;
  } cases[] = {
      {a, true, true},
      {address_encode(p, true), true, true},
      {address_encode(other, false), true, false},
      {"CV1-" + payload + "-" + lower_sum, false, false},
      {"CV1-" + not_hex + "-" + checksum_of(not_hex), true, false},
      {"CV1-" + upper_payload + "-" + sum, false, false},
      {"CV1-" + upper_payload + "-" + checksum_of(upper_payload), true, false},
      {"CV1-" + payload + "-" + sum + "-", false, false},
      {"CV1--" + payload + "-" + sum, false, false},
      {"cv1" + a.substr(3), false, false},
      {"CV2" + a.substr(3), false, false},
      {" " + a, false, false},
      {a + "\n", false, false},
      {"CV1-" + payload.substr(1) + "-" + checksum_of(payload.substr(1)), false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(address_parse(c.text), c.parses) << c.text;
    // Called for malformed texts too, where the answer must be a plain false.
    EXPECT_EQ(address_matches_key(c.text, p), c.matches_p) << c.text;
  }
}

}  // namespace
}  // namespace corvane
