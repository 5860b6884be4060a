/*
 * Builds and signs transparent transfers. A new transfer first proves that the sender address
 * belongs to the keys, then draws a one-time address and a nonce; a re-signed one takes both from
 * the original. The two paths meet in one signing step that computes the commitments, fills the
 * body, signs it and turns it into a transaction. Each signing draws fresh blindings and a new
 * time, so only the carried-over fields stay equal between two versions.
 */
#include "node/keys/transfer_builder.hpp"

#include "node/common/time_text.hpp"

#include <sodium.h>

#include <chrono>
#include <ctime>
#include <limits>

#include "node/keys/address.hpp"
#include "node/crypto/hash.hpp"
#include "node/keys/tx_signature.hpp"
#include "platform/random.hpp"

namespace corvane {

const crypto::Point& transparent_generator() {
  static const crypto::Point ht = [] {
    crypto::Digest32 h = crypto::sha256(crypto::as_bytes(crypto::domain::transparent_h_point));
    return crypto::Point::base_mul(crypto::Scalar::from_bytes_mod_order(h));
  }();
  return ht;
}

// The raw bytes are wiped because they determine the scalar, which may serve as a secret.
crypto::Scalar random_scalar_32() {
  crypto::Bytes32 b{};
  platform::random_bytes(b);
  crypto::Scalar s = crypto::Scalar::from_bytes_mod_order(b);
  sodium_memzero(b.data(), b.size());
  return s;
}

crypto::Point transparent_commit(std::uint64_t value, const crypto::Scalar& blinding) {
  return transparent_generator() * crypto::Scalar::from_u64(value) + crypto::Point::base_mul(blinding);
}

std::optional<TransparentCommitments> transparent_commitments(std::uint64_t total, const crypto::Scalar& total_blinding,
                                                              std::uint64_t amount) {
  // Keeps total - amount from wrapping around. With total 105 and amount 100 the change commitment
  // is made for 5.
  if (total < amount) return std::nullopt;
  TransparentCommitments c;
  c.amount_blinding = random_scalar_32();
  c.change_blinding = random_scalar_32();
  c.total = transparent_commit(total, total_blinding);
  c.amount = transparent_commit(amount, c.amount_blinding);
  c.change = transparent_commit(total - amount, c.change_blinding);
  return c;
}

// Uses only the public halves of the keys. The shared point r·A can also be computed as a·R by the
// holder of the scan secret a, which lets them find the same hash scalar from the published
// ephemeral point.
OneTimeAddress random_one_time_address(const WalletKeys& keys) {
  crypto::Scalar r = random_scalar_32();
  crypto::Bytes32 shared = (keys.scan_public * r).to_bytes();
  crypto::Scalar s = crypto::Scalar::from_bytes_mod_order(crypto::sha256(shared));
  return {crypto::Point::base_mul(s) + keys.spend_public, crypto::Point::base_mul(r)};
}


namespace {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Signs the transfer's body with the keys; the nonce and the one-time address are the caller's.
Transaction sign_transfer(const WalletKeys& keys, const std::string& sender, const std::string& receiver,
                          std::uint64_t amount, std::uint64_t fee, std::uint64_t nonce,
                          const std::string& ephemeral, const std::string& one_time) {
  // The sum saturates instead of wrapping, so total is never below amount. Amount 100 with fee 5
  // gives 105; the largest amount with fee 5 stays at the maximum, and the change is then 0.
  std::uint64_t total = amount > std::numeric_limits<std::uint64_t>::max() - fee
                            ? std::numeric_limits<std::uint64_t>::max()
                            : amount + fee;
  // Since total is at least amount, this has a value and the dereferences below are valid. Only
  // the amount and change points go into the body; the total point isn't used further.
  auto commitments = transparent_commitments(total, crypto::Scalar::one(), amount);
  // A single clock reading feeds both the signed time and the timestamp text, so the two can't
  // differ by a second.
  const std::int64_t now = now_seconds();

  TxSigningBody body;
  body.sender_address = sender;
  body.receiver_address = receiver;
  body.amount_commitment = crypto::point_text(commitments->amount);
  body.change_commitment = crypto::point_text(commitments->change);
  body.ephemeral_pubkey = ephemeral;
  body.one_time_address = one_time;
  body.amount = amount;
  body.fee = fee;
  body.nonce = nonce;
  body.signed_at = now;
  // Every body field must be set before this call, since the signature is made from the body as it
  // stands here.
  TransparentSignature sig = sign_transparent_tx(body, keys.spend_private);

  Transaction tx = signed_transaction(body, sig);
  tx.timestamp = utc_time_text(now);
  return tx;
}

}  // namespace

std::optional<Transaction> build_signed_transfer(const WalletKeys& keys, const std::string& sender,
                                                 const std::string& receiver, std::uint64_t amount, std::uint64_t fee) {
  if (!address_matches_key(sender, keys.spend_public)) return std::nullopt;

  // A throwaway key set whose scalars are dropped at once: nobody can spend the one-time key.
  WalletKeys throwaway;
  // Only the public halves are filled in, which is all that random_one_time_address reads.
  throwaway.scan_public = crypto::Point::base_mul(random_scalar_32());
  throwaway.spend_public = crypto::Point::base_mul(random_scalar_32());
  OneTimeAddress ota = random_one_time_address(throwaway);

  // Zero is skipped because resign_transfer_with_fee refuses a transfer with nonce 0.
  std::uint64_t nonce = 0;
  while (nonce == 0) nonce = platform::random_u64();
  return sign_transfer(keys, sender, receiver, amount, fee, nonce, crypto::point_text(ota.ephemeral),
                       crypto::point_text(ota.one_time));
}

std::optional<Transaction> resign_transfer_with_fee(const WalletKeys& keys, const Transaction& original,
                                                    std::uint64_t fee) {
  // Ownership is checked against the address in the original, so only the keys that match its
  // sender can replace it.
  if (!address_matches_key(original.sender_address, keys.spend_public)) return std::nullopt;
  if (original.nonce == 0) return std::nullopt;
  // The nonce stays, and with it the replay tag: the chain can take only one of the two.
  return sign_transfer(keys, original.sender_address, original.receiver_address, original.amount, fee,
                       original.nonce, original.ephemeral_pubkey, original.one_time_address);
}

}  // namespace corvane
