// Taking in a tip beacon received over the mesh: a beacon of this network, from another node and
// of a plausible time puts its first addresses into the peer book. A beacon's sender is not
// authenticated, so its LAN and loopback addresses are kept out unless local announcing is on.
#pragma once
#include <cstdint>
#include <string_view>

#include "node/p2p/node_context.hpp"
#include "node/records/mesh.hpp"

namespace corvane {

inline constexpr std::size_t BEACON_ADDRS_TAKEN = 8;

// True when the beacon was taken in; `via` is also the source of the addresses it adds.
bool ingest_beacon(const NodeContext& context, const TipBeacon& beacon, std::string_view via);
bool ingest_beacon_at(const NodeContext& context, const TipBeacon& beacon, std::string_view via, std::uint64_t now,
                      bool announce_local);

}  // namespace corvane
