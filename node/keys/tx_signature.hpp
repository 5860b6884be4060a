// Signed transparent transfers: the signed bytes, the identifier and replay tag derived
// from them, signing with the sender's spend key, and verification with its messages.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "node/crypto/group.hpp"
#include "node/records/transaction.hpp"
#include "platform/result.hpp"

namespace corvane {

struct TxSigningBody {
  std::string sender_address;
  std::string receiver_address;
  std::string sender_pubkey;
  std::string amount_commitment;
  std::string change_commitment;
  std::string ephemeral_pubkey;
  std::string one_time_address;
  std::vector<std::string> ring_members;
  std::uint64_t amount = 0;
  std::uint64_t fee = 0;
  std::uint64_t nonce = 0;
  std::int64_t signed_at = 0;
};

inline constexpr std::uint8_t kTransparentSigVersion = 1;

std::vector<std::uint8_t> tx_signing_message(const TxSigningBody& body);
// "tx" and the first 40 hex digits of SHA-256 of the signing message.
std::string transparent_tx_id(const TxSigningBody& body);
// Hex of SHA-256("Zephyrium/replay/v1" || sender_pubkey text || nonce as u64 LE).
std::string replay_tag(const TxSigningBody& body);

struct TransparentSignature {
  std::string tx_id;
  std::string replay_tag;
  std::string signature;  // 128 hex digits
};
// Writes the sender public key into the body, then signs it.
TransparentSignature sign_transparent_tx(TxSigningBody& body, const crypto::Scalar& spend_private);
// The block transaction a signed body makes; timestamp and block index are the caller's.
Transaction signed_transaction(const TxSigningBody& body, const TransparentSignature& sig);

// Success, or the message of the first failed check.
Result<void> verify_signed_body(const TxSigningBody& body, std::uint8_t sig_version, const std::string& tx_id,
                                const std::string& key_image, const std::string& signature);

TxSigningBody signing_body_of(const Transaction& tx);
// The signed-body checks, then: a signed transfer carries no ring fields.
Result<void> verify_tx_signature(const Transaction& tx);

// Hex of SHA-256 over the fields a block commits to (the signature fields only when signed).
std::string transparent_merkle_leaf(const Transaction& tx);
// Pairwise SHA-256 up to one value, the last one doubled on odd levels; 64 zeros when empty.
std::string legacy_merkle_root(const std::vector<Transaction>& txs);

}  // namespace corvane
