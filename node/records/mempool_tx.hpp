// Pending transparent transfer as the transparent pool keeps it: the transfer's data plus the pool's
// bookkeeping. Indented in the pool file, compact in peer messages and mesh payloads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "node/json/record.hpp"
#include "node/records/transaction.hpp"
#include "platform/result.hpp"

namespace corvane {

struct MempoolTx : TransferRingFields, TransferSignatureFields {
  std::string tx_id;
  std::string sender;
  std::string receiver;
  std::uint64_t amount = 0;
  std::uint64_t fee = 0;
  std::uint64_t fee_rate = 0;
  std::uint64_t size_bytes = 0;
  std::int64_t timestamp = 0;  // seconds; the text time is timestamp_human
  bool claimed = false;
  bool receiver_claimed = false;
  std::uint32_t relay_count = 0;
  std::string timestamp_human;
  bool operator==(const MempoolTx&) const = default;
};

constexpr auto json_record(json::Tag<MempoolTx>) {
  using json::field;
  using M = MempoolTx;
  return json::record(
      "MempoolTx", field("tx_id", &M::tx_id), field("sender", &M::sender), field("receiver", &M::receiver),
      field("amount", &M::amount), field("fee", &M::fee), field("fee_rate", &M::fee_rate),
      field("size_bytes", &M::size_bytes), field("timestamp", &M::timestamp), field("claimed", &M::claimed).defaulted(),
      field("receiver_claimed", &M::receiver_claimed).defaulted(), field("relay_count", &M::relay_count),
      field<M>("amount_commitment", &M::amount_commitment).defaulted(),
      field<M>("change_commitment", &M::change_commitment).defaulted(),
      field<M>("ring_members", &M::ring_members).defaulted(), field<M>("ring_sig_c", &M::ring_sig_c).defaulted(),
      field<M>("ring_sig_r", &M::ring_sig_r).defaulted(), field<M>("key_image", &M::key_image).defaulted(),
      field<M>("ephemeral_pubkey", &M::ephemeral_pubkey).defaulted(),
      field<M>("one_time_address", &M::one_time_address).defaulted(),
      field("timestamp_human", &M::timestamp_human).defaulted(),
      field<M>("sender_pubkey", &M::sender_pubkey).defaulted(), field<M>("nonce", &M::nonce).defaulted(),
      field<M>("signed_at", &M::signed_at).defaulted(), field<M>("signature", &M::signature).defaulted(),
      field<M>("sig_version", &M::sig_version).defaulted());
}
ZPHR_JSON_COMPILED_ONCE(MempoolTx);

// Compact: peer messages and mesh payloads.
void write_mempool_tx_json(const MempoolTx& tx, std::string& out);
// Indented, at the writer's depth: the elements of the pool file's array.
void write_mempool_tx_json_pretty(const MempoolTx& tx, json::PrettyWriter& w);
Result<MempoolTx> read_mempool_tx_json(std::string_view text);
// The pool file: one indented array of entries ("[]" when empty).
void write_mempool_file_json(const std::vector<MempoolTx>& txs, std::string& out);
Result<std::vector<MempoolTx>> read_mempool_file_json(std::string_view text);

inline MempoolTx clone_mempool_tx(const MempoolTx& tx) { return tx; }

}  // namespace corvane
