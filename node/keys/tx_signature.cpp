/*
 * Turns a transfer into one fixed byte string and builds on it: the identifier hashes it, the
 * signature covers it, and verification rebuilds it to compare. Signing fills the sender key into
 * the body first, then derives the results that signed_transaction packs into a block transaction.
 * Verification copies the transaction back into a body and stops at the first failed check.
 * Separately, the Merkle part hashes transactions into leaves and folds these into one root.
 */
#include "node/keys/tx_signature.hpp"

#include "node/keys/address.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/crypto/schnorr.hpp"

namespace corvane {
namespace {

// Writes the low byte first whatever the machine's byte order: 258 becomes 02 01 and six zero
// bytes.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The length in front keeps neighbouring fields apart: "ab" then "c" gives other bytes than "a"
// then "bc".
void put_text(std::vector<std::uint8_t>& out, const std::string& s) {
  put_u64(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

// Field order, lengths and the leading domain text are all part of what is signed, so a change
// here invalidates existing signatures and identifiers.
std::vector<std::uint8_t> tx_signing_message(const TxSigningBody& b) {
  std::vector<std::uint8_t> m;
  m.reserve(256 + 72 * b.ring_members.size());
  put_text(m, std::string(crypto::domain::transparent_tx));
  m.push_back(0x01);
  put_text(m, b.sender_address);
  put_text(m, b.receiver_address);
  put_u64(m, b.amount);
  put_u64(m, b.fee);
  put_u64(m, b.nonce);
  put_u64(m, static_cast<std::uint64_t>(b.signed_at));
  put_text(m, b.sender_pubkey);
  put_text(m, b.amount_commitment);
  put_text(m, b.change_commitment);
  put_text(m, b.ephemeral_pubkey);
  put_text(m, b.one_time_address);
  put_u64(m, b.ring_members.size());
  for (const std::string& r : b.ring_members) put_text(m, r);
  return m;
}

std::string transparent_tx_id(const TxSigningBody& body) {
  return "tx" + crypto::to_hex(crypto::sha256(tx_signing_message(body))).substr(0, 40);
}

// Only the key text and the nonce vary the hash, so two transfers of one sender with the same
// nonce share a tag even when amount or receiver differ.
std::string replay_tag(const TxSigningBody& body) {
  std::vector<std::uint8_t> nonce;
  put_u64(nonce, body.nonce);
  crypto::Digest32 d =
      crypto::Sha256().update(crypto::domain::transparent_replay).update(body.sender_pubkey).update(nonce).finish();
  return crypto::to_hex(d);
}

TransparentSignature sign_transparent_tx(TxSigningBody& body, const crypto::Scalar& spend_private) {
  // Must come first: the key text is part of the message, the identifier and the tag. Whatever the
  // caller had put in the field is overwritten.
  body.sender_pubkey = crypto::point_text(crypto::Point::base_mul(spend_private));
  auto sig = crypto::schnorr_sign(spend_private, tx_signing_message(body));
  return {transparent_tx_id(body), replay_tag(body), crypto::to_hex(sig)};
}

Result<void> verify_signed_body(const TxSigningBody& body, std::uint8_t sig_version, const std::string& tx_id,
                                const std::string& key_image, const std::string& signature) {
  if (signature.empty() || body.sender_pubkey.empty()) return fail("transaction non signee");
  if (sig_version != kTransparentSigVersion)
    return fail("version de signature inconnue: " + std::to_string(sig_version));
  if (body.nonce == 0) return fail("nonce nul");
  auto key_bytes = crypto::from_hex_any_case(body.sender_pubkey);
  // The length is settled before the copy below, which would otherwise write past the 32-byte
  // array.
  if (!key_bytes || key_bytes->size() != 32) return fail("cle publique expediteur invalide");
  crypto::Bytes32 kb{};
  std::copy(key_bytes->begin(), key_bytes->end(), kb.begin());
  auto key = crypto::Point::from_bytes(kb);
  if (!key) return fail("cle publique expediteur invalide");
  // Ties the key to the claimed sender; without it, a valid signature by some other key would pass
  // for this address.
  if (!address_matches_key(body.sender_address, *key))
    return fail("la cle publique ne correspond pas a l'adresse expediteur");
  // The identifier and the replay tag are checked before the costlier signature.
  if (transparent_tx_id(body) != tx_id) return fail("tx_id ne correspond pas au contenu signe");
  if (replay_tag(body) != key_image) return fail("tag anti-rejeu (key_image) invalide");
  auto sig = crypto::from_hex_any_case(signature);
  if (!sig) return fail("signature non hexadecimale");
  if (!crypto::schnorr_verify_message(*key, tx_signing_message(body), *sig)) return fail("signature invalide");
  return {};
}

// Each field that tx_signing_message reads has to be copied here; one left at its default would
// change the rebuilt bytes, and the tx_id comparison would fail.
TxSigningBody signing_body_of(const Transaction& tx) {
  TxSigningBody b;
  b.sender_address = tx.sender_address;
  b.receiver_address = tx.receiver_address;
  b.sender_pubkey = tx.sender_pubkey;
  b.amount_commitment = tx.amount_commitment;
  b.change_commitment = tx.change_commitment;
  b.ephemeral_pubkey = tx.ephemeral_pubkey;
  b.one_time_address = tx.one_time_address;
  b.ring_members = tx.ring_members;
  b.amount = tx.amount;
  b.fee = tx.fee;
  b.nonce = tx.nonce;
  b.signed_at = tx.signed_at;
  return b;
}

Result<void> verify_tx_signature(const Transaction& tx) {
  auto r = verify_signed_body(signing_body_of(tx), tx.sig_version, tx.tx_id, tx.key_image, tx.signature);
  if (!r) return r;
  if (!tx.ring_members.empty() || !tx.ring_sig_c.empty() || !tx.ring_sig_r.empty())
    return fail("champs d'anneau non supportes en v1");
  return {};
}

namespace {

crypto::Digest32 leaf_bytes(const Transaction& tx) {
  crypto::Sha256 h;
  h.update(tx.tx_id).update(tx.sender_address).update(tx.receiver_address);
  h.update_u64_le(tx.amount).update_u64_le(tx.fee).update(tx.key_image);
  // Unsigned transactions skip these fields, so their leaf does not depend on sig_version, nonce
  // or signed_at.
  if (!tx.signature.empty()) {
    h.update(std::span<const std::uint8_t>(&tx.sig_version, 1)).update(tx.sender_pubkey);
    h.update_u64_le(tx.nonce).update_u64_le(static_cast<std::uint64_t>(tx.signed_at)).update(tx.signature);
  }
  return h.finish();
}

}  // namespace

std::string transparent_merkle_leaf(const Transaction& tx) { return crypto::to_hex(leaf_bytes(tx)); }

std::string legacy_merkle_root(const std::vector<Transaction>& txs) {
  if (txs.empty()) return std::string(64, '0');
  std::vector<crypto::Digest32> level;
  level.reserve(txs.size() + 1);
  for (const Transaction& tx : txs) level.push_back(leaf_bytes(tx));
  while (level.size() > 1) {
    // Three leaves a, b, c become a, b, c, c, then H(ab), H(cc), then one root. A single
    // transaction skips the loop, and its leaf is the root.
    if (level.size() % 2 == 1) level.push_back(level.back());
    std::vector<crypto::Digest32> next;
    next.reserve(level.size() / 2 + 1);
    for (std::size_t i = 0; i < level.size(); i += 2)
      next.push_back(crypto::Sha256().update(level[i]).update(level[i + 1]).finish());
    level = std::move(next);
  }
  return crypto::to_hex(level[0]);
}

// ring_members is not carried over, so the body must have none: otherwise the identifier
// recomputed from the transaction would differ from the one signed.
Transaction signed_transaction(const TxSigningBody& body, const TransparentSignature& sig) {
  Transaction tx;
  tx.tx_id = sig.tx_id;
  tx.sender_address = body.sender_address;
  tx.receiver_address = body.receiver_address;
  tx.amount_commitment = body.amount_commitment;
  tx.change_commitment = body.change_commitment;
  tx.key_image = sig.replay_tag;
  tx.ephemeral_pubkey = body.ephemeral_pubkey;
  tx.one_time_address = body.one_time_address;
  tx.amount = body.amount;
  tx.fee = body.fee;
  tx.sender_pubkey = body.sender_pubkey;
  tx.nonce = body.nonce;
  tx.signed_at = body.signed_at;
  tx.signature = sig.signature;
  tx.sig_version = kTransparentSigVersion;
  return tx;
}

}  // namespace corvane
