/*
 * Converts the peer book and the node status to and from JSON text. `Codec<PeerFile>::write` calls
 * the sort below on a copy, so saving never reorders the caller's peers.
 */
#include "node/records/network.hpp"

#include <algorithm>

namespace corvane {

ZPHR_JSON_COMPILE(PeerRecord);
ZPHR_JSON_COMPILE(NodeStatus);

void sort_peers_for_file(std::vector<PeerRecord>& peers) {
  std::sort(peers.begin(), peers.end(), [](const PeerRecord& a, const PeerRecord& b) {
    // Newest first, so a peer with `last_seen` 0 ends up last; equal times go on to the address.
    if (a.last_seen != b.last_seen) return a.last_seen > b.last_seen;
    return a.addr < b.addr;  // std::string compares bytes as unsigned char
  });
}

Result<PeerFile> read_peer_file_json(std::string_view text) {
  return json::from_json<PeerFile>(text);
}
Result<NodeStatus> read_node_status_json(std::string_view text) {
  return json::from_json<NodeStatus>(text);
}
void write_peer_file_json(const PeerFile& file, std::string& out) {
  json::write_pretty(file, out);
}
void write_node_status_json(const NodeStatus& status, std::string& out) {
  json::write_pretty(status, out);
}

}  // namespace corvane
