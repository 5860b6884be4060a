// The mesh manager: the Nostr transport's start, the DHT's start, then for the life of the process
// one tip beacon per cycle and, with blocks on the relays switched on, each new tip block.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "node/common/settings.hpp"
#include "node/mesh/mesh.hpp"

namespace corvane {

inline constexpr std::chrono::seconds FIRST_BEACON_DELAY{8};

// ZEPHYRIUM_BEACON_SECS clamped to 5..3,600; 120 when unset or no number.
std::uint64_t beacon_interval_from(const EnvLookup& env);
std::uint64_t beacon_interval();
TipBeacon build_local_beacon_from(MeshState& state, bool server_mode, const EnvLookup& env, std::uint64_t now);
TipBeacon build_local_beacon(MeshState& state, bool server_mode);

// The tip tracking of one cycle: publishes the beacon when it has addresses (or is forced) and the
// new tip block when blocks are on and the tip moved since an earlier cycle. Updates `last_tip`.
void beacon_cycle(MeshState& state, bool server_mode, std::string& last_tip, const EnvLookup& env);

// The DHT's step of the manager.
void start_dht_step(const NodeContext& context, bool server_mode, boost::asio::any_io_executor executor);

// The manager task; it never returns.
boost::asio::awaitable<void> start_mesh(NodeContext context, std::shared_ptr<MeshState> mesh, bool server_mode);

}  // namespace corvane
