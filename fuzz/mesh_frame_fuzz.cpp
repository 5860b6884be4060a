// Arbitrary frame texts as relays deliver them, fed one after another into one reassembly table.
// No crash; the table keeps its bounds (at most 128 pending items, 2 MiB of first copies and 4 MiB
// of all copies per item, a few copies per piece, the counts matching the slots); a whole item's
// key is the id its frames claimed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "node/mesh/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  static ReassemblyTable table;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Several frames per input, one per line.
  while (!input.empty()) {
    auto nl = input.find('\n');
    std::string_view text = input.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    auto outcome = decode_frame(table, text);
    if (auto* p = std::get_if<MeshPayload>(&outcome)) {
      auto frame = read_frame_json(text);
      if (!frame || mesh_message_key(*p) != frame->id) std::abort();
    }
  }
  if (table.size() > MAX_PENDING_ITEMS) std::abort();
  for (const auto& [id, item] : table) {
    std::size_t filled = 0, total = 0, held = 0;
    for (const auto& copies : item.slots) {
      if (copies.size() > MAX_ALTERNATES) std::abort();
      if (!copies.empty()) ++filled, total += copies.front().size();
      for (const auto& c : copies) held += c.size();
    }
    if (filled != item.received || total != item.total || total > MAX_REASSEMBLED) std::abort();
    if (held != item.held || held > 2 * MAX_REASSEMBLED || item.tries > MAX_JOIN_TRIES) std::abort();
    if (item.slots.size() < 2 || item.slots.size() > MAX_FRAGMENTS || id.size() > MAX_FRAME_ID + 3) std::abort();
  }
  return 0;
}
