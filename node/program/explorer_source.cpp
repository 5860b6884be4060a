/*
 * Turns command arguments into a chain source and reads blocks or a summary from it. Both fetch
 * functions branch on the source kind: anything other than a node goes to the local files, a node
 * goes through request_peer. Block downloads from a node share one paging loop, which carries the
 * last index received into the next request. Failures travel up as Result values, and a failed
 * page discards the blocks gathered before it.
 */
#include "node/program/explorer_source.hpp"

#include "node/chain/chain_summary.hpp"
#include "node/chain/consensus.hpp"
#include "node/common/settings.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/pools/pool_io.hpp"

namespace corvane {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  // The size test must come first: with a shorter `s` the unsigned subtraction would wrap and
  // substr would throw.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

SourceArgs explorer_source(const std::vector<std::string>& args) {
  SourceArgs out;
  for (const auto& a : args) {
    if (a == "-o" || a == "--local" || a == "--offline") {
      // Assigning the whole source also clears an address left by an earlier argument. For
      // example, "host:8001 5 -o" ends offline with "5" as the only positional.
      out.source = {ExplorerSource::offline, {}};
    } else if (a.find(':') != std::string::npos || ends_with(a, ".onion")) {
      out.source = {ExplorerSource::node, a};
    } else {
      out.positional.push_back(a);
    }
  }
  return out;
}

// Totals are sums over the blocks given, so the result describes the whole chain only when
// `blocks` does. With no blocks, the last hash, last time and difficulty keep their defaults.
ChainSummary computed_summary(const std::vector<MinedBlock>& blocks) {
  ChainSummary s;
  s.height = blocks.size();
  for (const auto& b : blocks) {
    s.minted_supply += coinbase_u64_field(b.data, "reward").value_or(0);
    // The larger count wins: 3 transactions and 1 confidential one with a tx_count of 6 add 6, not
    // 4.
    s.total_tx += std::max<std::uint64_t>(b.transactions.size() + b.conf_txs.size(), b.tx_count);
    s.total_fees += b.fees_collected;
  }
  if (!blocks.empty()) {
    const MinedBlock& last = blocks.back();
    s.last_hash = last.hash;
    s.last_block_time_ms = last.timestamp;
    // Difficulty is read off the hash text as its number of leading '0' characters: "000a1" gives
    // 3. The size check stops the scan on an empty or all-zero hash.
    std::uint64_t zeros = 0;
    while (zeros < last.hash.size() && last.hash[zeros] == '0') ++zeros;
    s.difficulty = zeros;
  }
  s.max_supply = MAX_SUPPLY;
  // Needs the height and the minted supply set above, so it has to follow the loop.
  s.current_reward = max_block_reward(s.height, s.minted_supply);
  s.privacy_activation_height = CONF_ACTIVATION_HEIGHT;
  return s;
}

ChainSummary offline_summary(const ChainState& state, const std::vector<MinedBlock>& blocks,
                             const PendingTxs& pending) {
  // An empty store passes a null last block, since back() on an empty vector is undefined.
  return summarize_chain(state, blocks.empty() ? nullptr : &blocks.back(), pending.transparent.size(),
                         pending.confidential.size());
}

std::string message_discriminant(const NodeMessage& message) {
  return "Discriminant(" + std::to_string(message.value.index()) + ")";
}

asio::awaitable<Result<std::vector<MinedBlock>>> explorer_request(std::string addr, std::uint32_t from_index,
                                                                  std::uint64_t limit, ExplorerTimeouts t) {
  auto answer = co_await request_peer(std::move(addr), NodeMessage{NodeMessage::GetBlocksSince{from_index, limit}},
                                      t.connect, t.answer);
  if (!answer) co_return fail(answer.error());
  if (auto* b = std::get_if<NodeMessage::Blocks>(&answer->value)) co_return std::move(b->blocks);
  co_return fail("reponse inattendue : " + message_discriminant(*answer));
}

namespace {

// Pages from `from_index` on until `want` blocks arrived or a page comes back empty. A page that
// does not move past the last index received ends the paging too, so a node repeating itself
// cannot keep the command asking for ever.
asio::awaitable<Result<std::vector<MinedBlock>>> pages_from(std::string addr, std::uint32_t from_index,
                                                            std::uint64_t want, ExplorerTimeouts t) {
  std::vector<MinedBlock> all;
  std::uint32_t from = from_index;
  while (all.size() < want) {
    // Never zero, because the loop condition leaves something to want. Wanting 600 asks for 512,
    // then for 88 if the first page came full.
    const std::uint64_t limit = std::min<std::uint64_t>(want - all.size(), EXPLORER_PAGE);
    auto page = co_await explorer_request(addr, from, limit, t);
    if (!page) co_return fail(page.error());
    if (page->empty()) break;
    const std::uint32_t last = page->back().index;
    for (auto& b : *page) {
      // A node may send more than the limit asked for; the surplus is dropped.
      if (all.size() >= want) break;
      all.push_back(std::move(b));
    }
    if (last <= from) break;
    from = last;
  }
  co_return all;
}

}  // namespace

asio::awaitable<Result<std::vector<MinedBlock>>> fetch_blocks(std::string addr, ExplorerTimeouts t) {
  // The unreachable target leaves the end to the paging loop's own stops and keeps every request
  // at the full page size.
  co_return co_await pages_from(std::move(addr), 0, UINT64_MAX, t);
}

Result<std::vector<MinedBlock>> read_local_chain() {
  const auto path = blocks_file_path();
  auto text = read_whole_file(path);
  if (!text) return fail("aucune chaine locale (" + path.string() + ")");
  auto read = read_block_file_text(*text);
  if (!read) return fail("chaine locale illisible : " + read.error());
  return std::move(read->blocks);
}

asio::awaitable<Result<std::vector<MinedBlock>>> fetch_recent_blocks(ExplorerSource source, std::uint64_t count,
                                                                     ExplorerTimeouts t) {
  if (source.kind != ExplorerSource::node) {
    auto blocks = read_local_chain();
    if (!blocks) co_return fail(blocks.error());
    // Keeps the tail: 10 blocks with a count of 3 lose the first 7. The size test keeps the
    // iterator inside the vector.
    if (blocks->size() > count) blocks->erase(blocks->begin(), blocks->end() - static_cast<std::ptrdiff_t>(count));
    co_return std::move(*blocks);
  }
  auto tip = co_await request_peer(source.addr, NodeMessage{NodeMessage::GetChainTip{}}, t.connect, t.answer);
  if (!tip) co_return fail(tip.error());
  const auto* ct = std::get_if<NodeMessage::ChainTip>(&tip->value);
  if (!ct) co_return fail("reponse inattendue");
  const std::uint64_t last = ct->last_index;
  // The start index is itself excluded from the answer, as in paging: tip 1000 and count 20 give
  // 980, so blocks 981 to 1000. A tip below the count starts at 0 instead of wrapping.
  const std::uint32_t from = last < count ? 0 : static_cast<std::uint32_t>(last - count);
  co_return co_await pages_from(source.addr, from, std::min<std::uint64_t>(count, EXPLORER_PAGE), t);
}

asio::awaitable<Result<ChainSummary>> fetch_chain_summary(ExplorerSource source, ExplorerTimeouts t) {
  if (source.kind != ExplorerSource::node) {
    auto blocks = read_local_chain();
    if (!blocks) co_return fail(blocks.error());
    ChainState state = new_chain_state();
    // A missing or unparsable state file is not an error here: the summary then uses the fresh
    // state, whereas an unreadable block file has already ended the call.
    if (auto text = read_whole_file(chain_state_path()))
      if (auto parsed = read_chain_state_json(*text)) state = std::move(*parsed);
    co_return offline_summary(state, *blocks, read_pending_offline());
  }
  auto answer = co_await request_peer(source.addr, NodeMessage{NodeMessage::GetChainSummary{}}, t.connect, t.answer);
  if (answer)
    if (auto* s = std::get_if<NodeMessage::ChainSummary>(&answer->value)) co_return std::move(s->summary);
  // Reached after a failed request as well as after an unexpected answer. The first error is
  // dropped, and the caller sees only one from this full download.
  auto blocks = co_await fetch_blocks(source.addr, t);
  if (!blocks) co_return fail(blocks.error());
  co_return computed_summary(*blocks);
}

}  // namespace corvane
