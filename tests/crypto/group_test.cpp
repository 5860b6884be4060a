/*
 * Checks Ristretto points, scalars, amount commitments and the strict hex parsers in three ways:
 * against fixed encodings, against libsodium run on the same inputs, and through algebraic
 * identities between the project's own operations. Values pass to libsodium as 32-byte encodings,
 * so a wrong result may lie in the arithmetic or in the encoding step. The tests share no state
 * beyond the small hex helper, and each one builds its own inputs.
 */
#include "node/crypto/group.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"

namespace corvane::crypto {
namespace {

// A mistyped constant records a non-fatal failure and the test goes on with 32 zero bytes. Those
// bytes are themselves the valid encoding of the identity, so the recorded failure is what tells
// the two apart.
Bytes32 b32(std::string_view hex) {
  auto b = bytes32_from_hex(hex);
  EXPECT_TRUE(b.has_value()) << hex;
  return b.value_or(Bytes32{});
}

TEST(Group, MultiplesOfTheBasePointMatchTheStandardVectors) {
  const char* multiples[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76",
      "6a493210f7499cd17fecb510ae0cea23a110e8d5b901f8acadd3095c73a3b919",
      "94741f5d5d52755ece4f23f044ee27d5d1ea1e2bd196b462166b16152a9d0259",
      "da80862773358b466ffadfe0b3293ab3d9fd53c5ea6c955358f568322daf6a57",
      "e882b131016b52c1d3337080187cf768423efccbb517bb495ab812c4160ff44e",
      "f64746d3c92b13050ed8d80236a7f0007c3b3f962f5ba793d19a601ebb1df403",
      "44f53520926ec81fbd5a387845beb7df85a96a24ece18738bdcfa6a7822a176d",
      "903293d8f2287ebe10e2374dc1a53e0bc887e592699f02d077d5263cdd55601c",
      "02622ace8f7303a31cafc63f8fc48fdc16e1c8c8d234b2f0d6685282a9076031",
      "20706fd788b2720a1ed2a5dad4952b01f413bcf0e7564de8cdc816689e2db95f",
      "bce83f8ba5dd2fa572864c24ba1810f9522bc6004afe95877ac73241cafdab42",
      "e4549ee16b9aa03099ca208c67adafcafa4c3f3e4e5303de6026e3ca8ff84460",
      "aa52e000df2e16f55fb1032fc33bc42742dad6bd5a8fc0be0167436c5948501f",
      "46376b80f409b29dc2b5f6f0c52591990896e5716f41477cd30085ab7f10301e",
      "e0c418f7c8d9c4cdd7395b93ea124f3ad99021bb681dfc3302a9d99a2e53e64e",
  };
  // A default Point has to be the identity: at k = 0 it is compared with the all-zero first entry
  // before anything has been added.
  Point running;
  for (std::uint64_t k = 0; k < 16; ++k) {
    Scalar s = Scalar::from_u64(k);
    EXPECT_EQ(point_text(running), multiples[k]) << k;
    // The same multiple is reached by three routes: repeated addition, the fixed-base product and
    // the general product. If only one of them misses the table, the fault is in that route and
    // not in the encoder they share.
    EXPECT_EQ(point_text(Point::base_mul(s)), multiples[k]) << k;
    EXPECT_EQ(point_text(Point::base() * s), multiples[k]) << k;
    auto decoded = Point::from_bytes(b32(multiples[k]));
    ASSERT_TRUE(decoded) << k;
    // Equality has to hold between group elements however they were reached, here by decoding on
    // one side and by k additions on the other.
    EXPECT_EQ(*decoded, running);
    // Added last, so that running equals k times the base point at the top of each pass; at k = 3
    // it has been through exactly three additions.
    running += Point::base();
  }
}

// A group element must have exactly one accepted encoding. For example, ed ff ... ff 7f read as
// little-endian is 2^255 - 19, the field prime itself; reducing it would give 0, a second spelling
// of the all-zero identity.
TEST(Group, NonCanonicalAndInvalidEncodingsAreRefused) {
  const char* bad[] = {
      // non-canonical field elements
      "00ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "f3ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      // negative field elements
      "0100000000000000000000000000000000000000000000000000000000000000",
      "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      // non-square x^2
      "26948d35ca62e643e26a83177332e6b6afeb9d08e4268b650f1f5bbd8d81d371",
      "4eac077a713c57b4f4397629a4145982c661f48044dd3f96427d40b147d9742f",
      // negative xy, and s = -1 (y = 0)
      "3eb858e78f5a7254d8c9731174a94f76755fd3941c0ac93735c07ba14579630e",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  // Each entry is well-formed hex of 32 bytes, so b32 succeeds and the refusal must come from
  // point decoding. The byte decoder, the text parser and libsodium have to agree on it.
  for (const char* hex : bad) {
    EXPECT_FALSE(Point::from_bytes(b32(hex))) << hex;
    EXPECT_FALSE(parse_commitment_point(hex)) << hex;
    EXPECT_EQ(crypto_core_ristretto255_is_valid_point(b32(hex).data()), 0) << hex;
  }
}

TEST(Group, OneWayMapMatchesTheStandardVectors) {
  struct Case {
    const char* label;
    const char* point;
  } cases[] = {
      {"Ristretto is traditionally a short shot of espresso coffee",
       "3066f82a1a747d45120d1740f14358531a8f04bbffe6a819f86dfe50f44a0a46"},
      {"made with the normal amount of ground coffee but extracted with",
       "f26e5b6f7d362d2d2a94c5d0e7602cb4773c95a2e5c31a64f133189fa76ed61b"},
      {"about half the amount of water in the same amount of time",
       "006ccd2a9e6867e6a2c5cea83d3302cc9de128dd2a9a57dd8ee7b9d7ffe02826"},
      {"by using a finer grind.", "f8f0c87cf237953c5890aec3998169005dae3eca1fbb04548c635953c817f92a"},
      {"This produces a concentrated shot of coffee per volume.",
       "ae81e7dedf20a497e10c304a765c1767a42d6e06029758d2d7e8ef7cc4c41179"},
      {"Just pulling a normal shot short will produce a weaker shot",
       "e2705652ff9f5e44d3e841bf1c251cf7dddb77d140870d1ab2ed64f1a9ce8628"},
      {"and is not a Ristretto as some believe.",
       "80bd07262511cdde4863f8a7434cef696750681cb9510eea557088f76d9e5065"},
  };
  for (const Case& c : cases) {
    // The map takes 64 bytes, so each label is first hashed with SHA-512. If every label fails,
    // check the known SHA-512 digest in the hash tests before suspecting the map.
    Digest64 in = sha512(as_bytes(c.label));
    EXPECT_EQ(point_text(Point::from_uniform_bytes(in)), c.point) << c.label;
  }
}

TEST(Group, RandomProductsAgreeWithLibsodium) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  for (int i = 0; i < 24; ++i) {
    Scalar a = random_scalar();
    Scalar b = random_scalar();
    // Built as a multiple of the base point, so that p is a valid group element that libsodium
    // will accept.
    Point p = Point::base_mul(random_scalar());
    Bytes32 pe = p.to_bytes(), ae = a.to_bytes(), be = b.to_bytes();

    // One buffer serves the whole round: each libsodium call must overwrite it before the
    // comparison that follows, so keep every call and its check together.
    Bytes32 want{};
    // libsodium returns -1 when the product is the identity. A random scalar is zero only with
    // negligible probability, so 0 can be required here.
    ASSERT_EQ(crypto_scalarmult_ristretto255(want.data(), ae.data(), pe.data()), 0);
    EXPECT_EQ((p * a).to_bytes(), want);
    ASSERT_EQ(crypto_scalarmult_ristretto255_base(want.data(), ae.data()), 0);
    EXPECT_EQ(Point::base_mul(a).to_bytes(), want);

    Bytes32 q = Point::base_mul(b).to_bytes();
    crypto_core_ristretto255_add(want.data(), pe.data(), q.data());
    EXPECT_EQ((p + Point::base_mul(b)).to_bytes(), want);
    crypto_core_ristretto255_sub(want.data(), pe.data(), q.data());
    EXPECT_EQ((p - Point::base_mul(b)).to_bytes(), want);
    // The first scalar goes with the base point and the second with p: a*B + b*p. The expected
    // value is built from operations compared with libsodium just above.
    EXPECT_EQ(Point::base_double_mul_vartime(a, b, p), Point::base_mul(a) + p * b);

    crypto_core_ristretto255_scalar_mul(want.data(), ae.data(), be.data());
    EXPECT_EQ((a * b).to_bytes(), want);
    crypto_core_ristretto255_scalar_add(want.data(), ae.data(), be.data());
    EXPECT_EQ((a + b).to_bytes(), want);
    crypto_core_ristretto255_scalar_sub(want.data(), ae.data(), be.data());
    EXPECT_EQ((a - b).to_bytes(), want);
    crypto_core_ristretto255_scalar_negate(want.data(), ae.data());
    EXPECT_EQ((-a).to_bytes(), want);
    crypto_core_ristretto255_scalar_invert(want.data(), ae.data());
    EXPECT_EQ(a.invert().to_bytes(), want);
    EXPECT_EQ(a * a.invert(), Scalar::one());

    Bytes64 wide{};
    randombytes_buf(wide.data(), wide.size());
    crypto_core_ristretto255_scalar_reduce(want.data(), wide.data());
    // The 64 random bytes are one little-endian integer reduced modulo l, so the input may be far
    // larger than l.
    EXPECT_EQ(Scalar::from_bytes_wide(wide).to_bytes(), want);
  }
}

TEST(Group, IdentityProductsAreValuesNotErrors) {
  Point p = Point::base_mul(random_scalar());
  EXPECT_TRUE((p * Scalar::zero()).is_identity());
  EXPECT_TRUE(Point::base_mul(Scalar::zero()).is_identity());
  EXPECT_TRUE(commit(0, Scalar::zero()).is_identity());
  EXPECT_EQ(point_text(commit(0, Scalar::zero())), std::string(64, '0'));
  EXPECT_TRUE((p - p).is_identity());
  // Zero has no inverse; invert answers zero instead of failing, so a caller that needs a true
  // inverse has to test for zero first.
  EXPECT_TRUE(Scalar::zero().invert().is_zero());
  // libsodium reports these as failures; we must not.
  Bytes32 out{}, zero{};
  Bytes32 pe = p.to_bytes();
  EXPECT_EQ(crypto_scalarmult_ristretto255(out.data(), zero.data(), pe.data()), -1);
}

TEST(Group, ReductionsOf32And64BytesDiffer) {
  // l = 2^252 + 27742317777372353535851937790883648493
  Bytes32 l = b32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // l is the smallest value on which the two readers part: reduction turns it into 0, while the
  // canonical reader accepts only values below l.
  EXPECT_TRUE(Scalar::from_bytes_mod_order(l).is_zero());
  EXPECT_FALSE(Scalar::from_canonical_bytes(l));
  Bytes32 all_ff{};
  all_ff.fill(0xff);
  Bytes64 wide{};
  // Only the low half is filled and the high half stays zero, so both inputs are the integer 2^256
  // - 1 and must reduce to the same scalar.
  std::memcpy(wide.data(), all_ff.data(), 32);
  EXPECT_EQ(Scalar::from_bytes_mod_order(all_ff), Scalar::from_bytes_wide(wide));
  // Now the wide input is 2^512 - 1, which has another remainder. The two reductions are therefore
  // not interchangeable once the upper 32 bytes are non-zero.
  wide.fill(0xff);
  EXPECT_NE(Scalar::from_bytes_mod_order(all_ff), Scalar::from_bytes_wide(wide));
  // 2^256 - 1 mod l, checked independently.
  Bytes32 want{};
  std::array<std::uint8_t, 64> w2{};
  std::memcpy(w2.data(), all_ff.data(), 32);
  crypto_core_ristretto255_scalar_reduce(want.data(), w2.data());
  EXPECT_EQ(Scalar::from_bytes_mod_order(all_ff).to_bytes(), want);
}

TEST(Group, ValueGeneratorIsFixed) {
  // The generator is pinned by its encoding, since a different H would change every commitment to
  // an amount that is non-zero modulo l.
  EXPECT_EQ(point_text(generator_h()), "8c9240b456a9e6dc65c377a1048d745f94a08cdb7f44cbcd7b46f34048871134");
  EXPECT_EQ(generator_g(), Point::base());
  Scalar m = random_scalar();
  // This fixes which generator carries what: the amount multiplies H and the mask multiplies G.
  // Swapping them would still give a valid point, but another one.
  EXPECT_EQ(commit(7, m), generator_h() * Scalar::from_u64(7) + generator_g() * m);
  // Two commitments to one amount differ by a multiple of G only.
  Scalar m2 = random_scalar();
  // The amount cancels: (7H + m*G) - (7H + m2*G) = (m - m2)*G.
  EXPECT_EQ(commit(7, m) - commit(7, m2), Point::base_mul(m - m2));
}

// Runs each text through four parsers that differ in strictness. All zeros is the identity, which
// is refused as a public point but accepted as a commitment, and is also the scalar 0. The value l
// is good only as raw bytes, because a scalar must be below it.
TEST(Group, StrictParsersRefuseEveryMalformedText) {
  const std::string g = point_text(Point::base());
  const std::string s = scalar_text(Scalar::from_u64(5));
  const std::string zeros(64, '0');
  const std::string l = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  auto upper = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  struct Case {
    std::string text;
    bool public_point, commitment, scalar, bytes;
  } cases[] = {
      {g, true, true, false, true},  // G's encoding is not below l as a scalar
      {zeros, false, true, true, true},
      {s, false, false, true, true},  // 5 is not a valid point encoding
      {upper(g), false, false, false, false},
      {g.substr(0, 63), false, false, false, false},
      {g + "0", false, false, false, false},
      {g + "\n", false, false, false, false},
      {" " + g.substr(1), false, false, false, false},
      {l, false, false, false, true},
      {std::string(64, 'f'), false, false, false, true},
      {"", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_public_point(c.text).has_value(), c.public_point) << c.text;
    EXPECT_EQ(parse_commitment_point(c.text).has_value(), c.commitment) << c.text;
    EXPECT_EQ(scalar_from_hex(c.text).has_value(), c.scalar) << c.text;
    EXPECT_EQ(bytes32_from_hex(c.text).has_value(), c.bytes) << c.text;
  }
  std::vector<std::string> good = {s, zeros};
  auto list = scalars_from_hex_list(good);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0], Scalar::from_u64(5));
  // The bad entry sits between two good ones: a single failure refuses the whole list, with no
  // partial result.
  std::vector<std::string> one_bad = {s, l, zeros};
  EXPECT_FALSE(scalars_from_hex_list(one_bad));
  // An empty list is a success holding no scalars, distinct from the empty optional that signals a
  // bad entry.
  EXPECT_TRUE(scalars_from_hex_list(std::vector<std::string>{}));
}

TEST(Group, SumOfPoints) {
  // The sum of no points is the identity, whose text is 64 zeros.
  EXPECT_EQ(point_text(sum_points({})), std::string(64, '0'));
  std::vector<Point> pts = {Point::base(), Point::base(), Point::base()};
  EXPECT_EQ(sum_points(pts), Point::base_mul(Scalar::from_u64(3)));
}

}  // namespace
}  // namespace corvane::crypto
