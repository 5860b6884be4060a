/*
 * Checks the text forms of stealth addresses and view secrets, both read as prefix-body-checksum
 * with 64 raw bytes in the body. Keys from StealthFixture are encoded, then parsed back or altered
 * in one way and parsed again. The with_checksum helper rebuilds a matching checksum around an
 * altered body, so that a refusal comes from the key check and not from the checksum. In the two
 * refusal tests the cases follow the order of the parser's checks: number of parts, prefix, hex,
 * length, checksum, first key, second key.
 */
#include "node/keys/stealth_address.hpp"

#include <gtest/gtest.h>

#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"

namespace corvane {
namespace {

using crypto::Point;
using crypto::Scalar;

// The search from k = 11 takes the first key for which both checksums contain A to F. With digits
// only, such as 12345678, lower() would change nothing and the lower-case checksum cases would be
// accepted instead of refused. The offsets skip everything before the checksum: 4 + 128 + 1 = 133
// for an address, 5 + 128 + 1 = 134 for a view secret. The flags match the networks used by the
// refusal tests, since the prefix enters the checksum.
struct StealthFixture {
  Scalar a;
  Point A;
  Point B = Point::base_mul(Scalar::from_u64(12));
  // Keys whose two checksums both hold a letter, so a lower-cased checksum really differs.
  StealthFixture() {
    for (std::uint64_t k = 11;; ++k) {
      a = Scalar::from_u64(k);
      A = Point::base_mul(a);
      std::string s = encode_stealth_address({A, B, false}).substr(133);
      std::string v = encode_view_secret({a, B, true}).substr(134);
      if (s.find_first_of("ABCDEF") != std::string::npos && v.find_first_of("ABCDEF") != std::string::npos) break;
    }
  }
};

std::string upper(std::string t) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}
std::string lower(std::string t) {
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// Builds prefix-body-checksum with a correct checksum over the decoded body.
std::string with_checksum(const std::string& prefix, std::string_view domain, const std::string& body_hex) {
  // The hex must be valid, or value() fails, and must decode to at most 64 bytes, because the copy
  // below goes into a fixed array. Upper-case digits give the same raw bytes, so upper(body) gets
  // the same checksum as body.
  auto raw = crypto::from_hex_any_case(body_hex).value();
  std::array<std::uint8_t, 64> body{};
  std::copy(raw.begin(), raw.end(), body.begin());
  return prefix + "-" + body_hex + "-" + text_checksum(domain, prefix, body);
}

// Both networks run through the same keys, so the flag read back can only come from the prefix.
// The sizes are prefix + 1 + 128 + 1 + 8, which is 141 with a three-letter prefix and 142 with a
// four-letter one.
TEST(StealthText, RoundTripsOnBothNetworks) {
  StealthFixture f;
  for (bool testnet : {false, true}) {
    std::string s = encode_stealth_address({f.A, f.B, testnet});
    EXPECT_EQ(s.size(), 141u);
    EXPECT_EQ(s.substr(0, 4), testnet ? "ZST-" : "ZS1-");
    auto back = parse_stealth_address(s);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->scan_public, f.A);
    EXPECT_EQ(back->spend_public, f.B);
    EXPECT_EQ(back->testnet, testnet);

    std::string v = encode_view_secret({f.a, f.B, testnet});
    EXPECT_EQ(v.size(), 142u);
    auto vb = parse_view_secret(v);
    ASSERT_TRUE(vb) << vb.error();
    EXPECT_EQ(vb->scan_private, f.a);
    EXPECT_EQ(vb->spend_public, f.B);
    EXPECT_EQ(vb->testnet, testnet);
  }
  // Checksum: first 4 bytes of SHA-256(domain || prefix || raw body).
  std::string s = encode_stealth_address({f.A, f.B, false});
  std::string body = s.substr(4, 128);
  auto raw = crypto::from_hex_lower(body).value();
  crypto::Sha256 h;
  // The prefix is hashed without its hyphen and the body as 64 raw bytes, not as hex text. This is
  // why a change of network alone spoils the checksum, while a change of letter case in the body
  // does not.
  h.update(crypto::domain::stealth_address).update("ZS1").update(raw);
  auto d = h.finish();
  EXPECT_EQ(s.substr(133), crypto::to_hex_upper(std::span<const std::uint8_t>(d.data(), 4)));
}

TEST(StealthText, StealthAddressRefusalsInOrder) {
  StealthFixture f;
  const auto dom = crypto::domain::stealth_address;
  std::string good = encode_stealth_address({f.A, f.B, false});
  std::string body = good.substr(4, 128);
  std::string sum = good.substr(133);
  std::string zeros(64, '0');
  std::string bhex = crypto::point_text(f.B);
  // Removing one body digit leaves 127, an odd count that fails as hex; removing two leaves 126,
  // valid hex for 63 bytes, which fails on length. The last three cases carry a correct checksum
  // and therefore reach the key checks, first the scan half, then the spend half.
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {"  " + good + "\n", ""},
      {with_checksum("ZS1", dom, upper(body)), ""},
      {good + "-", "format d'adresse furtive invalide"},
      {"ZS1" + good.substr(4), "format d'adresse furtive invalide"},
      {"zs1" + good.substr(3), "prefixe d'adresse furtive inconnu (ZS1/ZST attendu)"},
      {"ZVK1" + good.substr(3), "prefixe d'adresse furtive inconnu (ZS1/ZST attendu)"},
      {"ZS1-" + body.substr(0, 60) + " " + body.substr(61) + "-" + sum, "adresse furtive: hex invalide"},
      {"ZS1-" + body.substr(1) + "-" + sum, "adresse furtive: hex invalide"},
      {"ZS1-" + body.substr(2) + "-" + sum, "adresse furtive: longueur invalide"},
      {"ZS1-" + body + "-" + lower(sum), "adresse furtive: checksum invalide"},
      {"ZST-" + body + "-" + sum, "adresse furtive: checksum invalide"},
      {with_checksum("ZS1", crypto::domain::view_key, body), "adresse furtive: checksum invalide"},
      {with_checksum("ZS1", dom, zeros + bhex), "cle de vue invalide"},
      {with_checksum("ZS1", dom, std::string(64, 'f') + bhex), "cle de vue invalide"},
      {with_checksum("ZS1", dom, bhex + zeros), "cle de depense invalide"},
  };
  for (const Case& c : cases) {
    auto r = parse_stealth_address(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << " " << r.error();
      if (r) {
        // Encoding again must give the canonical text, so the surrounding blanks and the
        // upper-case body of the accepted cases leave no trace in the parsed value.
        EXPECT_EQ(encode_stealth_address(*r), good);
      }
    } else {
      // This has to stop the test, since the next line reads error(), which is only meaningful on
      // a refused result.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(StealthText, ViewSecretRefusalsInOrder) {
  StealthFixture f;
  const auto dom = crypto::domain::view_key;
  std::string good = encode_view_secret({f.a, f.B, true});
  std::string body = good.substr(5, 128);
  std::string sum = good.substr(134);
  // Used as the private half together with a valid spend key and a correct checksum, so that the
  // scalar's value is the only thing left to refuse.
  std::string l = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  std::string ahex = crypto::scalar_text(f.a);
  // Each text breaks one rule and keeps the earlier ones. For example, body + "00" is clean hex
  // but 65 bytes, so it fails on length before its outdated checksum is looked at, and ZVK1 in
  // place of ZVKT is a known prefix that fails only because the checksum covers it.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"\t" + good + " ", ""},
      {"ZVKT-" + body + "-" + sum + "-x", "format de cle de vue invalide"},
      {"ZVK2" + good.substr(4), "prefixe de cle de vue inconnu (ZVK1/ZVKT)"},
      {"ZS1" + good.substr(4), "prefixe de cle de vue inconnu (ZVK1/ZVKT)"},
      {"ZVKT-" + body.substr(0, 127) + "g-" + sum, "cle de vue: hex invalide"},
      {"ZVKT-" + body + "00-" + sum, "cle de vue: longueur invalide"},
      {"ZVK1-" + body + "-" + sum, "cle de vue: checksum invalide"},
      {"ZVKT-" + body + "-" + lower(sum), "cle de vue: checksum invalide"},
      {with_checksum("ZVKT", crypto::domain::stealth_address, body), "cle de vue: checksum invalide"},
      {with_checksum("ZVKT", dom, l + crypto::point_text(f.B)), "secret de vue invalide"},
      {with_checksum("ZVKT", dom, ahex + std::string(64, '0')), "cle de depense invalide"},
      {with_checksum("ZVKT", dom, ahex + ahex.substr(0, 62) + "ff"), "cle de depense invalide"},
  };
  for (const Case& c : cases) {
    auto r = parse_view_secret(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << " " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace corvane
