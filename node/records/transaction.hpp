// Transparent transfer between two public accounts, as a block stores it, with its compact JSON form.
// A pending transfer is a MempoolTx (mempool_tx.hpp); the pool turns one into the other.
#pragma once

#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "node/json/record.hpp"
#include "platform/result.hpp"

namespace corvane {

// The commitment, ring and one-time fields every transparent transfer carries, in the block and in
// the pool alike. A v1 transfer leaves them empty except `key_image`, which holds its replay tag.
struct TransferRingFields {
  std::string amount_commitment;
  std::string change_commitment;
  std::vector<std::string> ring_members;
  std::vector<std::string> ring_sig_c;
  std::vector<std::string> ring_sig_r;
  std::string key_image;
  std::string ephemeral_pubkey;
  std::string one_time_address;
  bool operator==(const TransferRingFields&) const = default;
};

// Signature fields: absent keys read as an unsigned transfer.
struct TransferSignatureFields {
  std::string sender_pubkey;
  std::uint64_t nonce = 0;
  std::int64_t signed_at = 0;
  std::string signature;
  std::uint8_t sig_version = 0;
  bool operator==(const TransferSignatureFields&) const = default;
};

struct Transaction : TransferRingFields, TransferSignatureFields {
  std::string tx_id;
  std::string sender_address;
  std::string receiver_address;
  std::uint64_t amount = 0;
  std::uint64_t fee = 0;
  std::string timestamp;  // "%Y-%m-%d %H:%M:%S UTC"
  std::uint32_t block_index = 0;
  bool operator==(const Transaction&) const = default;
};

constexpr auto json_record(json::Tag<Transaction>) {
  using json::field;
  using T = Transaction;
  return json::record(
      "Transaction", field("tx_id", &T::tx_id), field("sender_address", &T::sender_address),
      field("receiver_address", &T::receiver_address), field<T>("amount_commitment", &T::amount_commitment),
      field<T>("change_commitment", &T::change_commitment), field<T>("ring_members", &T::ring_members),
      field<T>("ring_sig_c", &T::ring_sig_c), field<T>("ring_sig_r", &T::ring_sig_r),
      field<T>("key_image", &T::key_image), field<T>("ephemeral_pubkey", &T::ephemeral_pubkey),
      field<T>("one_time_address", &T::one_time_address), field("amount", &T::amount), field("fee", &T::fee),
      field("timestamp", &T::timestamp), field("block_index", &T::block_index),
      field<T>("sender_pubkey", &T::sender_pubkey).defaulted(), field<T>("nonce", &T::nonce).defaulted(),
      field<T>("signed_at", &T::signed_at).defaulted(), field<T>("signature", &T::signature).defaulted(),
      field<T>("sig_version", &T::sig_version).defaulted());
}
ZPHR_JSON_COMPILED_ONCE(Transaction);

// Compact only: a transaction is always nested in a compact block, lookup or message.
void write_transaction_json(const Transaction& tx, std::string& out);
Result<Transaction> read_transaction_json(std::string_view text);
Result<std::vector<Transaction>> read_transaction_list_json(std::string_view text);
Result<std::optional<Transaction>> read_opt_transaction_json(std::string_view text);

inline Transaction clone_transaction(const Transaction& tx) { return tx; }

}  // namespace corvane
