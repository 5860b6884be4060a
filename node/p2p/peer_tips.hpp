// The peer manager's tip follow-up: asks every outbound peer for its tip, drops the ones that no
// longer answer, publishes what it saw in the node status, and syncs with the best peer, scoring
// it by the outcome.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <string>
#include <vector>

#include "node/p2p/node_context.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/chain/block_store.hpp"

namespace corvane {

// Deadlines of the follow-up's requests; tests shorten them.
struct TipFollowDeadlines {
  std::chrono::nanoseconds connect = std::chrono::seconds(4);
  std::chrono::nanoseconds tip_answer = std::chrono::seconds(8);
  std::chrono::nanoseconds blocks_answer = std::chrono::seconds(20);
};
TipFollowDeadlines& tip_follow_deadlines();

// Returns the outbound addresses as they stood at the start of the step.
asio::awaitable<std::vector<std::string>> follow_peer_tips(P2pState state, BlockStore chain);

}  // namespace corvane
