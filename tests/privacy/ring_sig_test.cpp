/*
 * Exercises the two ring signature schemes, CLSAG and MLSAG, over small rings where the secrets of
 * one member are known. The tests sign, check that the result verifies, then alter one thing at a
 * time and expect a refusal, so that each failure can be put down to that change. Other tests
 * rebuild the hash inputs by hand and compare the scalars, which fixes the order and encoding of
 * what is hashed. The last part verifies stored signatures over a ring built from constants and
 * feeds the verifiers parts of the wrong length or unreadable text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/crypto/group.hpp"
#include "node/crypto/hash.hpp"
#include "node/privacy/clsag.hpp"
#include "node/privacy/mlsag.hpp"

namespace corvane {
namespace {

using crypto::Point;
using crypto::Scalar;

// A ring of n members in which member l is known: x opens its key, z its offset.
struct Ring {
  // keys[i] and offsets[i] belong to the same member, so the two vectors have equal length and
  // must be reordered together.
  std::vector<Point> keys;
  std::vector<Point> offsets;
  Scalar x, z;
  std::size_t l = 0;
};

// l must be below n, otherwise no member matches x and z. The scalars behind the other members are
// dropped at once, so only member l can sign.
Ring make_ring(std::size_t n, std::size_t l) {
  Ring r;
  r.l = l;
  r.x = crypto::random_scalar();
  r.z = crypto::random_scalar();
  for (std::size_t i = 0; i < n; ++i) {
    r.keys.push_back(i == l ? Point::base_mul(r.x) : Point::base_mul(crypto::random_scalar()));
    r.offsets.push_back(i == l ? Point::base_mul(r.z) : Point::base_mul(crypto::random_scalar()));
  }
  return r;
}

crypto::Digest32 msg(std::uint8_t fill) {
  crypto::Digest32 m{};
  m.fill(fill);
  return m;
}

// The result always differs from the input, which must not be empty. In a little-endian scalar the
// last byte is the highest: an ending of "0a" becomes "00" and still reads, while "10" becomes
// "11", which is above the group order. Both kinds have to be refused.
std::string flip_last_hex(std::string s) {
  s.back() = s.back() == '0' ? '1' : '0';
  return s;
}

TEST(Clsag, SignsAndVerifiesAtEveryPositionAndSize) {
  for (std::size_t n : {1u, 2u, 5u, 11u}) {
    // First, middle and last position; for a ring of one all three are 0. The explicit size_t{0}
    // is needed because a plain 0 would give the list two element types.
    for (std::size_t l : {std::size_t{0}, n / 2, n - 1}) {
      Ring r = make_ring(n, l);
      auto signed_ = clsag_sign(msg(7), r.keys, r.offsets, r.x, r.z, l);
      // An assertion, not an expectation, because the lines below dereference the result.
      ASSERT_TRUE(signed_) << signed_.error();
      EXPECT_EQ(signed_->sig.s.size(), n);
      // The image is x times a point hashed from the member's own key, so neither the other
      // members nor the message enter into it.
      EXPECT_EQ(signed_->key_image, crypto::hash_to_point_lsag(r.keys[l]) * r.x);
      EXPECT_TRUE(clsag_verify(msg(7), r.keys, r.offsets, signed_->key_image, signed_->sig)) << n << " " << l;
      EXPECT_FALSE(clsag_verify(msg(8), r.keys, r.offsets, signed_->key_image, signed_->sig));
    }
  }
}

TEST(Clsag, SigningRefusals) {
  Ring r = make_ring(3, 1);
  // Index 3 is one past the end of a ring of three.
  EXPECT_EQ(clsag_sign(msg(1), r.keys, r.offsets, r.x, r.z, 3).error(), "anneau invalide");
  std::vector<Point> short_offsets(r.offsets.begin(), r.offsets.end() - 1);
  EXPECT_EQ(clsag_sign(msg(1), r.keys, short_offsets, r.x, r.z, 1).error(), "anneau invalide");
  EXPECT_EQ(clsag_sign(msg(1), r.keys, r.offsets, r.x + Scalar::one(), r.z, 1).error(),
            "la cle secrete ne correspond pas au membre reel");
  // The secrets belong to member 1 but index 0 is claimed. Both x and z are wrong for that member,
  // and the message shows that the key is checked before the offset.
  EXPECT_EQ(clsag_sign(msg(1), r.keys, r.offsets, r.x, r.z, 0).error(),
            "la cle secrete ne correspond pas au membre reel");
  // The key is right this time, so the refusal can only come from z no longer opening the offset.
  EXPECT_EQ(clsag_sign(msg(1), r.keys, r.offsets, r.x, r.z + Scalar::one(), 1).error(),
            "l'engagement ne s'equilibre pas (montant ou masque faux)");
}

TEST(Clsag, TamperedSignaturesAndRingsFail) {
  Ring r = make_ring(4, 2);
  auto s = clsag_sign(msg(3), r.keys, r.offsets, r.x, r.z, 2).value();
  // Without this baseline the refusals below would prove nothing, as a signature that was never
  // valid fails as well.
  ASSERT_TRUE(clsag_verify(msg(3), r.keys, r.offsets, s.key_image, s.sig));

  auto fails = [&](const ClsagSig& sig) { return !clsag_verify(msg(3), r.keys, r.offsets, s.key_image, sig); };
  for (std::size_t i = 0; i < 4; ++i) {
    ClsagSig t = s.sig;
    t.s[i] = flip_last_hex(t.s[i]);
    EXPECT_TRUE(fails(t)) << "s[" << i << "]";
  }
  ClsagSig t = s.sig;
  t.c0 = flip_last_hex(t.c0);
  EXPECT_TRUE(fails(t));
  t = s.sig;
  // The base point reads as a valid point, so the refusal has to come from the equations and not
  // from parsing.
  t.d = crypto::point_text(Point::base());
  EXPECT_TRUE(fails(t));
  t = s.sig;
  t.s.pop_back();
  EXPECT_TRUE(fails(t));
  t = s.sig;
  // The same scalar in upper case is refused, so a signature cannot be respelled and still pass.
  for (auto& ch : t.c0) ch = static_cast<char>(std::toupper(ch));
  EXPECT_TRUE(fails(t));
  t = s.sig;
  // The group order itself is not a canonical scalar.
  t.c0 = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  EXPECT_TRUE(fails(t));

  // Keys and offsets are swapped together, so every pair still matches. The check fails all the
  // same, because the order of the ring is part of what was signed.
  auto swapped = r.keys;
  std::swap(swapped[0], swapped[1]);
  auto swapped_c = r.offsets;
  std::swap(swapped_c[0], swapped_c[1]);
  EXPECT_FALSE(clsag_verify(msg(3), swapped, swapped_c, s.key_image, s.sig));
  EXPECT_FALSE(clsag_verify(msg(3), r.keys, r.offsets, Point::identity(), s.sig));
  EXPECT_FALSE(clsag_verify(msg(3), r.keys, r.offsets, s.key_image + Point::base(), s.sig));
  auto other_offsets = r.offsets;
  // Member 2 is the signer. Its offset now opens to z + 1 and not to z.
  other_offsets[2] = other_offsets[2] + Point::base();
  EXPECT_FALSE(clsag_verify(msg(3), r.keys, other_offsets, s.key_image, s.sig));
}

// Ring b has another size, position, message and offset secret, and shares only the spent key with
// ring a. Equal images are what reveals a key spent twice. MLSAG must give the same image too, or
// one output could be spent once under each scheme.
TEST(Clsag, KeyImageDependsOnlyOnTheSpentKey) {
  Ring a = make_ring(3, 0);
  Ring b = make_ring(5, 4);
  b.keys[4] = a.keys[0];
  b.x = a.x;
  auto sa = clsag_sign(msg(1), a.keys, a.offsets, a.x, a.z, 0).value();
  auto sb = clsag_sign(msg(2), b.keys, b.offsets, b.x, b.z, 4).value();
  EXPECT_EQ(sa.key_image, sb.key_image);
  auto sm = mlsag_sign(msg(2), b.keys, b.offsets, b.x, b.z, 4).value();
  EXPECT_EQ(sm.key_image, sa.key_image);
}

TEST(Clsag, CoefficientsAndChallengeFollowTheirHashes) {
  Ring r = make_ring(2, 0);
  // Small multiples of the base point are enough here, since the function under test hashes these
  // points and verifies nothing.
  Point image = Point::base_mul(Scalar::from_u64(5));
  Point d = Point::base_mul(Scalar::from_u64(6));
  // mu_P: SHA-512 of the domain, then n, the members, I and D, wide-reduced.
  crypto::Sha512 h;
  h.update(crypto::domain::clsag_agg_0).update_u64_le(2);
  // Members go in as pairs: key 0, offset 0, key 1, offset 1. Hashing all the keys first would
  // give a different scalar.
  for (int i = 0; i < 2; ++i) h.update(r.keys[i].to_bytes()).update(r.offsets[i].to_bytes());
  h.update(image.to_bytes()).update(d.to_bytes());
  auto digest = h.finish();
  auto [mu_p, mu_c] = clsag_aggregation_coefficients(r.keys, r.offsets, image, d);
  // All 64 digest bytes are reduced modulo the group order, not just the first 32.
  EXPECT_EQ(mu_p, Scalar::from_bytes_wide(digest));
  // Key and offset need different weights. With a common one, only the sum of the two would be
  // bound.
  EXPECT_FALSE(mu_p == mu_c);

  Point l = Point::base_mul(Scalar::from_u64(7));
  Point rr = Point::base_mul(Scalar::from_u64(8));
  crypto::Sha512 hr;
  // The message comes right after the domain and before the ring size, and the two round points
  // come last. Signer and verifier must follow this order exactly.
  hr.update(crypto::domain::clsag_round).update(msg(9)).update_u64_le(2);
  for (int i = 0; i < 2; ++i) hr.update(r.keys[i].to_bytes()).update(r.offsets[i].to_bytes());
  hr.update(image.to_bytes()).update(d.to_bytes()).update(l.to_bytes()).update(rr.to_bytes());
  auto rd = hr.finish();
  EXPECT_EQ(clsag_round_challenge(msg(9), r.keys, r.offsets, image, d, l, rr), Scalar::from_bytes_wide(rd));
}

TEST(Mlsag, SignsAndVerifiesAtEveryPositionAndSize) {
  for (std::size_t n : {1u, 2u, 11u}) {
    for (std::size_t l : {std::size_t{0}, n - 1}) {
      Ring r = make_ring(n, l);
      auto s = mlsag_sign(msg(4), r.keys, r.offsets, r.x, r.z, l);
      ASSERT_TRUE(s) << s.error();
      // MLSAG answers separately for key and offset, so it stores two scalars per member where
      // CLSAG stores one.
      EXPECT_EQ(s->sig.r1.size(), n);
      EXPECT_EQ(s->sig.r2.size(), n);
      EXPECT_TRUE(mlsag_verify(msg(4), r.keys, r.offsets, s->key_image, s->sig));
      EXPECT_FALSE(mlsag_verify(msg(5), r.keys, r.offsets, s->key_image, s->sig));
    }
  }
}

TEST(Mlsag, RefusalsAndTampering) {
  Ring r = make_ring(3, 2);
  EXPECT_EQ(mlsag_sign(msg(1), r.keys, r.offsets, r.x, r.z, 5).error(), "anneau invalide");
  // z is passed as the key secret here, and in the next call x as the offset secret, so each check
  // is met by a real scalar from the same ring in the wrong place.
  EXPECT_EQ(mlsag_sign(msg(1), r.keys, r.offsets, r.z, r.z, 2).error(),
            "la cle secrete ne correspond pas au membre reel");
  EXPECT_EQ(mlsag_sign(msg(1), r.keys, r.offsets, r.x, r.x, 2).error(),
            "l'engagement ne s'equilibre pas (montant ou masque faux)");

  auto s = mlsag_sign(msg(1), r.keys, r.offsets, r.x, r.z, 2).value();
  auto fails = [&](const MlsagSig& sig) { return !mlsag_verify(msg(1), r.keys, r.offsets, s.key_image, sig); };
  // Each response of each member is altered on its own, which shows that none of the six is
  // skipped by the verifier.
  for (std::size_t i = 0; i < 3; ++i) {
    MlsagSig t = s.sig;
    t.r1[i] = flip_last_hex(t.r1[i]);
    EXPECT_TRUE(fails(t)) << "r1 " << i;
    t = s.sig;
    t.r2[i] = flip_last_hex(t.r2[i]);
    EXPECT_TRUE(fails(t)) << "r2 " << i;
  }
  MlsagSig t = s.sig;
  t.r2.back() = "zz";  // malformed last entry
  EXPECT_TRUE(fails(t));
  t = s.sig;
  t.c0 = flip_last_hex(t.c0);
  EXPECT_TRUE(fails(t));
  t = s.sig;
  t.r1.pop_back();
  EXPECT_TRUE(fails(t));

  auto swapped = r.keys;
  // Only the keys move this time, so members 0 and 2 are paired with each other's offsets.
  std::swap(swapped[0], swapped[2]);
  EXPECT_FALSE(mlsag_verify(msg(1), swapped, r.offsets, s.key_image, s.sig));
  EXPECT_FALSE(mlsag_verify(msg(1), r.keys, r.offsets, s.key_image + Point::base(), s.sig));
  EXPECT_FALSE(mlsag_verify(msg(1), r.keys, r.offsets, Point::identity(), s.sig));
}

TEST(Mlsag, ChallengeFollowsItsHash) {
  Ring r = make_ring(1, 0);
  Point image = Point::base_mul(Scalar::from_u64(3));
  // Three distinct points, so a mix-up in the order of a, b and c would change the hash.
  Point a = Point::base_mul(Scalar::from_u64(4)), b = Point::base_mul(Scalar::from_u64(5)),
        c = Point::base_mul(Scalar::from_u64(6));
  crypto::Sha512 h;
  h.update(crypto::domain::mlsag).update(msg(2)).update_u64_le(1);
  // The image follows the members as in CLSAG, but there is no D in this transcript.
  h.update(r.keys[0].to_bytes()).update(r.offsets[0].to_bytes()).update(image.to_bytes());
  h.update(a.to_bytes()).update(b.to_bytes()).update(c.to_bytes());
  auto d = h.finish();
  EXPECT_EQ(mlsag_round_challenge(msg(2), r.keys, r.offsets, image, a, b, c), Scalar::from_bytes_wide(d));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

using crypto::Point;
using crypto::Scalar;

// A fixed ring of three and its member 1, for signatures kept from this version.
struct FixedRing {
  // Keys are 11, 12 and 13 times the base point and offsets are 101, 102 and 103 times it.
  // Changing a constant or the message byte breaks the stored signatures below.
  std::vector<Point> keys, offsets;
  crypto::Digest32 message{};
  FixedRing() {
    for (std::uint64_t i = 0; i < 3; ++i) {
      keys.push_back(Point::base_mul(Scalar::from_u64(i + 11)));
      offsets.push_back(Point::base_mul(Scalar::from_u64(i + 101)));
    }
    message.fill(0x5a);
  }
};

Point point_of(const char* text) { return crypto::parse_commitment_point(text).value(); }

// Signatures made once by this version: the hashes they go through may never change, or every
// signature already on the chain stops verifying.
TEST(RingSignatures, SignaturesKeptFromThisVersionStillVerify) {
  const FixedRing r;
  const Point image = point_of("7cddcd0ba720bcf428768dab9093d087cd4f2ccd90c7a373d33d2765d7244c22");
  // The secrets of member 1 are 12 and 102. Only the image is compared with a new signature, as it
  // follows from the key 12 alone, so this pins the hash to a point.
  EXPECT_EQ(image, clsag_sign(r.message, r.keys, r.offsets, Scalar::from_u64(12), Scalar::from_u64(102), 1)->key_image);
  // The parts are c0, then one s per member in ring order, then D.
  const ClsagSig clsag{"3899c9966b77c36cf51afa26415dd8e82a21afa3a44608e325c4658d9f6cfe0a",
                       {"b16f9dcd2ab8fce484f872f1b77414588ac1f674f0fdda60ef31d00fe7553d01",
                        "f614b1da8cc51768c1e2cf7792c1e65507926fb978c99464d9191a1bafdd6101",
                        "bd8768463d7d618c33c5f4f609938505be4b943861fc2c3802e1ea47ea9c8806"},
                       "f633bafb89be7a8f6b2b686cefc84d7508281c6688ca708554be3736e731571e"};
  EXPECT_TRUE(clsag_verify(r.message, r.keys, r.offsets, image, clsag));
  MlsagSig mlsag;
  mlsag.c0 = "7c186f91cfd814e22795457f95509e6f238fa875f8e97b0226577c015a858a02";
  mlsag.r1 = {"3bfe11a4443cdc350d90124dfb27800e457361468ab7627eaf1ab2075cc85e06",
              "ac7c0ce40fddfc40a63f4e173f27d9e5944e8fdc7ae2f2d18bb873d6e1af550f",
              "97adfadcd1bd26206306b21035b77f71c1d48cd83bd54c7c710dff591ee2df02"};
  mlsag.r2 = {"7850ee5ab58bcd772c6319eb1302c83eca53e2be80872b311875c64b98c61e01",
              "85beb1fd55ced80b3ee39771fe25bb430a4dec4c9939efe1dbcf3bf3fe5da405",
              "bc81f16cfddd1e2320f8201bd568d15d223e16b90ba609dac41fa24959af3b00"};
  // Both stored signatures are checked against the same image, as they spend the same key.
  EXPECT_TRUE(mlsag_verify(r.message, r.keys, r.offsets, image, mlsag));
}

// A signature whose parts do not match the ring in number, or do not read, is refused by each
// entry of the check, also the one that takes the keys' encodings from its caller.
TEST(RingSignatures, ShapesThatDoNotMatchTheRingAreRefused) {
  Ring r = make_ring(3, 1);
  auto signed_ = clsag_sign(msg(2), r.keys, r.offsets, r.x, r.z, 1).value();
  std::vector<crypto::Bytes32> kb;
  // Encodings must stand in the same order as the keys they belong to.
  for (const Point& k : r.keys) kb.push_back(k.to_bytes());
  // True as soon as either entry accepts, so expecting false demands a refusal from both.
  auto both = [&](std::span<const Point> keys, std::span<const crypto::Bytes32> enc, std::span<const Point> offsets,
                  const ClsagSig& sig) {
    return clsag_verify(msg(2), keys, offsets, signed_.key_image, sig) ||
           clsag_verify(msg(2), keys, enc, offsets, signed_.key_image, sig);
  };
  // Shows that the entry taking encodings accepts the untouched signature. Otherwise its refusals
  // below could come from a bad kb.
  ASSERT_TRUE(clsag_verify(msg(2), r.keys, kb, r.offsets, signed_.key_image, signed_.sig));
  std::vector<std::pair<std::string, ClsagSig>> sigs;
  ClsagSig t = signed_.sig;
  // The extra entry is a copy of a readable scalar, so only the count can give it away.
  t.s.push_back(t.s[0]);
  sigs.emplace_back("one s more", t);
  t = signed_.sig;
  t.s.pop_back();
  sigs.emplace_back("one s less", t);
  t = signed_.sig;
  t.s[1] = "zz";
  sigs.emplace_back("an s that does not read", t);
  t = signed_.sig;
  t.d = "zz";
  sigs.emplace_back("a D that does not read", t);
  t = signed_.sig;
  t.c0 = "zz";
  sigs.emplace_back("a c0 that does not read", t);
  for (const auto& [name, sig] : sigs) EXPECT_FALSE(both(r.keys, kb, r.offsets, sig)) << name;
  // These are views into r and kb, which must stay unchanged for as long as the views are used.
  const std::span<const Point> keys(r.keys), offsets(r.offsets);
  const std::span<const crypto::Bytes32> enc(kb);
  EXPECT_FALSE(both(keys, enc, offsets.first(2), signed_.sig)) << "offsets one short";
  // Called directly, because only this entry takes encodings. The keys still number three, so a
  // loop over them would read past the two encodings.
  EXPECT_FALSE(clsag_verify(msg(2), keys, enc.first(2), offsets, signed_.key_image, signed_.sig)) << "encodings one short";
  // All the lengths agree at zero, so a comparison of counts passes and emptiness has to be
  // refused in its own right.
  EXPECT_FALSE(both({}, {}, {}, ClsagSig{signed_.sig.c0, {}, signed_.sig.d})) << "empty ring";

  auto ml = mlsag_sign(msg(2), r.keys, r.offsets, r.x, r.z, 1).value();
  // This returns true on refusal, the reverse of `both`, so the expectations flip. The keys stay
  // fixed and only the signature and offsets vary.
  auto refused = [&](const MlsagSig& sig, std::span<const Point> o) { return !mlsag_verify(msg(2), keys, o, ml.key_image, sig); };
  std::vector<std::pair<std::string, MlsagSig>> mls;
  MlsagSig m = ml.sig;
  m.r1.push_back(m.r1[0]);
  mls.emplace_back("one r1 more", m);
  m = ml.sig;
  m.r2.push_back(m.r2[0]);
  mls.emplace_back("one r2 more", m);
  m = ml.sig;
  // r1 and r2 have four entries each and agree with one another, so comparing them is not enough:
  // the count must be held against the ring of three.
  m.r1.push_back(m.r1[0]);
  m.r2.push_back(m.r2[0]);
  mls.emplace_back("one more of each", m);
  m = ml.sig;
  m.r1[0] = "zz";
  mls.emplace_back("an r1 that does not read", m);
  m = ml.sig;
  m.c0 = "zz";
  mls.emplace_back("a c0 that does not read", m);
  for (const auto& [name, sig] : mls) EXPECT_TRUE(refused(sig, offsets)) << name;
  EXPECT_TRUE(refused(ml.sig, offsets.first(2))) << "offsets one short";
  EXPECT_FALSE(mlsag_verify(msg(2), {}, {}, ml.key_image, MlsagSig{ml.sig.c0, {}, {}})) << "empty ring";
}

}  // namespace
}  // namespace corvane
