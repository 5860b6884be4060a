/*
 * Gives pending transfers their text forms by forwarding to the shared JSON templates: compact for
 * one entry, indented for an entry inside an array or the whole pool list, and from_json for
 * reading.
 */
#include "node/records/mempool_tx.hpp"

namespace corvane {

ZPHR_JSON_COMPILE(MempoolTx);

void write_mempool_tx_json(const MempoolTx& tx, std::string& out) { json::write_compact(tx, out); }
void write_mempool_tx_json_pretty(const MempoolTx& tx, json::PrettyWriter& w) { json::write_value(w, tx); }
Result<MempoolTx> read_mempool_tx_json(std::string_view text) { return json::from_json<MempoolTx>(text); }
void write_mempool_file_json(const std::vector<MempoolTx>& txs, std::string& out) { json::write_pretty(txs, out); }
Result<std::vector<MempoolTx>> read_mempool_file_json(std::string_view text) {
  return json::from_json<std::vector<MempoolTx>>(text);
}

}  // namespace corvane
