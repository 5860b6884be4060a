/*
 * Signs and verifies with a closed chain of challenges in which the key and the offset keep
 * separate responses. Each round turns the current challenge into three points: two for the key
 * column, over G and over the member's hashed base, and one for the offset column over G. Their
 * hash, on top of a prefix fixed for the whole signature, is the next member's challenge. The
 * signer picks random responses for the other members and solves the two equations of its own; the
 * verifier replays the rounds from member 0.
 */
#include "node/privacy/mlsag.hpp"

#include <vector>

#include "node/privacy/ring_common.hpp"

namespace corvane {

using crypto::Bytes32;
using crypto::Point;
using crypto::Scalar;
using ring::encode_all;

namespace {

// Everything the challenge hashes before the three round points.
crypto::Sha512 round_prefix(const crypto::Digest32& message, std::span<const Bytes32> keys,
                            std::span<const Bytes32> offsets, const Bytes32& image) {
  crypto::Sha512 h;
  // The member count precedes the fixed-size pairs, so the bytes of one ring cannot be read as
  // those of a ring of another size.
  h.update(crypto::domain::mlsag).update(message).update_u64_le(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) h.update(keys[i]).update(offsets[i]);
  h.update(image);
  return h;
}

Scalar round_challenge(const crypto::Sha512& prefix, const Point& l1, const Point& r1, const Point& l2) {
  crypto::Sha512 h = prefix;
  h.update(l1.to_bytes()).update(r1.to_bytes()).update(l2.to_bytes());
  return ring::finish_scalar(h);
}

}  // namespace

Scalar mlsag_round_challenge(const crypto::Digest32& message, std::span<const Point> keys,
                             std::span<const Point> offsets, const Point& key_image, const Point& l1, const Point& r1,
                             const Point& l2) {
  auto kb = encode_all(keys);
  auto cb = encode_all(offsets);
  return round_challenge(round_prefix(message, kb, cb, key_image.to_bytes()), l1, r1, l2);
}

Result<MlsagSigned> mlsag_sign(const crypto::Digest32& message, std::span<const Point> keys,
                               std::span<const Point> offsets, const Scalar& x, const Scalar& z,
                               std::size_t real_index) {
  const std::size_t n = keys.size();
  auto opened = ring::open_signer_ring(keys, offsets, x, z, real_index);
  if (!opened) return unexpected(opened.error());
  const ring::SignerRing& members = *opened;
  const Point& h_real = members.h_real;
  Point image = h_real * x;
  crypto::Sha512 prefix = round_prefix(message, members.key_bytes, members.offset_bytes, image.to_bytes());

  // The two nonces must be independent: with a1 equal to a2, last1 - last2 would be c·(z - x) and
  // would tie the two secrets together in public.
  Scalar a1 = crypto::random_scalar();
  Scalar a2 = crypto::random_scalar();
  std::vector<Scalar> s1(n), s2(n);
  Scalar c0;
  auto round = [&](std::size_t j, const Scalar& c) {
    Scalar r1 = crypto::random_scalar();
    Scalar r2 = crypto::random_scalar();
    Point pj = ring::select_point(keys, j);
    Point cj = ring::select_point(offsets, j);
    Point hj = ring::select_point(members.hp, j);
    // r1 serves both l1 = r1·G + c·P and rr = r1·Hp + c·I. Sharing it is what forces the key and
    // the image to have the same secret x.
    Point l1 = Point::base_double_mul_vartime(r1, c, pj);
    const Scalar rs[2] = {r1, c};
    const Point rp[2] = {hj, image};
    Point rr = ring::multi_mul(rs, rp);
    Point l2 = Point::base_double_mul_vartime(r2, c, cj);
    ring::place_scalar(s1, j, r1);
    ring::place_scalar(s2, j, r2);
    return round_challenge(prefix, l1, rr, l2);
  };
  // The real member's points are first made from the nonces alone, and their hash starts the walk
  // at the member after it; c comes back as the real member's own challenge.
  Scalar c = ring::walk_ring(
      n, real_index, round_challenge(prefix, Point::base_mul(a1), h_real * a1, Point::base_mul(a2)), c0, round);
  // Solves for responses that rebuild the nonce points. In small numbers, a1 = 7, c = 2 and x = 3
  // give last1 = 1, and the verifier's 1·G + 2·(3·G) is 7·G again.
  Scalar last1 = a1 - c * x;
  Scalar last2 = a2 - c * z;
  ring::place_scalar(s1, real_index, last1);
  ring::place_scalar(s2, real_index, last2);
  ring::wipe(a1);
  ring::wipe(a2);

  MlsagSigned out;
  out.sig.c0 = crypto::scalar_text(c0);
  out.sig.r1.reserve(n);
  out.sig.r2.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.sig.r1.push_back(crypto::scalar_text(s1[i]));
    out.sig.r2.push_back(crypto::scalar_text(s2[i]));
  }
  out.key_image = image;
  return out;
}

bool mlsag_verify(const crypto::Digest32& message, std::span<const Point> keys, std::span<const Point> offsets,
                  const Point& key_image, const MlsagSig& sig) {
  const std::size_t n = keys.size();
  // The loop indexes all four sequences by n, so their lengths must agree first; an empty ring is
  // refused since its chain would close without proving anything.
  if (offsets.size() != n || sig.r1.size() != n || sig.r2.size() != n || n < 1) return false;
  if (key_image.is_identity()) return false;
  auto c0 = crypto::scalar_from_hex(sig.c0);
  if (!c0) return false;

  std::vector<Bytes32> kb = encode_all(keys);
  std::vector<Bytes32> cb = encode_all(offsets);
  crypto::Sha512 prefix = round_prefix(message, kb, cb, key_image.to_bytes());
  Scalar c = *c0;
  for (std::size_t i = 0; i < n; ++i) {
    auto r1 = crypto::scalar_from_hex(sig.r1[i]);
    auto r2 = crypto::scalar_from_hex(sig.r2[i]);
    // Responses are decoded as their round comes up, so a malformed one ends the check there.
    if (!r1 || !r2) return false;
    Point l1 = Point::base_double_mul_vartime(*r1, c, keys[i]);
    const Scalar rs[2] = {*r1, c};
    const Point rp[2] = {ring::hash_to_point_from_bytes(kb[i]), key_image};
    Point rr = ring::multi_mul(rs, rp);
    Point l2 = Point::base_double_mul_vartime(*r2, c, offsets[i]);
    c = round_challenge(prefix, l1, rr, l2);
  }
  return c.to_bytes() == c0->to_bytes();
}

}  // namespace corvane
