// What identifies mesh items: the network identifier the mesh is bound to, the key of each item
// (also the frame identifier on relays), the seen cache that suppresses duplicates by key, and the
// strict reader of an item's JSON. No runtime, no lock of its own.
#pragma once
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "node/records/mesh.hpp"

namespace corvane {

inline constexpr std::string_view GENESIS_HASH = "000032c675b01b3c37ec46dee5ca9acfe7b4ed9320338102a73d004c4d6bf5b8";
inline constexpr std::size_t SEEN_CAPACITY = 8192;

// ZEPHYRIUM_GENESIS trimmed and lower-cased when it is then 64 hex digits, else the genesis hash.
// Read from the settings in force at every call.
std::string mesh_network_id();
std::string mesh_network_id_from(const std::optional<std::string>& genesis);

// "tx:" + tx_id, "blk:" + hash, "ctx:" + conf_txid, or "tip:" + 32 hex digits of the beacon's digest.
std::string mesh_message_key(const MeshPayload& payload);
// At most the first 20 bytes, ending on a character boundary (log lines).
std::string_view key_prefix(std::string_view key);
// "tx", "tip", "block", "ctx".
std::string_view kind_label(const MeshPayload& payload);
bool is_block(const MeshPayload& payload);
// Blocks and tips: their own outbox places, first out, never dropped for want of a send token.
bool is_urgent(const MeshPayload& payload);

// The JSON of one item and nothing but blanks after it; errors are dropped.
std::optional<MeshPayload> parse_mesh_payload(std::string_view bytes);

// Keys in arrival order and as a set; only the capacity evicts, oldest first.
struct SeenCache {
  std::deque<std::string> order;
  std::unordered_set<std::string> keys;
  bool contains(const std::string& key) const { return keys.count(key) != 0; }
};
// False when the key was already there. The caller holds the cache's lock.
bool seen_insert(SeenCache& cache, const std::string& key);

}  // namespace corvane
