#include "node/records/messages.hpp"

namespace corvane {

ZPHR_JSON_COMPILE(ChainSummary);
ZPHR_JSON_COMPILE(TxLookup);
ZPHR_JSON_COMPILE(NodeMessage);

void write_chain_summary_json(const ChainSummary& summary, std::string& out) {
  json::write_compact(summary, out);
}
Result<ChainSummary> read_chain_summary_json(std::string_view text) {
  return json::from_json<ChainSummary>(text);
}
void write_tx_lookup_json(const TxLookup& lookup, std::string& out) {
  json::write_compact(lookup, out);
}
Result<TxLookup> read_tx_lookup_json(std::string_view text) {
  return json::from_json<TxLookup>(text);
}
Result<std::optional<TxLookup>> read_opt_tx_lookup_json(std::string_view text) {
  return json::from_json<std::optional<TxLookup>>(text);
}

void write_node_message_json(const NodeMessage& message, std::string& out) {
  json::write_compact(message, out);
}
Result<NodeMessage> read_node_message_json(std::string_view body) {
  // Inside the one-key object the variant name is an object key: the end of the text and a
  // value other than a string fail as they do at any key.
  json::Reader r(body);
  if (r.peek() == '{') {
    r.eat();
    const int c = r.peek();
    if (c < 0) {
      r.fail_here(json::err::eof_object);
      return fail(r.error());
    }
    if (c != '"' && c != '}') {
      r.fail_peek(json::err::key_must_be_string);
      return fail(r.error());
    }
  }
  return json::from_json<NodeMessage>(body);
}
std::string node_message_text(const NodeMessage& message) {
  return json::debug_text(message);
}

}  // namespace corvane
