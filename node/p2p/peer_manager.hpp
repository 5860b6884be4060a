// The peer manager: the long-running task that dials outbound peers from the peer book up to the
// node's limits, greets them, follows their tips, feeds laggards, exchanges pools and addresses,
// prunes the live list, saves the peer book and publishes the node status, pass after pass.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/p2p/node_context.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/common/settings.hpp"
#include "node/chain/block_store.hpp"

namespace corvane {

// Outbound peers to hold, and the cap on outbound plus recently heard inbound peers.
struct PeerLimits {
  std::size_t target_outbound = 8;
  std::size_t max_peers = 50;
};
// ZEPHYRIUM_TARGET_OUTBOUND and ZEPHYRIUM_MAX_PEERS of the settings; unset, unparsable or 0 keeps
// the default.
PeerLimits peer_limits(const NodeSettings& settings);
PeerLimits read_peer_limits(const EnvLookup& env);

// Waits and deadlines of the manager; tests shorten them.
struct PeerManagerTimings {
  std::chrono::milliseconds wait_with_outbound{15000};
  std::chrono::milliseconds wait_without_outbound{5000};
  std::chrono::nanoseconds connect = std::chrono::seconds(4);
  std::chrono::nanoseconds answer = std::chrono::seconds(8);
};
PeerManagerTimings& peer_manager_timings();

inline constexpr std::uint32_t HELLO_VERSION = 2;
inline constexpr std::size_t PEER_LIST_TAKE = 50;
inline constexpr std::size_t PEER_EXCHANGE_ASKED = 3;

// Outbound slots a pass may fill: the smaller of what the peer cap and the outbound target leave.
std::size_t free_outbound_slots(const PeerLimits& limits, std::size_t outbound, std::size_t recent_inbound);

struct HandshakeResult {
  std::string addr;
  Result<std::vector<std::string>> peers;  // the peer's list (empty after a Pong), or why it failed
};
asio::awaitable<HandshakeResult> handshake_peer(P2pState state, std::string addr);

// The pause after a pass: the longer one while an outbound peer is held.
std::chrono::milliseconds pause_after_pass(const P2pState& state);

asio::awaitable<void> peer_manager_pass(P2pState state, BlockStore chain, PeerLimits limits, std::uint64_t pass);
// Never ends; each pause starts once the pass before it has ended.
asio::awaitable<void> run_peer_manager(P2pState state, BlockStore chain, PeerLimits limits);

}  // namespace corvane
