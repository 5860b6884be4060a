// The node's background synchronisation: server mode's bootstrap (once and periodically), the
// background loop of a node-less interactive start, the one-off syncs the inbound side starts
// when a peer shows it is ahead, and the miner's catch-up before it mines.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "node/pools/miner.hpp"
#include "node/p2p/node_context.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/chain/block_store.hpp"

namespace corvane {

// Waits of the tasks; tests shorten them.
struct SyncTaskDelays {
  std::chrono::milliseconds bootstrap_first{3000};
  std::chrono::milliseconds bootstrap_period{15000};
  std::chrono::milliseconds background_period{30000};
};
SyncTaskDelays& sync_task_delays();

asio::awaitable<void> bootstrap_from_peers(std::vector<std::string> peers, BlockStore chain);
asio::awaitable<void> periodic_bootstrap(std::vector<std::string> peers, BlockStore chain);
asio::awaitable<void> background_sync_loop(BlockStore chain);
// Gives its peer-sync slot back however it ends.
asio::awaitable<void> sync_from_new_peer(std::vector<std::string> peers, BlockStore chain);
asio::awaitable<void> catch_up_sync(std::vector<std::string> peers, BlockStore chain, NodeContext ctx);

// Points the inbound side's new-peer sync and catch-up at this chain, run on `ex`.
void install_sync_hooks(asio::any_io_executor ex, BlockStore chain);
// The miner's pre-mining chain sync and pool exchange over this chain, driven to their end on
// `ex` from the mining thread (which must not be one of the runtime's own threads).
void fill_miner_sync(MinerServices& services, asio::any_io_executor ex, BlockStore chain);

}  // namespace corvane
