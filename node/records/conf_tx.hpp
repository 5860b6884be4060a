// Confidential transaction records: the envelope, its transfer and migration bodies, inputs, outputs,
// ring signatures, the block's coinbase output, output index entries and the confidential pool file.
// The compact text of a ConfTx is what its identifier hashes, so its writer is byte-exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "node/json/record.hpp"
#include "platform/result.hpp"

namespace corvane {

struct MlsagSig {
  std::string c0;
  std::vector<std::string> r1;
  std::vector<std::string> r2;

  // The empty signature is what a CLSAG input carries; its writer leaves it out.
  bool empty() const { return c0.empty() && r1.empty() && r2.empty(); }
  bool operator==(const MlsagSig&) const = default;
};

struct ClsagSig {
  std::string c0;
  std::vector<std::string> s;
  std::string d;
  bool operator==(const ClsagSig&) const = default;
};

struct ConfInput {
  std::vector<std::uint64_t> ring;
  std::string key_image;
  std::string pseudo_commitment;
  MlsagSig sig;
  std::optional<ClsagSig> clsag;
  bool operator==(const ConfInput&) const = default;
};

struct ConfOutput {
  std::string key;
  std::string commitment;
  std::string enc_amount;
  bool operator==(const ConfOutput&) const = default;
};

struct CoinbaseOutput {
  std::string tx_pubkey;
  std::string key;
  std::uint64_t amount = 0;
  bool operator==(const CoinbaseOutput&) const = default;
};

struct TransferTx {
  std::uint8_t version = 0;
  std::string tx_pubkey;
  std::uint64_t fee = 0;
  std::vector<ConfInput> inputs;
  std::vector<ConfOutput> outputs;
  std::string range_proof;
  bool operator==(const TransferTx&) const = default;
};

struct MigrationTx {
  std::uint8_t version = 0;
  std::string account;
  std::string sender_pubkey;
  std::uint64_t nonce = 0;
  std::int64_t signed_at = 0;
  std::uint64_t amount = 0;
  std::uint64_t fee = 0;
  std::string tx_pubkey;
  std::vector<ConfOutput> outputs;
  std::string range_proof;
  std::string blinding_excess;
  std::string signature;
  bool operator==(const MigrationTx&) const = default;
};

// A confidential transaction: variant 0 is Transfer, 1 is Migration. Held by value; a copy is deep.
struct ConfTx {
  std::variant<TransferTx, MigrationTx> body;

