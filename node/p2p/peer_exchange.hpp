// Keeping peers' pools and chains from drifting apart between full syncs: pulling their pending
// transparent transactions, pushing missing blocks to lagging peers, sending a freshly mined block
// to a target list, and submitting the wallet's own transactions with a line per peer.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <cstdint>
#include <string>
#include <vector>

#include "node/p2p/p2p_net.hpp"
#include "node/chain/block_store.hpp"

namespace corvane {

inline constexpr std::uint64_t POOL_REQUEST_LIMIT = 2048;
inline constexpr std::size_t PUSH_LIMIT = 512;

// Transactions the local transparent pool admitted from all peers.
asio::awaitable<std::uint64_t> merge_peer_mempool(std::vector<std::string> peers, BlockStore chain);
// Blocks handed to the sender for peers whose tip lies below ours.
asio::awaitable<std::uint64_t> push_missing(std::vector<std::string> peers, BlockStore chain);

// One NewBlockFull to every target at once; returns when every send has ended.
asio::awaitable<void> broadcast_full_block(std::vector<std::string> targets, MinedBlock block);
asio::awaitable<void> send_to_peer_task(std::string addr, NodeMessage message);

// Submission of the wallet's own transactions, one peer after the other.
asio::awaitable<void> relay_tx(NodeMessage message, std::vector<std::string> peers, std::string tx_id);
asio::awaitable<void> relay_conf_tx(NodeMessage message, std::vector<std::string> peers, std::string tx_id);

// For synchronous callers (mining): drives the work to its end on the given executor.
void run_blocking(asio::any_io_executor ex, asio::awaitable<void> work);
std::uint64_t run_blocking(asio::any_io_executor ex, asio::awaitable<std::uint64_t> work);

}  // namespace corvane
