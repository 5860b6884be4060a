// The byte layouts consensus rests on for confidential transactions: the
// identifier over the compact JSON, the transfer signing hash, the migration
// signing message and replay tag, key-image lists and the block content root.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "node/crypto/hash.hpp"
#include "node/records/conf_tx.hpp"
#include "node/records/transaction.hpp"

namespace corvane {

// "ct" and the first 40 hex digits of SHA-256("Zephyrium/conf-txid/v1" || compact JSON).
std::string conf_txid(const ConfTx& tx);
// What every ring signature of a transfer signs; the signatures are not covered.
crypto::Digest32 transfer_signing_hash(const TransferTx& tx);
// What the account key of a migration signs; the signature is not covered.
std::vector<std::uint8_t> migration_signing_message(const MigrationTx& tx);
// Stands in for a key image: the same sender key and nonce give the same tag.
std::string migration_replay_tag(const MigrationTx& tx);
std::vector<std::string> conf_tx_key_images(const ConfTx& tx);
// Hex SHA-256 over the domain-prefixed fields of a stealth coinbase output.
std::string coinbase_output_hash(const CoinbaseOutput& output);
// The value of a block's merkle_root: the legacy root alone when the block has no
// confidential transaction and no coinbase output, the version-2 root otherwise.
std::string block_merkle_root(const std::vector<Transaction>& transparent, const std::vector<ConfTx>& confidential,
                              const std::optional<CoinbaseOutput>& coinbase);

}  // namespace corvane
