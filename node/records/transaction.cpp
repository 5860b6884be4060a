/*
 * Writes one transfer as compact JSON and reads back a single transfer, a list or an optional one,
 * where a parse failure is an error and not an empty optional.
 */
#include "node/records/transaction.hpp"

namespace corvane {

ZPHR_JSON_COMPILE(Transaction);

void write_transaction_json(const Transaction& tx, std::string& out) { json::write_compact(tx, out); }
Result<Transaction> read_transaction_json(std::string_view text) { return json::from_json<Transaction>(text); }
Result<std::vector<Transaction>> read_transaction_list_json(std::string_view text) {
  return json::from_json<std::vector<Transaction>>(text);
}
Result<std::optional<Transaction>> read_opt_transaction_json(std::string_view text) {
  return json::from_json<std::optional<Transaction>>(text);
}

}  // namespace corvane
