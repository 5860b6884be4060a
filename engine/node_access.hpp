// The engine's access to its one node, as a client of the peer protocol (one TCP connection per
// request): the probe that measures the node, and the sync step that brings the node's blocks
// into the engine's own chain copy in batches of 128, looking 8 then 10 blocks back when a batch
// does not connect.
//
// Both are coroutines on the caller's runtime and never fail: what went wrong is a value inside
// the records. Chain work and segment imports run on the blocking pool; no chain lock is held
// across a network wait.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "node/chain/block_store.hpp"

namespace nimbo {

using u128 = unsigned __int128;

inline constexpr std::size_t kProbeErrorClip = 300;       // bytes
inline constexpr std::size_t kRefusalClip = 200;          // characters
inline constexpr std::uint64_t kSyncBatch = 128;          // blocks per request
inline constexpr int kSyncRequests = 256;                 // requests per step
inline constexpr std::uint32_t kLargestLookBack = 10;

// What the probe saw of the node.
struct NetStatus {
  std::string addr;
  bool online = false;  // the node answered GetStatus with Status
  std::uint64_t peers = 0;
  std::uint64_t mempool = 0;
  std::uint32_t node_height = 0;  // ChainTip's last_index, else Status's blocks, else 0
  u128 latency_ms = 0;            // start of the probe to the Status answer
  std::optional<std::string> error;  // absent when online
  bool operator==(const NetStatus&) const = default;
};

// The outcome of one sync step.
struct SyncReport {
  bool online = false;  // the node answered the step's first GetChainTip
  std::uint32_t local_height = 0;
  std::uint32_t node_height = 0;
  std::uint64_t added = 0;  // blocks appended (for a reorganisation: blocks applied)
  bool synced = false;      // online and local_height >= node_height
  std::optional<std::string> error;  // why the step stopped short; absent when synced
  bool operator==(const SyncReport&) const = default;
};

// Called once per step with the local tip index, before the first request.
using SyncProgress = std::function<void(std::uint32_t local_height)>;

// GetStatus, then GetChainTip when online (each: 3 s to connect, 8 s for the answer).
boost::asio::awaitable<NetStatus> probe_node(std::string addr);

// One sync step against the node at `addr` over the engine's chain handle. Prints
// "[sync] {address} : {error}" when the fetch loop ends with an error.
boost::asio::awaitable<SyncReport> sync_task(std::string addr, corvane::BlockStore chain,
                                             SyncProgress progress = {});

// The bodies the sync step runs on the blocking pool.
u128 chain_work_blocking(corvane::BlockStore chain);
corvane::SegmentOutcome import_segment_blocking(corvane::BlockStore chain, std::vector<corvane::MinedBlock> blocks);

}  // namespace nimbo
