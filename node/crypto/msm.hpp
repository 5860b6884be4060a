// Multi-scalar multiplication Σ sᵢ·Pᵢ over the Ristretto255 group: Straus with
// sliding windows for short sums, Pippenger's bucket method for long ones, and
// precomputed tables for points that recur in every sum (proof generators).
#pragma once
#include <span>
#include <vector>

#include "node/crypto/group.hpp"

namespace corvane::crypto {

// The shifted copies 2^(10·t)·P of a point used in many sums (generators): its
// share of a sum is then 26 additions into shared buckets, with no doublings and
// its copies read in order.
class FixedPoint {
 public:
  static constexpr int kShift = 10;
  static constexpr int kCopies = 26;  // covers 260 bits

  explicit FixedPoint(const Point& p);
  const Point& point() const { return shifted_[0]; }
  const std::vector<Point>& shifted() const { return shifted_; }

 private:
  std::vector<Point> shifted_;
};

// Σ scalars[i]·points[i], in variable time: only for public values (verifiers).
// The spans must have the same length; the empty sum is the identity.
Point msm(std::span<const Scalar> scalars, std::span<const Point> points);

// Σ fixed_scalars[i]·fixed[i] + Σ scalars[j]·points[j], in variable time.
Point msm_with_fixed(std::span<const Scalar> fixed_scalars, std::span<const FixedPoint* const> fixed,
                     std::span<const Scalar> scalars, std::span<const Point> points);

// The same sum in time that does not depend on the scalars (provers, signers):
// fixed radix-16 windows with constant-time table selection.
Point msm_consttime(std::span<const Scalar> scalars, std::span<const Point> points);

// Exposed for tests and benchmarks: the two variable-time algorithms themselves.
Point msm_straus(std::span<const Scalar> scalars, std::span<const Point> points);
Point msm_pippenger(std::span<const Scalar> scalars, std::span<const Point> points);

}  // namespace corvane::crypto
