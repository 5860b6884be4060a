// Where the console explorer reads the chain: a running node asked over the peer protocol (one
// connection per request), or the local data directory offline. Picks the source from the command's
// arguments and fetches summaries, recent blocks, all blocks of a node, the local block store and
// the pending transactions. Prints nothing: failures come back as French texts.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "node/chain/chain_state.hpp"
#include "node/pools/pending_txs.hpp"
#include "node/records/block.hpp"
#include "node/records/messages.hpp"
#include "platform/result.hpp"

namespace corvane {

struct ExplorerSource {
  enum Kind { unset, offline, node } kind = unset;
  std::string addr;  // for a node, exactly as typed
  bool operator==(const ExplorerSource&) const = default;
};

struct SourceArgs {
  std::vector<std::string> positional;
  ExplorerSource source;
};

// "-o", "--local", "--offline" choose offline; an argument holding ':' or ending ".onion" is a
// node; the last source argument counts; every other argument stays positional, in order.
SourceArgs explorer_source(const std::vector<std::string>& args);

// Time-outs of every explorer request.
struct ExplorerTimeouts {
  std::chrono::nanoseconds connect = std::chrono::seconds(4);
  std::chrono::nanoseconds answer = std::chrono::seconds(10);
};

inline constexpr std::uint64_t EXPLORER_PAGE = 512;

// 65 halved every 210,000 blocks (0 from the 64th halving on), limited by what is left to mint.
std::uint64_t summary_reward(std::uint64_t height, std::uint64_t minted_supply);
// The summary of a node that does not answer GetChainSummary, from its blocks.
ChainSummary computed_summary(const std::vector<MinedBlock>& blocks);
// The summary of the data directory: its chain state, its last block and its pools.
ChainSummary offline_summary(const ChainState& state, const std::vector<MinedBlock>& blocks,
                             const PendingTxs& pending);

// One GetBlocksSince; "reponse inattendue : Discriminant(n)" for another answer.
boost::asio::awaitable<Result<std::vector<MinedBlock>>> explorer_request(std::string addr, std::uint32_t from_index,
                                                                         std::uint64_t limit, ExplorerTimeouts t = {});
// Every block of a node, page after page until a page comes back empty (answers may be cut short
// to fit a frame, so a short page is no sign of the end).
boost::asio::awaitable<Result<std::vector<MinedBlock>>> fetch_blocks(std::string addr, ExplorerTimeouts t = {});
// The last `count` blocks: of the node's tip, or of the local store.
boost::asio::awaitable<Result<std::vector<MinedBlock>>> fetch_recent_blocks(ExplorerSource source, std::uint64_t count,
                                                                            ExplorerTimeouts t = {});
// The node's GetChainSummary answer, else one computed from its blocks; offline from the data directory.
boost::asio::awaitable<Result<ChainSummary>> fetch_chain_summary(ExplorerSource source, ExplorerTimeouts t = {});

// The block file as a JSON list of blocks, neither repaired nor locked.
Result<std::vector<MinedBlock>> read_local_chain();

// "Discriminant(n)": the message kind's position in the message set.
std::string message_discriminant(const NodeMessage& message);

}  // namespace corvane
