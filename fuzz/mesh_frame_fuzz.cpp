// Arbitrary frame texts as relays deliver them, fed one after another into one reassembly table.
// No crash; the table keeps its bounds (at most 128 pending items, 2 MiB per item, received and
// total matching the filled slots); a whole item's key is the id its frames claimed.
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
    std::size_t filled = 0, total = 0;
    for (const auto& s : item.slots)
      if (s) ++filled, total += s->size();
    if (filled != item.received || total != item.total || total > MAX_REASSEMBLED) std::abort();
    if (item.slots.size() < 2 || item.slots.size() > MAX_FRAGMENTS || id.size() > MAX_FRAME_ID) std::abort();
  }
  return 0;
}
