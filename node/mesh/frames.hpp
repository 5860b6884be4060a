// Mesh items on relays travel as frames: the item's compact JSON cut into at most 64 hex pieces,
// each piece one frame text under the relay budget. The receiving side decodes one frame at a time,
// keeps the pieces of unfinished items in a bounded reassembly table, and checks that the joined
// bytes are the item the frames name. Anyone can publish a frame under any id, so the table keeps
// apart the sets that claim different piece counts and a few differing copies of each piece, and
// tries other combinations when a joined item is not the one its id names.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
// Differing copies kept for one piece, and joins tried for one entry, before further ones are ignored.
inline constexpr std::size_t MAX_ALTERNATES = 4;
inline constexpr std::size_t MAX_JOIN_TRIES = 64;

// The first 16 characters of the network identifier.
std::string frame_net_tag();

// The frame texts of one item in index order, or "serialisation impossible", "MTU {} trop petite",
// "message trop gros ({} octets, {} fragments)".
Result<std::vector<std::string>> split_into_frames(const MeshPayload& payload);
// The same over an item's JSON already written, under its key.
Result<std::vector<std::string>> split_json_into_frames(std::string_view json, const std::string& id);

struct PendingItem {
  // Per index, the differing copies received, first come first.
  std::vector<std::vector<std::vector<std::uint8_t>>> slots;
  std::chrono::steady_clock::time_point created;
  std::size_t total = 0;     // bytes of the first copy of every index
  std::size_t held = 0;      // bytes of every copy
  std::size_t received = 0;  // indices with at least one copy
  std::size_t tries = 0;     // joins tried
};
// Keyed by `pending_key`: one entry per id and piece count.
using ReassemblyTable = std::map<std::string, PendingItem, std::less<>>;
std::string pending_key(std::string_view id, std::size_t count);

struct FramePending {};
// A whole item, "pending" while pieces are missing, or an error text.
using FrameOutcome = std::variant<MeshPayload, FramePending, std::string>;

// The caller holds the table's lock for the whole call.
FrameOutcome decode_frame(ReassemblyTable& table, std::string_view text,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// "message illisible" or "identifiant de message falsifie" on failure.
Result<MeshPayload> decode_mesh_payload(std::string_view bytes, std::string_view claimed_id);
// The same, and a block must also carry the hash and root of its own contents (a joined block is
// otherwise told apart from the honest one only once the chain refuses it).
Result<MeshPayload> decode_joined_payload(std::string_view bytes, std::string_view claimed_id);
// Drops entries 120 s old or older, then the oldest while 128 or more remain.
void prune_pending_frames(ReassemblyTable& table, std::chrono::steady_clock::time_point now);
// The age part alone, for the periodic sweep.
void drop_expired_frames(ReassemblyTable& table, std::chrono::steady_clock::time_point now);

// Frame texts already handled, by digest, for as long as a piece waits for its item (at most
// SEEN_CAPACITY of them): a copy that comes again, replayed or through another relay, is dropped
// before it costs anything.
struct RecentFrames {
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> order;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> at;
};
std::string frame_digest(std::string_view text);
bool recent_frame(const RecentFrames& recent, const std::string& digest, std::chrono::steady_clock::time_point now);
void remember_frame(RecentFrames& recent, const std::string& digest, std::chrono::steady_clock::time_point now);

}  // namespace corvane
