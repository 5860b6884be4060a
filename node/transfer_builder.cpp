/*
 * Makes the curve points of a transparent transfer: commitments to its total, amount and change,
 * and a one-time address for a recipient. Blindings and the address secret are drawn afresh, so
 * equal inputs give different points on each call.
 */
#include "node/transfer_builder.hpp"

#include <sodium.h>

#include "node/crypto/hash.hpp"
#include "platform/random.hpp"

namespace corvane {

const crypto::Point& transparent_generator() {
  static const crypto::Point ht = [] {
    crypto::Digest32 h = crypto::sha256(crypto::as_bytes(crypto::domain::transparent_h_point));
    return crypto::Point::base_mul(crypto::Scalar::from_bytes_mod_order(h));
  }();
  return ht;
}

crypto::Scalar random_scalar_32() {
  crypto::Bytes32 b{};
  platform::random_bytes(b);
  crypto::Scalar s = crypto::Scalar::from_bytes_mod_order(b);
  // The buffer holds the secret's raw bytes; sodium_memzero is not optimised away as a plain
  // memset could be.
  sodium_memzero(b.data(), b.size());
  return s;
}

crypto::Point transparent_commit(std::uint64_t value, const crypto::Scalar& blinding) {
  return transparent_generator() * crypto::Scalar::from_u64(value) + crypto::Point::base_mul(blinding);
}

std::optional<TransparentCommitments> transparent_commitments(std::uint64_t total, const crypto::Scalar& total_blinding,
                                                              std::uint64_t amount) {
  // Must precede the unsigned subtraction, which would wrap for 5 - 7. An amount equal to the
  // total commits to a change of 0.
  if (total < amount) return std::nullopt;
  TransparentCommitments c;
  c.amount_blinding = random_scalar_32();
  c.change_blinding = random_scalar_32();
  c.total = transparent_commit(total, total_blinding);
  c.amount = transparent_commit(amount, c.amount_blinding);
  c.change = transparent_commit(total - amount, c.change_blinding);
  return c;
}

// The sender's r is not returned: the scan key's private half yields the same shared point from
// the second value, r times the base point.
OneTimeAddress random_one_time_address(const WalletKeys& keys) {
  crypto::Scalar r = random_scalar_32();
  crypto::Bytes32 shared = (keys.scan_public * r).to_bytes();
  crypto::Scalar s = crypto::Scalar::from_bytes_mod_order(crypto::sha256(shared));
  return {crypto::Point::base_mul(s) + keys.spend_public, crypto::Point::base_mul(r)};
}

}  // namespace corvane
