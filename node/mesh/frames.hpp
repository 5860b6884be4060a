// Mesh items on relays travel as frames: the item's compact JSON cut into at most 64 hex pieces,
// each piece one frame text under the relay budget. The receiving side decodes one frame at a time,
// keeps the pieces of unfinished items in a bounded reassembly table, and checks that the joined
// bytes are the item the frames name.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "node/mesh/mesh_keys.hpp"
#include "platform/result.hpp"

namespace corvane {

inline constexpr std::size_t FRAME_BUDGET = 32768;
inline constexpr std::size_t FRAME_RESERVE = 160;
inline constexpr std::size_t MAX_FRAGMENTS = 64;
inline constexpr std::size_t MAX_FRAME_ID = 128;
inline constexpr std::size_t MAX_REASSEMBLED = 2'097'152;
inline constexpr std::size_t MAX_PENDING_ITEMS = 128;
inline constexpr std::chrono::seconds PENDING_EXPIRY{120};

// The first 16 characters of the network identifier.
std::string frame_net_tag();

// The frame texts of one item in index order, or "serialisation impossible", "MTU {} trop petite",
// "message trop gros ({} octets, {} fragments)".
Result<std::vector<std::string>> split_into_frames(const MeshPayload& payload);
// The same over an item's JSON already written, under its key.
Result<std::vector<std::string>> split_json_into_frames(std::string_view json, const std::string& id);

struct PendingItem {
  std::vector<std::optional<std::vector<std::uint8_t>>> slots;
  std::chrono::steady_clock::time_point created;
  std::size_t total = 0;
  std::size_t received = 0;
};
using ReassemblyTable = std::map<std::string, PendingItem, std::less<>>;

struct FramePending {};
// A whole item, "pending" while pieces are missing, or an error text.
using FrameOutcome = std::variant<MeshPayload, FramePending, std::string>;

// The caller holds the table's lock for the whole call.
FrameOutcome decode_frame(ReassemblyTable& table, std::string_view text,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// "message illisible" or "identifiant de message falsifie" on failure.
Result<MeshPayload> decode_mesh_payload(std::string_view bytes, std::string_view claimed_id);
// Drops entries 120 s old or older, then the oldest while 128 or more remain.
void prune_pending_frames(ReassemblyTable& table, std::chrono::steady_clock::time_point now);

}  // namespace corvane
