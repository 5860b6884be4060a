#include "node/crypto/msm.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

namespace corvane::crypto {
namespace {

// The oracle: libsodium's products added one by one. Its multiplication refuses
// (returns -1) when the product is the identity, which is what that product is.
Bytes32 naive_sum(std::span<const Scalar> s, std::span<const Point> p) {
  Bytes32 acc{};
  for (std::size_t i = 0; i < s.size(); ++i) {
    const Bytes32 sb = s[i].to_bytes(), pb = p[i].to_bytes();
    Bytes32 prod{};
    if (crypto_scalarmult_ristretto255(prod.data(), sb.data(), pb.data()) != 0) prod = Bytes32{};
    Bytes32 next{};
    EXPECT_EQ(crypto_core_ristretto255_add(next.data(), acc.data(), prod.data()), 0);
    acc = next;
  }
  return acc;
}

// Random scalars and points with the awkward cases mixed in: zero and extreme
// scalars, repeated points, the identity, a point and its negation.
void make_inputs(std::size_t n, std::vector<Scalar>& s, std::vector<Point>& p) {
  s.clear();
  p.clear();
  const Scalar minus_one = -Scalar::one();
  for (std::size_t i = 0; i < n; ++i) {
    switch (i % 11) {
      case 3: s.push_back(Scalar::zero()); break;
      case 5: s.push_back(minus_one); break;
      case 7: s.push_back(Scalar::one()); break;
      default: s.push_back(random_scalar());
    }
    if (i % 13 == 4 && i > 0)
      p.push_back(p[i - 1]);
    else if (i % 17 == 6)
      p.push_back(Point::identity());
    else if (i % 19 == 8 && i > 0)
      p.push_back(-p[i - 1]);
    else
      p.push_back(Point::base_mul(random_scalar()));
  }
}

TEST(Msm, EveryAlgorithmAgreesWithNaiveSum) {
  ASSERT_GE(sodium_init(), 0);
  std::vector<Scalar> s;
  std::vector<Point> p;
  for (std::size_t n : {1, 2, 9, 64, 95, 96, 700, 2000}) {
    make_inputs(n, s, p);
    const Bytes32 want = naive_sum(s, p);
    EXPECT_EQ(msm(s, p).to_bytes(), want) << n;
    EXPECT_EQ(msm_pippenger(s, p).to_bytes(), want) << n;
    if (n <= 700) {
      EXPECT_EQ(msm_straus(s, p).to_bytes(), want) << n;
      EXPECT_EQ(msm_consttime(s, p).to_bytes(), want) << n;
    }
  }
}

TEST(Msm, DegenerateSums) {
  std::vector<Scalar> none;
  std::vector<Point> nopts;
  EXPECT_TRUE(msm(none, nopts).is_identity());
  EXPECT_TRUE(msm_consttime(none, nopts).is_identity());
  // All scalars zero, or terms that cancel exactly, give the identity.
  const Point g = Point::base_mul(random_scalar());
  const Scalar x = random_scalar();
  std::vector<Scalar> s = {x, x, Scalar::zero()};
  std::vector<Point> p = {g, -g, g};
  EXPECT_TRUE(msm(s, p).is_identity());
  EXPECT_TRUE(msm_pippenger(s, p).is_identity());
  EXPECT_TRUE(msm_consttime(s, p).is_identity());
}

TEST(Msm, FixedTablesMixWithVariablePoints) {
  std::vector<Scalar> fs, vs;
  std::vector<Point> fp, vp;
  for (std::size_t nv : {0, 5, 300}) {
    make_inputs(40, fs, fp);
    make_inputs(nv, vs, vp);
    std::vector<FixedPoint> tables;
    for (const Point& q : fp) tables.emplace_back(q);
    std::vector<const FixedPoint*> ptrs;
    for (const FixedPoint& t : tables) ptrs.push_back(&t);
    std::vector<Scalar> all_s = fs;
    std::vector<Point> all_p = fp;
    all_s.insert(all_s.end(), vs.begin(), vs.end());
    all_p.insert(all_p.end(), vp.begin(), vp.end());
    EXPECT_EQ(msm_with_fixed(fs, ptrs, vs, vp).to_bytes(), naive_sum(all_s, all_p)) << nv;
  }
}

}  // namespace
}  // namespace corvane::crypto