  bool is_transfer() const { return body.index() == 0; }
  bool is_migration() const { return body.index() == 1; }
  bool operator==(const ConfTx&) const = default;
};

// One entry of the chain state's output index: every stealth output of the applied chain.
struct OutputRecord {
  std::string key;
  std::string commitment;
  std::string tx_pubkey;
  std::uint32_t index = 0;
  std::string enc_amount;
  std::optional<std::uint64_t> amount;  // only a coinbase output's amount is public
  std::uint64_t height = 0;
  bool coinbase = false;
  bool operator==(const OutputRecord&) const = default;
};

struct PoolEntry {
  std::string tx_id;
  ConfTx tx;
  std::int64_t received_at = 0;
  bool operator==(const PoolEntry&) const = default;
};

// Root of the confidential pool file.
struct ConfPool {
  std::vector<PoolEntry> txs;
  bool operator==(const ConfPool&) const = default;
};


// --- JSON forms -------------------------------------------------------------------------------
// Every key is always written except an input's empty `sig` and absent `clsag`; no value is null.

constexpr auto json_record(json::Tag<MlsagSig>) {
  using json::field;
  return json::record("MlsagSig", field("c0", &MlsagSig::c0), field("r1", &MlsagSig::r1),
                      field("r2", &MlsagSig::r2));
}

constexpr auto json_record(json::Tag<ClsagSig>) {
  using json::field;
  return json::record("ClsagSig", field("c0", &ClsagSig::c0), field("s", &ClsagSig::s), field("d", &ClsagSig::d));
}

constexpr auto json_record(json::Tag<ConfInput>) {
  using json::field;
  return json::record(
      "ConfInput", field("ring", &ConfInput::ring), field("key_image", &ConfInput::key_image),
      field("pseudo_commitment", &ConfInput::pseudo_commitment),
      field("sig", &ConfInput::sig).defaulted().omit_when([](const MlsagSig& s) { return s.empty(); }),
      field("clsag", &ConfInput::clsag).optional_with_default().omit_absent());
}
ZPHR_JSON_COMPILED_ONCE(ConfInput);

constexpr auto json_record(json::Tag<ConfOutput>) {
  using json::field;
  return json::record("ConfOutput", field("key", &ConfOutput::key), field("commitment", &ConfOutput::commitment),
                      field("enc_amount", &ConfOutput::enc_amount));
}
ZPHR_JSON_COMPILED_ONCE(ConfOutput);

constexpr auto json_record(json::Tag<CoinbaseOutput>) {
  using json::field;
  return json::record("CoinbaseOutput", field("tx_pubkey", &CoinbaseOutput::tx_pubkey),
                      field("key", &CoinbaseOutput::key), field("amount", &CoinbaseOutput::amount));
}
ZPHR_JSON_COMPILED_ONCE(CoinbaseOutput);

constexpr auto json_record(json::Tag<TransferTx>) {
  using json::field;
  return json::record("TransferTx", field("version", &TransferTx::version), field("tx_pubkey", &TransferTx::tx_pubkey),
                      field("fee", &TransferTx::fee), field("inputs", &TransferTx::inputs),
                      field("outputs", &TransferTx::outputs), field("range_proof", &TransferTx::range_proof));
}
ZPHR_JSON_COMPILED_ONCE(TransferTx);

constexpr auto json_record(json::Tag<MigrationTx>) {
  using json::field;
  return json::record(
      "MigrationTx", field("version", &MigrationTx::version), field("account", &MigrationTx::account),
      field("sender_pubkey", &MigrationTx::sender_pubkey), field("nonce", &MigrationTx::nonce),
      field("signed_at", &MigrationTx::signed_at), field("amount", &MigrationTx::amount),
      field("fee", &MigrationTx::fee), field("tx_pubkey", &MigrationTx::tx_pubkey),
      field("outputs", &MigrationTx::outputs), field("range_proof", &MigrationTx::range_proof),
      field("blinding_excess", &MigrationTx::blinding_excess), field("signature", &MigrationTx::signature));
}
ZPHR_JSON_COMPILED_ONCE(MigrationTx);

constexpr auto json_enum(json::Tag<ConfTx>) {
  return json::tagged_enum("ConfTx", &ConfTx::body, json::adjacent("kind", "tx"), json::newtype_variant("Transfer"),
                           json::newtype_variant("Migration"));
}
ZPHR_JSON_COMPILED_ONCE(ConfTx);

constexpr auto json_record(json::Tag<OutputRecord>) {
  using json::field;
  return json::record("OutputRecord", field("key", &OutputRecord::key),
                      field("commitment", &OutputRecord::commitment), field("tx_pubkey", &OutputRecord::tx_pubkey),
                      field("index", &OutputRecord::index), field("enc_amount", &OutputRecord::enc_amount).defaulted(),
                      field("amount", &OutputRecord::amount).optional_with_default(),
                      field("height", &OutputRecord::height), field("coinbase", &OutputRecord::coinbase).defaulted());
}
ZPHR_JSON_COMPILED_ONCE(OutputRecord);

constexpr auto json_record(json::Tag<PoolEntry>) {
  using json::field;
  return json::record("PoolEntry", field("tx_id", &PoolEntry::tx_id), field("tx", &PoolEntry::tx),
                      field("received_at", &PoolEntry::received_at));
}
ZPHR_JSON_COMPILED_ONCE(PoolEntry);

constexpr auto json_record(json::Tag<ConfPool>) { return json::record("ConfPool", json::field("txs", &ConfPool::txs)); }

// --- Named readers and writers -----------------------------------------------------------------
// Writers append compact text to the caller's buffer; readers take one complete text.

void write_conf_tx_json(const ConfTx& tx, std::string& out);
Result<ConfTx> read_conf_tx_json(std::string_view text);
Result<std::optional<ConfTx>> read_opt_conf_tx_json(std::string_view text);
Result<std::vector<ConfTx>> read_conf_tx_list_json(std::string_view text);

void write_transfer_tx_json(const TransferTx& tx, std::string& out);
void write_migration_tx_json(const MigrationTx& tx, std::string& out);
Result<TransferTx> read_transfer_tx_json(std::string_view text);
Result<MigrationTx> read_migration_tx_json(std::string_view text);

void write_conf_input_json(const ConfInput& input, std::string& out);
void write_conf_output_json(const ConfOutput& output, std::string& out);
void write_clsag_sig_json(const ClsagSig& sig, std::string& out);
void write_mlsag_sig_json(const MlsagSig& sig, std::string& out);
void write_coinbase_output_json(const CoinbaseOutput& output, std::string& out);
Result<ConfInput> read_conf_input_json(std::string_view text);
Result<ConfOutput> read_conf_output_json(std::string_view text);
Result<ClsagSig> read_clsag_sig_json(std::string_view text);
Result<MlsagSig> read_mlsag_sig_json(std::string_view text);
Result<CoinbaseOutput> read_coinbase_output_json(std::string_view text);
Result<std::optional<ClsagSig>> read_opt_clsag_sig_json(std::string_view text);
Result<std::optional<CoinbaseOutput>> read_opt_coinbase_output_json(std::string_view text);
Result<std::vector<ConfInput>> read_conf_input_list_json(std::string_view text);
Result<std::vector<ConfOutput>> read_conf_output_list_json(std::string_view text);

// The output index lives only in the indented chain-state file: written at the writer's depth.
void write_output_record_json(const OutputRecord& record, json::PrettyWriter& w);
Result<OutputRecord> read_output_record_json(std::string_view text);

void write_pool_entry_json(const PoolEntry& entry, std::string& out);
Result<PoolEntry> read_pool_entry_json(std::string_view text);
// The confidential pool file: one compact text.
void write_conf_pool_json(const ConfPool& pool, std::string& out);
Result<ConfPool> read_conf_pool_json(std::string_view text);

// Records are plain values, so a copy is already deep; these name the copies callers hand on.
inline ConfTx clone_conf_tx(const ConfTx& tx) { return tx; }
inline MigrationTx clone_migration_tx(const MigrationTx& tx) { return tx; }

}  // namespace corvane
