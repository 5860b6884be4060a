/*
 * Refreshes the shared status record from the figures of one pass and writes it to disk as JSON.
 * Both steps take the status lock, so the file is made from a completed record.
 */
#include "node/p2p/node_status.hpp"

#include <algorithm>
#include <set>

#include "node/common/settings.hpp"
#include "node/common/store_file.hpp"

namespace corvane {

std::filesystem::path node_status_path() { return data_dir() / "node_status.json"; }

void update_node_status(const P2pState& state, const std::vector<std::pair<std::string, std::uint32_t>>& outbound,
                        std::uint64_t known, std::uint64_t banned, std::uint32_t local_height,
                        std::uint32_t best_height) {
  const std::uint64_t now = unix_now_secs();
  std::lock_guard lock(state.status->mutex);
  NodeStatus& s = state.status->value;
  s.outbound = outbound.size();
  s.outbound_peers.clear();
  for (const auto& [addr, height] : outbound) s.outbound_peers.push_back(addr);
  // The status lock is held while the inbound table's own lock is taken: that order only.
  s.inbound = recent_inbound_count(state.context);
  s.inbound_peers.clear();
  {
    // recent_inbound_count has returned by now: it locks this same non-recursive mutex, and it has
    // pruned the stale entries.
    std::lock_guard inbound_lock(state.context.recent_inbound->mutex);
    for (const auto& [addr, seen] : state.context.recent_inbound->value) s.inbound_peers.push_back(addr);
  }
  // A peer on both sides counts once: outbound A, B and inbound B, C make 3.
  std::set<std::string> distinct(s.outbound_peers.begin(), s.outbound_peers.end());
  distinct.insert(s.inbound_peers.begin(), s.inbound_peers.end());
  s.peers_total = distinct.size();
  s.known = known;
  s.banned = banned;
  s.local_height = local_height;
  s.best_peer_height = best_height;
  s.syncing = local_height < best_height;
  // Without an outbound peer, being level proves nothing, so the old last_sync stays.
  if (!s.syncing && !outbound.empty()) s.last_sync = now;
  s.updated = now;
}

void write_node_status(const P2pState& state) {
  std::lock_guard lock(state.status->mutex);
  std::string text;
  write_node_status_json(state.status->value, text);
  (void)store_file(node_status_path(), text, StoreWrite::in_place);
}

}  // namespace corvane
