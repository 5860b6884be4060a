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

namespace {

// Where each whole top-level element of an array ends, up to the first place the text stops
// making sense (a NUL, its end); `closed` when the array's own closing bracket was met.
struct ArrayScan {
  std::vector<std::size_t> ends;
  bool closed = false;
  bool opened = false;
};

ArrayScan scan_array(std::string_view t) {
  ArrayScan out;
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
  if (i == t.size() || t[i] != '[') return out;
  out.opened = true;
  int depth = 1;
  bool in_string = false;
  bool escaped = false;
  for (++i; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\0') break;
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 1) out.ends.push_back(i + 1);
      if (depth == 0) {
        out.closed = true;
        break;
      }
    }
  }
  return out;
}

}  // namespace

Result<BlockFileRead> read_block_file_text(std::string_view text) {
  auto whole = read_mined_block_list_json(text);
  if (whole) return BlockFileRead{std::move(*whole), true, text.size()};
  const ArrayScan scan = scan_array(text);
  if (!scan.opened || scan.closed) return tl::unexpected(whole.error());
  // The last element may be the one cut short, or whole but the last the append wrote: try the
  // latest ends first, and only a few.
  std::string candidate;
  const std::size_t n = scan.ends.size();
  for (std::size_t tried = 0; tried < 3 && tried < n; ++tried) {
    const std::size_t end = scan.ends[n - 1 - tried];
    candidate.assign(text.substr(0, end));
    candidate += ']';
    if (auto part = read_mined_block_list_json(candidate)) return BlockFileRead{std::move(*part), false, end};
  }
  return tl::unexpected(whole.error());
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
