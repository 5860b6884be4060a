/*
 * Turns confidential transactions, their inputs, outputs and signatures, and the pool that holds
 * them into JSON text and back. Writers put compact text into the caller's string, except the
 * output record's, which goes through an indenting writer. Readers return a Result holding either
 * the parsed value or an error, so it must be tested before use.
 */
#include "node/records/conf_tx.hpp"

namespace corvane {

// block.hpp and block.cpp show the same pattern: a record type marked ZPHR_JSON_COMPILED_ONCE in
// its header has its ZPHR_JSON_COMPILE in one source file.
ZPHR_JSON_COMPILE(ConfInput);
ZPHR_JSON_COMPILE(ConfOutput);
ZPHR_JSON_COMPILE(CoinbaseOutput);
ZPHR_JSON_COMPILE(TransferTx);
ZPHR_JSON_COMPILE(MigrationTx);
ZPHR_JSON_COMPILE(ConfTx);
ZPHR_JSON_COMPILE(OutputRecord);
ZPHR_JSON_COMPILE(PoolEntry);

// write_compact appends, so a string that is used again has to be cleared first. This holds for
// the other compact writers below too.
void write_conf_tx_json(const ConfTx& tx, std::string& out) { json::write_compact(tx, out); }
Result<ConfTx> read_conf_tx_json(std::string_view text) { return json::from_json<ConfTx>(text); }
// The answer has two layers: the Result tells whether the text parsed, the optional whether a
// transaction was in it. Test both before reading the value; the other read_opt functions work
// alike.
Result<std::optional<ConfTx>> read_opt_conf_tx_json(std::string_view text) {
  return json::from_json<std::optional<ConfTx>>(text);
}
// Gives the whole list or an error, never the elements that parsed before a failure.
Result<std::vector<ConfTx>> read_conf_tx_list_json(std::string_view text) {
  return json::from_json<std::vector<ConfTx>>(text);
}

void write_transfer_tx_json(const TransferTx& tx, std::string& out) { json::write_compact(tx, out); }
void write_migration_tx_json(const MigrationTx& tx, std::string& out) { json::write_compact(tx, out); }
Result<TransferTx> read_transfer_tx_json(std::string_view text) { return json::from_json<TransferTx>(text); }
Result<MigrationTx> read_migration_tx_json(std::string_view text) { return json::from_json<MigrationTx>(text); }

void write_conf_input_json(const ConfInput& input, std::string& out) { json::write_compact(input, out); }
void write_conf_output_json(const ConfOutput& output, std::string& out) { json::write_compact(output, out); }
void write_clsag_sig_json(const ClsagSig& sig, std::string& out) { json::write_compact(sig, out); }
void write_mlsag_sig_json(const MlsagSig& sig, std::string& out) { json::write_compact(sig, out); }
void write_coinbase_output_json(const CoinbaseOutput& output, std::string& out) { json::write_compact(output, out); }
Result<ConfInput> read_conf_input_json(std::string_view text) { return json::from_json<ConfInput>(text); }
Result<ConfOutput> read_conf_output_json(std::string_view text) { return json::from_json<ConfOutput>(text); }
Result<ClsagSig> read_clsag_sig_json(std::string_view text) { return json::from_json<ClsagSig>(text); }
Result<MlsagSig> read_mlsag_sig_json(std::string_view text) { return json::from_json<MlsagSig>(text); }
Result<CoinbaseOutput> read_coinbase_output_json(std::string_view text) {
  return json::from_json<CoinbaseOutput>(text);
}
Result<std::optional<ClsagSig>> read_opt_clsag_sig_json(std::string_view text) {
  return json::from_json<std::optional<ClsagSig>>(text);
}
Result<std::optional<CoinbaseOutput>> read_opt_coinbase_output_json(std::string_view text) {
  return json::from_json<std::optional<CoinbaseOutput>>(text);
}
Result<std::vector<ConfInput>> read_conf_input_list_json(std::string_view text) {
  return json::from_json<std::vector<ConfInput>>(text);
}
Result<std::vector<ConfOutput>> read_conf_output_list_json(std::string_view text) {
  return json::from_json<std::vector<ConfOutput>>(text);
}

// Takes the caller's writer instead of a string, so a record can be placed as one value inside a
// larger indented document.
void write_output_record_json(const OutputRecord& record, json::PrettyWriter& w) { json::write_value(w, record); }
Result<OutputRecord> read_output_record_json(std::string_view text) { return json::from_json<OutputRecord>(text); }

void write_pool_entry_json(const PoolEntry& entry, std::string& out) { json::write_compact(entry, out); }
Result<PoolEntry> read_pool_entry_json(std::string_view text) { return json::from_json<PoolEntry>(text); }
void write_conf_pool_json(const ConfPool& pool, std::string& out) { json::write_compact(pool, out); }
Result<ConfPool> read_conf_pool_json(std::string_view text) { return json::from_json<ConfPool>(text); }

}  // namespace corvane
