// Server mode of the node program: loads the chain, starts the listener, the peer manager and the
// background tasks, and then keeps the node running until the process is ended from outside.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "node/chain/block_store.hpp"
#include "node/common/settings.hpp"
#include "node/p2p/node_context.hpp"

namespace corvane {

// Returns only on a start-up failure, with the process's exit status. Spawned tasks go to `workers`.
boost::asio::awaitable<int> server_mode(NodeSettings settings, boost::asio::any_io_executor workers);

// What every running node hooks to its chain, on `workers` (the pools' side of chain changes is
// installed before the chain loads, by install_chain_pools): the inbound side's new-peer syncs and catch-ups, and the miner's pre-mining sync and targets.
void install_node_services(const NodeSettings& settings, boost::asio::any_io_executor workers,
                           const BlockStore& store);

// Starts the mesh relay for a running node (server mode, the embedded node of the interactive
// path and of the `node` command); the first start wins. Does nothing while this program carries
// no mesh.
void start_node_mesh(const NodeContext& ctx, bool server_mode);

// Every 60 s: "[{} min] Height: #{} | Supply: {} ZPHR" from the chain-state file.
boost::asio::awaitable<void> chain_ticker();

}  // namespace corvane
