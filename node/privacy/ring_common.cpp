/*
 * Keeps the secret position out of branches and memory addresses: selection and placement visit
 * every element and let a mask decide which one counts. open_signer_ring uses them to check the
 * signer's secrets and prepare the encodings and bases that both signing forms then read.
 */
#include "node/privacy/ring_common.hpp"

#include <sodium.h>


namespace corvane::ring {

// Nobody may know the result's logarithm to G: if Hp were k·G with k known, k·P would give a key's
// image without its secret.
Point hash_to_point_from_bytes(const Bytes32& encoded) {
  crypto::Sha512 h;
  h.update(crypto::domain::lsag_hp);
  h.update(encoded);
  crypto::Digest64 d = h.finish();
  return Point::from_uniform_bytes(d);
}

namespace {

// All ones when a == b, zero otherwise, without a branch.
decaf_word_t eq_mask(std::size_t a, std::size_t b) {
  std::uint64_t d = static_cast<std::uint64_t>(a ^ b);
  // For d other than 0, d or its negation has the top bit set. Indexes 5 and 5 give d = 0 and 0 -
  // 1, all ones; 5 and 4 give d = 1, then 1 - 1 = 0.
  std::uint64_t nonzero = (d | (0 - d)) >> 63;  // 1 when a != b
  return static_cast<decaf_word_t>(nonzero - 1);
}

}  // namespace

// The index must be in range: past the end no mask is set and out keeps its initial value.
Point select_point(std::span<const Point> points, std::size_t index) {
  Point out;
  for (std::size_t i = 0; i < points.size(); ++i) {
    decaf_255_point_cond_sel(out.raw(), out.raw(), points[i].raw(), eq_mask(i, index));
  }
  return out;
}

void place_scalar(std::span<Scalar> scalars, std::size_t index, const Scalar& value) {
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    decaf_255_scalar_cond_sel(scalars[i].raw(), scalars[i].raw(), value.raw(), eq_mask(i, index));
  }
}

void assign_if(Scalar& out, const Scalar& value, bool flag) {
  decaf_word_t mask = static_cast<decaf_word_t>(0) - static_cast<decaf_word_t>(flag);
  decaf_255_scalar_cond_sel(out.raw(), out.raw(), value.raw(), mask);
}

Point multi_mul(std::span<const Scalar> scalars, std::span<const Point> points) {
  return crypto::msm(scalars, points);
}

void wipe(Scalar& s) { sodium_memzero(s.raw(), sizeof(decaf_255_scalar_t)); }

// Reducing 64 bytes, far more than the group order needs, leaves a negligible bias. The stream is
// finished in place, so a shared prefix must be copied before it comes here.
Scalar finish_scalar(crypto::Sha512& h) {
  crypto::Digest64 d = h.finish();
  return Scalar::from_bytes_wide(d);
}

std::vector<Bytes32> encode_all(std::span<const Point> points) {
  std::vector<Bytes32> out;
  out.reserve(points.size());
  for (const Point& p : points) out.push_back(p.to_bytes());
  return out;
}

Result<SignerRing> open_signer_ring(std::span<const Point> keys, std::span<const Point> offsets, const Scalar& x,
                                    const Scalar& z, std::size_t real_index) {
  const std::size_t n = keys.size();
  // real_index >= n also refuses an empty ring.
  if (offsets.size() != n || real_index >= n) return fail("anneau invalide");
  Point p_real = select_point(keys, real_index);
  Point c_real = select_point(offsets, real_index);
  if (!(Point::base_mul(x) == p_real)) return fail("la cle secrete ne correspond pas au membre reel");
  if (!(Point::base_mul(z) == c_real)) return fail("l'engagement ne s'equilibre pas (montant ou masque faux)");

  SignerRing ring;
  ring.key_bytes = encode_all(keys);
  ring.offset_bytes = encode_all(offsets);
  ring.hp.resize(n);
  // Hashes every member, not just the real one, so that the work does not depend on real_index.
  for (std::size_t i = 0; i < n; ++i) ring.hp[i] = hash_to_point_from_bytes(ring.key_bytes[i]);
  ring.h_real = select_point(ring.hp, real_index);
  return ring;
}

}  // namespace corvane::ring
