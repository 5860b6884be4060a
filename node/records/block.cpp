#include "node/records/block.hpp"

namespace corvane {

void write_mined_block_json(const MinedBlock& block, std::string& out) {
  json::write_compact(block, out);
}
Result<MinedBlock> read_mined_block_json(std::string_view text) {
  return json::from_json<MinedBlock>(text);
}
void write_mined_block_list_json(const std::vector<MinedBlock>& blocks, std::string& out) {
  json::write_compact(blocks, out);
}
Result<std::vector<MinedBlock>> read_mined_block_list_json(std::string_view text) {
  return json::from_json<std::vector<MinedBlock>>(text);
}

Result<ChainState> read_chain_state_json(std::string_view text) {
  return json::from_json<ChainState>(text);
}
void write_chain_state_json(const ChainState& state, std::string& out) {
  json::write_pretty(state, out);
}

}  // namespace corvane

namespace corvane::json {

bool Codec<std::set<std::string>>::read(Reader& r, std::set<std::string>& v) {
  std::vector<std::string> items;
  if (!Codec<std::vector<std::string>>::read(r, items)) return false;
  v.clear();
  for (auto& s : items) v.insert(std::move(s));
  return true;
}

void Codec<std::set<std::string>>::debug(std::string& out, const std::set<std::string>& v) {
  out.push_back('{');
  bool first = true;
  for (const auto& e : v) {
    if (!first) out.append(", ");
    first = false;
    append_debug_string(out, e);
  }
  out.push_back('}');
}

}  // namespace corvane::json

namespace corvane {

// After the set codec above, which the chain state's fields need.
ZPHR_JSON_COMPILE(MinedBlock);
ZPHR_JSON_COMPILE(WorkTracker);
ZPHR_JSON_COMPILE(ChainState);

}  // namespace corvane
