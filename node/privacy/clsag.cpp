/*
 * Signs and verifies by recomputing a chain of challenges round the ring, each one the hash of two
 * points built from the previous challenge. The ring's bytes give the two coefficients that fold a
 * member's key and offset into one, and also enter the prefix that each round hash starts from.
 * The signer closes the chain at the member whose secrets it holds; the verifier starts from c0 at
 * member 0 and accepts if the walk returns to c0. Both sides must absorb the same bytes in the
 * same order, or their challenges part.
 */
#include "node/privacy/clsag.hpp"

#include <string>
#include <vector>

#include "node/crypto/hex.hpp"
#include "node/privacy/ring_common.hpp"

namespace corvane {

using crypto::Bytes32;
using crypto::Point;
using crypto::Scalar;
using ring::encode_all;

namespace {

// The ring absorbed by every hash of a signature: n, then each (P_i, C_i), then I and D.
std::vector<std::uint8_t> absorb_ring(std::span<const Bytes32> keys, std::span<const Bytes32> offsets,
                                      const Bytes32& image, const Bytes32& d) {
  std::vector<std::uint8_t> out;
  // 8 bytes of count, 64 per member and 64 for the two trailing points: 200 bytes for a ring of 2.
  // The loop below indexes both spans by the key count, so offsets must not be shorter than keys.
  out.reserve(8 + 64 * keys.size() + 64);
  std::uint64_t n = keys.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out.insert(out.end(), keys[i].begin(), keys[i].end());
    out.insert(out.end(), offsets[i].begin(), offsets[i].end());
  }
  out.insert(out.end(), image.begin(), image.end());
  out.insert(out.end(), d.begin(), d.end());
  return out;
}

std::pair<Scalar, Scalar> coefficients(std::span<const std::uint8_t> absorbed) {
  crypto::Sha512 h0;
  h0.update(crypto::domain::clsag_agg_0).update(absorbed);
  crypto::Sha512 h1;
  h1.update(crypto::domain::clsag_agg_1).update(absorbed);
  return {ring::finish_scalar(h0), ring::finish_scalar(h1)};
}

// The round hash up to L and R is the same for every member: hash it once.
crypto::Sha512 round_prefix(const crypto::Digest32& message, std::span<const std::uint8_t> absorbed) {
  crypto::Sha512 h;
  h.update(crypto::domain::clsag_round).update(message).update(absorbed);
  return h;
}

Scalar round_challenge(const crypto::Sha512& prefix, const Point& l, const Point& r) {
  // Works on a copy, so the shared prefix can serve the next member.
  crypto::Sha512 h = prefix;
  h.update(l.to_bytes()).update(r.to_bytes());
  return ring::finish_scalar(h);
}

}  // namespace

std::pair<Scalar, Scalar> clsag_aggregation_coefficients(std::span<const Point> keys, std::span<const Point> offsets,
                                                         const Point& key_image, const Point& d) {
  auto kb = encode_all(keys);
  auto cb = encode_all(offsets);
  return coefficients(absorb_ring(kb, cb, key_image.to_bytes(), d.to_bytes()));
}

Scalar clsag_round_challenge(const crypto::Digest32& message, std::span<const Point> keys,
                             std::span<const Point> offsets, const Point& key_image, const Point& d, const Point& l,
                             const Point& r) {
  auto kb = encode_all(keys);
  auto cb = encode_all(offsets);
  auto absorbed = absorb_ring(kb, cb, key_image.to_bytes(), d.to_bytes());
  return round_challenge(round_prefix(message, absorbed), l, r);
}

