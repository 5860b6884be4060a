/*
 * Lays out confidential transactions, coinbase outputs and block contents as fixed byte sequences
 * and hashes them, except the migration message, which is returned as bytes for the signer. Most
 * variable-length fields follow their length, so bytes cannot shift between neighbours unnoticed.
 * The block root builds on the transaction ids and the coinbase hash, so a change in field order,
 * width or domain reaches every value derived from it.
 */
#include "node/privacy/txid.hpp"

#include "node/crypto/hex.hpp"
#include "node/keys/tx_signature.hpp"

namespace corvane {

namespace {

// One output as both signing layouts hash it.
template <class Hasher>
void add_outputs(Hasher& h, const std::vector<ConfOutput>& outputs) {
  // The count marks where the outputs end, so the field that follows cannot be taken for part of
  // another output.
  h.update_u64_le(outputs.size());
  for (const ConfOutput& o : outputs) {
    h.update_prefixed(o.key).update_prefixed(o.commitment).update_prefixed(o.enc_amount);
  }
}

// Collects bytes with the same calls as the streaming hashes.
struct ByteSink {
  std::vector<std::uint8_t> bytes;
  ByteSink& update(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  ByteSink& update_u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  ByteSink& update_u64_le(std::uint64_t v) {
    // Low byte first whatever the machine's own order: 258 becomes 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  ByteSink& update_prefixed(std::string_view s) { return update_u64_le(s.size()).update(s); }
};

}  // namespace

std::string conf_txid(const ConfTx& tx) {
  std::string json;
  write_conf_tx_json(tx, json);
  crypto::Sha256 h;
  h.update(crypto::domain::conf_txid).update(json);
  crypto::Digest32 d = h.finish();
  // Keeps 20 of the digest's 32 bytes, so an id has 42 characters with its prefix.
  return "ct" + crypto::to_hex(std::span<const std::uint8_t>(d.data(), 20));
}

crypto::Digest32 transfer_signing_hash(const TransferTx& tx) {
  crypto::Sha256 h;
  h.update_prefixed(crypto::domain::conf_transfer);
  const std::uint8_t version = tx.version;
  // The version goes in as a single byte, while counts, positions and the fee take eight.
  h.update(crypto::ByteView(&version, 1));
  h.update_prefixed(tx.tx_pubkey).update_u64_le(tx.fee);
  h.update_u64_le(tx.inputs.size());
  for (const ConfInput& in : tx.inputs) {
    h.update_u64_le(in.ring.size());
    for (std::uint64_t member : in.ring) h.update_u64_le(member);
    h.update_prefixed(in.key_image).update_prefixed(in.pseudo_commitment);
  }
  add_outputs(h, tx.outputs);
  h.update_prefixed(tx.range_proof);
  return h.finish();
}

std::vector<std::uint8_t> migration_signing_message(const MigrationTx& tx) {
  ByteSink m;
  m.update_prefixed(crypto::domain::migration).update_u8(tx.version);
  m.update_prefixed(tx.account).update_prefixed(tx.sender_pubkey);
  m.update_u64_le(tx.nonce).update_u64_le(static_cast<std::uint64_t>(tx.signed_at));
  m.update_u64_le(tx.amount).update_u64_le(tx.fee);
  m.update_prefixed(tx.tx_pubkey);
  add_outputs(m, tx.outputs);
  m.update_prefixed(tx.range_proof).update_prefixed(tx.blinding_excess);
  // A member is not moved implicitly on return, so without std::move the whole buffer would be
  // copied.
  return std::move(m.bytes);
}

std::string migration_replay_tag(const MigrationTx& tx) {
  crypto::Sha256 h;
  h.update(crypto::domain::migration_replay).update(tx.sender_pubkey).update_u64_le(tx.nonce);
  return crypto::to_hex(h.finish());
}

std::vector<std::string> conf_tx_key_images(const ConfTx& tx) {
  std::vector<std::string> out;
  if (const auto* t = std::get_if<TransferTx>(&tx.body)) {
    out.reserve(t->inputs.size());
    for (const ConfInput& in : t->inputs) out.push_back(in.key_image);
  } else {
    // A migration has no inputs, so its tag is the sole entry, and callers can look for repeats
    // the same way in both kinds.
    out.push_back(migration_replay_tag(std::get<MigrationTx>(tx.body)));
  }
  return out;
}

std::string coinbase_output_hash(const CoinbaseOutput& output) {
  crypto::Sha256 h;
  h.update_prefixed(crypto::domain::coinbase_output);
  h.update_prefixed(output.tx_pubkey).update_prefixed(output.key).update_u64_le(output.amount);
  return crypto::to_hex(h.finish());
}

std::string block_merkle_root(const std::vector<Transaction>& transparent, const std::vector<ConfTx>& confidential,
                              const std::optional<CoinbaseOutput>& coinbase) {
  std::string legacy = legacy_merkle_root(transparent);
  if (confidential.empty() && !coinbase) return legacy;
  // Without a coinbase output a zero length is still hashed, which keeps the layout the same and
  // differs from the length of a real hash.
  const std::string cb = coinbase ? coinbase_output_hash(*coinbase) : std::string();
  crypto::Sha256 h;
  h.update_prefixed(crypto::domain::block_root).update_prefixed(legacy);
  h.update_u64_le(confidential.size());
  // Ids are hashed in block order, so reordering the same transactions changes the root.
  for (const ConfTx& tx : confidential) h.update_prefixed(conf_txid(tx));
  h.update_prefixed(cb);
  return crypto::to_hex(h.finish());
}

}  // namespace corvane
