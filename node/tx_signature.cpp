/*
 * Turns a transaction body into one fixed byte message, then signs it or checks a signature
 * against it. The identifier hashes that same message, while the replay tag covers only the
 * sender's key and nonce. Verification rebuilds all of it from the received body, so a change to
 * the field order or encoding invalidates existing signatures.
 */
#include "node/tx_signature.hpp"

#include "node/address.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/crypto/schnorr.hpp"

namespace corvane {
namespace {

// Low byte first on every platform: 258 becomes 02 01 and six zero bytes.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The length in front keeps neighbouring fields apart: "ab", "c" and "a", "bc" would otherwise
// give the same bytes.
void put_text(std::vector<std::uint8_t>& out, const std::string& s) {
  put_u64(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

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
  // The count fixes where the list ends, even when it is empty.
  put_u64(m, b.ring_members.size());
  for (const std::string& r : b.ring_members) put_text(m, r);
  return m;
}

// Keeps 40 of the 64 hex digits, that is 20 bytes of the hash. The signature is not part of the
// input.
std::string transparent_tx_id(const TxSigningBody& body) {
  return "tx" + crypto::to_hex(crypto::sha256(tx_signing_message(body))).substr(0, 40);
}

// Two bodies with the same key text and nonce share a tag even if amount or receiver differ, which
// is how a reused nonce shows.
std::string replay_tag(const TxSigningBody& body) {
  std::vector<std::uint8_t> nonce;
  put_u64(nonce, body.nonce);
  crypto::Digest32 d =
      crypto::Sha256().update(crypto::domain::transparent_replay).update(body.sender_pubkey).update(nonce).finish();
  return crypto::to_hex(d);
}

TransparentSignature sign_transparent_tx(TxSigningBody& body, const crypto::Scalar& spend_private) {
  // Must come first: the key is part of the message, and the caller's body is changed to carry it.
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
  // The length test also guards the copy into the 32-byte buffer below.
  if (!key_bytes || key_bytes->size() != 32) return fail("cle publique expediteur invalide");
  crypto::Bytes32 kb{};
  std::copy(key_bytes->begin(), key_bytes->end(), kb.begin());
  auto key = crypto::Point::from_bytes(kb);
  if (!key) return fail("cle publique expediteur invalide");
  // Ties the key to the sender's address; without it, a valid signature by some other key would
  // pass for this sender.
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

}  // namespace corvane