Result<ClsagSigned> clsag_sign(const crypto::Digest32& message, std::span<const Point> keys,
                               std::span<const Point> offsets, const Scalar& x, const Scalar& z,
                               std::size_t real_index) {
  const std::size_t n = keys.size();
  auto opened = ring::open_signer_ring(keys, offsets, x, z, real_index);
  if (!opened) return unexpected(opened.error());
  const ring::SignerRing& members = *opened;
  const Point& h_real = members.h_real;

  // The image depends only on x and the base hashed from that member's key, so one key gives the
  // same image in whatever ring it is used.
  Point image = h_real * x;
  Point d = h_real * z;
  Bytes32 d_bytes = d.to_bytes();
  auto absorbed = absorb_ring(members.key_bytes, members.offset_bytes, image.to_bytes(), d_bytes);
  const std::pair<Scalar, Scalar> mu = coefficients(absorbed);
  const Scalar& mu_p = mu.first;
  const Scalar& mu_c = mu.second;
  crypto::Sha512 prefix = round_prefix(message, absorbed);
  const Point w = mu_p * image + mu_c * d;  // public: I and D are published

  // alpha hides the secret inside s_real and must be fresh for each signature: whoever knows it
  // gets secret = (alpha - s_real) / c.
  Scalar alpha = crypto::random_scalar();
  std::vector<Scalar> s(n);
  Scalar c0;
  auto round = [&](std::size_t j, const Scalar& c) {
    Scalar sj = crypto::random_scalar();
    Point pj = ring::select_point(keys, j);
    Point cj = ring::select_point(offsets, j);
    Point hj = ring::select_point(members.hp, j);
    // L = s·G + c·(mu_P·P + mu_C·C) and R = s·Hp + c·w. The variable-time product may be used
    // because the responses are published and the challenges can be recomputed from the signature.
    const Scalar l_scalars[3] = {sj, c * mu_p, c * mu_c};
    const Point l_points[3] = {Point::base(), pj, cj};
    const Scalar r_scalars[2] = {sj, c};
    const Point r_points[2] = {hj, w};
    Point l = ring::multi_mul(l_scalars, l_points);
    Point r = ring::multi_mul(r_scalars, r_points);
    ring::place_scalar(s, j, sj);
    return round_challenge(prefix, l, r);
  };
  // alpha·G and alpha·Hp stand in for the real member's L and R before its response exists, so
  // their hash is the next member's challenge. With n = 4 and real_index = 2 the rounds run for
  // members 3, 0 and 1; c0 is taken after round 3, and the returned value is member 2's challenge.
  Scalar c = ring::walk_ring(n, real_index, round_challenge(prefix, Point::base_mul(alpha), h_real * alpha), c0,
                             round);
  // c is now c_l.
  Scalar secret = mu_p * x + mu_c * z;
  // Chosen so that s_real·G + c·secret·G is alpha·G again, and likewise alpha·Hp for R: a verifier
  // passing this member gets the very challenge the walk started from.
  Scalar s_real = alpha - c * secret;
  ring::place_scalar(s, real_index, s_real);
  ring::wipe(alpha);
  ring::wipe(secret);

  ClsagSigned out;
  out.sig.c0 = crypto::scalar_text(c0);
  out.sig.s.reserve(n);
  for (const Scalar& si : s) out.sig.s.push_back(crypto::scalar_text(si));
  out.sig.d = crypto::to_hex(d_bytes);
  out.key_image = image;
  return out;
}

bool clsag_verify(const crypto::Digest32& message, std::span<const Point> keys, std::span<const Point> offsets,
                  const Point& key_image, const ClsagSig& sig) {
  if (keys.size() != offsets.size() || keys.empty() || sig.s.size() != keys.size()) return false;
  std::vector<Bytes32> kb = encode_all(keys);
  return clsag_verify(message, keys, kb, offsets, key_image, sig);
}

bool clsag_verify(const crypto::Digest32& message, std::span<const Point> keys, std::span<const Bytes32> kb,
                  std::span<const Point> offsets, const Point& key_image, const ClsagSig& sig) {
  const std::size_t n = keys.size();
  if (offsets.size() != n || kb.size() != n || n < 1 || sig.s.size() != n) return false;
  // The identity as image would mark no particular key, so it is refused before any hashing.
  if (key_image.is_identity()) return false;
  auto c0 = crypto::scalar_from_hex(sig.c0);
  if (!c0) return false;
  auto d = crypto::parse_commitment_point(sig.d);
  if (!d) return false;
  auto s = crypto::scalars_from_hex_list(sig.s);
  if (!s) return false;

  std::vector<Bytes32> cb = encode_all(offsets);
  auto absorbed = absorb_ring(kb, cb, key_image.to_bytes(), d->to_bytes());
  auto [mu_p, mu_c] = coefficients(absorbed);
  crypto::Sha512 prefix = round_prefix(message, absorbed);
  const Point w_points[2] = {key_image, *d};
  const Scalar w_scalars[2] = {mu_p, mu_c};
  const Point w = ring::multi_mul(w_scalars, w_points);

  Scalar c = *c0;
  for (std::size_t i = 0; i < n; ++i) {
    const Scalar l_scalars[3] = {(*s)[i], c * mu_p, c * mu_c};
    const Point l_points[3] = {Point::base(), keys[i], offsets[i]};
    const Scalar r_scalars[2] = {(*s)[i], c};
    const Point r_points[2] = {ring::hash_to_point_from_bytes(kb[i]), w};
    Point l = ring::multi_mul(l_scalars, l_points);
    Point r = ring::multi_mul(r_scalars, r_points);
    c = round_challenge(prefix, l, r);
  }
  // After member n - 1 the chain must be back at member 0's challenge. A changed message, ring,
  // image, D or response alters a hash on the way and breaks the match.
  return c.to_bytes() == c0->to_bytes();
}

}  // namespace corvane
