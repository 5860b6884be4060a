// The node's peer book (peers.json) and its published network status (node_status.json),
// both written indented.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "node/json/record.hpp"

namespace corvane {

struct PeerRecord {
  std::string addr;    // host:port
  std::string source;  // "seed", "pex", "inbound", "dht" or "nostr"
  std::uint64_t first_seen = 0;
  std::uint64_t last_seen = 0;  // last successful exchange; 0 if none
  std::uint64_t last_attempt = 0;
  std::uint32_t failures = 0;
  std::uint32_t misbehavior = 0;
  std::uint64_t banned_until = 0;
  std::uint32_t height = 0;
  bool operator==(const PeerRecord&) const = default;
};

constexpr auto json_record(json::Tag<PeerRecord>) {
  using json::field;
  return json::record("PeerRecord", field("addr", &PeerRecord::addr),
                      field("source", &PeerRecord::source).defaulted(),
                      field("first_seen", &PeerRecord::first_seen).defaulted(),
                      field("last_seen", &PeerRecord::last_seen).defaulted(),
                      field("last_attempt", &PeerRecord::last_attempt).defaulted(),
                      field("failures", &PeerRecord::failures).defaulted(),
                      field("misbehavior", &PeerRecord::misbehavior).defaulted(),
                      field("banned_until", &PeerRecord::banned_until).defaulted(),
                      field("height", &PeerRecord::height).defaulted());
}
ZPHR_JSON_COMPILED_ONCE(PeerRecord);

// The saved peer book. Its writer lists the peers most recently seen first (ties by address),
// whatever their order in memory.
struct PeerFile {
  std::uint32_t version = 1;
  std::uint64_t updated = 0;
  std::vector<PeerRecord> peers;
  bool operator==(const PeerFile&) const = default;
};

constexpr auto json_record(json::Tag<PeerFile>) {
  using json::field;
  return json::record("PeerFile", field("version", &PeerFile::version), field("updated", &PeerFile::updated),
                      field("peers", &PeerFile::peers));
}

// The order in which the peer book is saved.
void sort_peers_for_file(std::vector<PeerRecord>& peers);

struct NodeStatus {
  bool enabled = true;
  std::uint16_t listen_port = 0;
  std::string bind;
  std::string mode;  // "detecting" until the reachability check has run
  std::optional<std::string> external_addr;
  std::string nat_detail;
  json::Count outbound;
  std::vector<std::string> outbound_peers;
  json::Count inbound;
  std::vector<std::string> inbound_peers;
  json::Count peers_total;
  json::Count known;
  json::Count banned;
  std::uint32_t local_height = 0;
  std::uint32_t best_peer_height = 0;
  bool syncing = false;
  std::uint64_t last_sync = 0;
  std::uint64_t updated = 0;
  std::uint32_t pid = 0;
  bool operator==(const NodeStatus&) const = default;
};

constexpr auto json_record(json::Tag<NodeStatus>) {
  using json::field;
  using S = NodeStatus;
  return json::record(
      "NodeStatus", field("enabled", &S::enabled), field("listen_port", &S::listen_port),
      field("bind", &S::bind), field("mode", &S::mode), field("external_addr", &S::external_addr).optional(),
      field("nat_detail", &S::nat_detail), field("outbound", &S::outbound),
      field("outbound_peers", &S::outbound_peers), field("inbound", &S::inbound),
      field("inbound_peers", &S::inbound_peers).defaulted(),
      field("peers_total", &S::peers_total).defaulted(), field("known", &S::known),
      field("banned", &S::banned), field("local_height", &S::local_height),
      field("best_peer_height", &S::best_peer_height), field("syncing", &S::syncing),
      field("last_sync", &S::last_sync), field("updated", &S::updated), field("pid", &S::pid));
}
ZPHR_JSON_COMPILED_ONCE(NodeStatus);

Result<PeerFile> read_peer_file_json(std::string_view text);
Result<NodeStatus> read_node_status_json(std::string_view text);
// Indented writers of the two files (no line break after the closing brace).
void write_peer_file_json(const PeerFile& file, std::string& out);
void write_node_status_json(const NodeStatus& status, std::string& out);

}  // namespace corvane

namespace corvane::json {
// The peer book goes through its declared fields, but is saved in the file's order.
template <>
struct Codec<PeerFile> {
  static bool read(Reader& r, PeerFile& v) {
    return detail::read_record(r, v, detail::Expect{"struct", {}, "PeerFile"});
  }
  template <class W>
  static void write(W& w, const PeerFile& v) {
    PeerFile sorted = v;
    sort_peers_for_file(sorted.peers);
    detail::write_record(w, sorted);
  }
  static void debug(std::string& out, const PeerFile& v) { detail::debug_record(out, v, "PeerFile"); }
};
}  // namespace corvane::json
