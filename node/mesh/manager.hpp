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

// The tip the cycles have seen: its hash (empty before the first cycle) and height.
struct SeenTip {
  std::string hash;
  std::uint32_t height = 0;
};
inline constexpr std::uint32_t TIP_BLOCKS_PUBLISHED_MAX = 16;
// One cycle: drops reassembly pieces past their expiry, then the tip tracking: publishes the beacon when it has addresses (or is forced) and,
// when blocks are on and the tip moved since an earlier cycle, every block above the last tip
// seen, in chain order, at most the last TIP_BLOCKS_PUBLISHED_MAX (after a reorganisation to a
// chain no longer than before, the tip block). Updates `last`.
void beacon_cycle(MeshState& state, bool server_mode, SeenTip& last, const EnvLookup& env);

// The DHT's step of the manager.
void start_dht_step(const NodeContext& context, bool server_mode, boost::asio::any_io_executor executor);

// The manager task; it never returns.
boost::asio::awaitable<void> start_mesh(NodeContext context, std::shared_ptr<MeshState> mesh, bool server_mode);

}  // namespace corvane
