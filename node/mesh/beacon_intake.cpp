/*
 * Decides whether a received beacon is worth using, then merges its addresses into the shared peer
 * book and prints one line about it. The checks run before the book is touched, so a refused
 * beacon changes nothing and prints nothing. ingest_beacon supplies the clock and the
 * local-announce setting; ingest_beacon_at takes both as parameters.
 */
#include "node/mesh/beacon_intake.hpp"

#include <fmt/core.h>

#include <cstdio>

#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "node/mesh/mesh_keys.hpp"
#include "node/p2p/peer_addr.hpp"
#include "node/p2p/peer_book.hpp"

namespace corvane {

namespace {

bool hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

bool ingest_beacon_at(const NodeContext& context, const TipBeacon& beacon, std::string_view via, std::uint64_t now,
                      bool announce_local) {
  if (beacon.net != mesh_network_id()) return false;
  if (!hex64(beacon.hash)) return false;
  if (beacon.node_id == context.node_id) return false;
  // With now = 10000, times from 6400 to 10600 pass. A time of 0 skips the check.
  if (beacon.ts != 0 && (beacon.ts + 3600 < now || beacon.ts > now + 600)) return false;
  // The cap applies before filtering, so skipped onion and LAN addresses still use up places.
  const std::size_t considered = std::min(beacon.addrs.size(), BEACON_ADDRS_TAKEN);
  std::size_t added = 0;
  {
    // Held only for the additions, not while printing.
    std::lock_guard lock(context.peer_book->mutex);
    for (std::size_t i = 0; i < considered; ++i) {
      const std::string& addr = beacon.addrs[i];
      if (is_onion_addr(addr)) continue;
      // Anyone can send a beacon: without local announcing, no stranger makes this node dial its own LAN.
      if (!announce_local && is_lan_address(trim_white_space(addr))) continue;
      if (add_known_peer(context.peer_book->book, addr, via)) ++added;
    }
  }
  std::string line = fmt::format("[mesh] balise via {} : hauteur {} ({}...), {} adresse(s), {} nouvelle(s)\n", via,
                                 beacon.height, beacon.hash.substr(0, 12), considered, added);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return true;
}

bool ingest_beacon(const NodeContext& context, const TipBeacon& beacon, std::string_view via) {
  return ingest_beacon_at(context, beacon, via, unix_now_secs(), node_settings()->mesh_announce_local);
}

}  // namespace corvane
