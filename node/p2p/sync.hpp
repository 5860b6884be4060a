// Chain synchronisation with peers: a tip survey over a peer list, the choice of the best peer,
// and the fetch-and-import loop that brings its blocks into the shared chain in segments of 128,
// looking further back when a segment does not connect.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/p2p/p2p_net.hpp"
#include "node/chain/block_store.hpp"

namespace corvane {

inline constexpr std::uint64_t SYNC_SEGMENT = 128;
inline constexpr int SYNC_ITERATIONS = 256;
inline constexpr std::uint32_t SYNC_MAX_WINDOW = 10;

struct SyncReport {
  std::optional<std::string> error;  // why the block loop stopped early
  std::uint64_t imported = 0;        // blocks appended plus blocks applied by reorganisations
  std::uint64_t reorgs = 0;
  bool rejected = false;   // the peer's blocks were refused
  bool no_blocks = false;  // an empty answer before anything was imported
  bool not_saved = false;  // the peer's blocks were valid but our disk refused them
  bool diverged = false;   // the peer's chain parted from ours deeper than a reorganisation may reach
};

// Asks one peer for its blocks above an index; none when the exchange failed.
using BlockFetch =
    std::function<asio::awaitable<std::optional<std::vector<MinedBlock>>>(std::string peer, std::uint32_t from)>;

// A peer's cumulative work text: an optional '+', then one or more ASCII digits, within 128 bits.
std::optional<u128> parse_peer_work(std::string_view text);

asio::awaitable<std::optional<std::vector<MinedBlock>>> fetch_blocks_since(std::string peer, std::uint32_t from);

// Prints nothing itself; the segment import prints its own lines.
asio::awaitable<SyncReport> sync_from_peer(BlockStore chain, std::string peer, std::uint32_t announced,
                                           BlockFetch fetch);
// Tip survey, best peer, one sync_from_peer; prints "[sync] {} : {}" when the report has an error.
asio::awaitable<SyncReport> sync_pass(BlockStore chain, std::vector<std::string> peers);
asio::awaitable<std::uint64_t> sync_with_peers(BlockStore chain, std::vector<std::string> peers);

// The first n Unicode scalar values of a UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n);

}  // namespace corvane
