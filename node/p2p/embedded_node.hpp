// The peer-to-peer node run inside the interactive program and the `node` command: binds its
// listener with a port fall-back, builds the shared context and state, publishes the state, and
// starts the accept loop, the reachability check and the peer manager, then returns.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <cstdint>
#include <string>
#include <vector>

#include "node/p2p/peer_manager.hpp"
#include "node/p2p/reachability.hpp"
#include "node/common/settings.hpp"
#include "node/chain/block_store.hpp"

namespace corvane {

struct EmbeddedNodeOptions {
  std::string bind = "0.0.0.0";
  std::uint16_t port = 8001;  // the requested port
  PeerLimits limits;
  ReachabilityOptions reachability;
};
// ZEPHYRIUM_BIND as given (no trimming), the peer port, reachability and peer limits of the settings.
EmbeddedNodeOptions read_embedded_node_options(const NodeSettings& settings);

// The requested port and the nine after it (none past 65535), then 0 for a port of the system's
// choice; 0 alone when 0 is requested.
std::vector<std::uint16_t> embedded_port_candidates(std::uint16_t requested);

// The tasks run on `ex` until the process ends; nothing stops them.
Result<P2pState> start_embedded_node(BlockStore chain, const EmbeddedNodeOptions& options,
                                     asio::any_io_executor ex);

}  // namespace corvane
