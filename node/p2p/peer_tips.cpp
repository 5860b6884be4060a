/*
 * Brings the node level with its outbound peers in two stages. The first asks each peer in turn
 * for its tip, records the height or forgets the peer, and remembers the best one that is ahead of
 * the local chain. The second downloads from that single peer, and the sync report decides whether
 * it is penalized, dropped or kept. The status is published between the two, so the node shows as
 * syncing while the download runs.
 */
#include "node/p2p/peer_tips.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>
#include <optional>

#include "node/p2p/sync.hpp"

namespace corvane {

namespace {

struct Candidate {
  std::string peer;
  std::uint32_t last_index = 0;
  // Cumulative work if the peer gave a readable figure, otherwise its height.
  u128 rank = 0;
};

// Has the shape sync_from_peer needs for its block source. A failed request and an answer of the
// wrong kind both give nullopt, whereas an empty block list is still a value.
asio::awaitable<std::optional<std::vector<MinedBlock>>> fetch_with_deadlines(std::string peer, std::uint32_t from) {
  NodeMessage request{NodeMessage::GetBlocksSince{from, SYNC_SEGMENT}};
  auto answer = co_await request_peer(std::move(peer), std::move(request), tip_follow_deadlines().connect,
                                      tip_follow_deadlines().blocks_answer);
  if (!answer) co_return std::nullopt;
  if (auto* blocks = std::get_if<NodeMessage::Blocks>(&answer->value)) co_return std::move(blocks->blocks);
  co_return std::nullopt;
}

}  // namespace

TipFollowDeadlines& tip_follow_deadlines() {
  static TipFollowDeadlines d;
  return d;
}

asio::awaitable<std::vector<std::string>> follow_peer_tips(P2pState state, BlockStore chain) {
  std::vector<std::string> snapshot;
  {
    std::lock_guard lock(state.outbound->mutex);
    // The round works on a copy because it awaits each peer, which must not happen under the
    // mutex, and because it removes silent peers from the table as it goes.
    for (const auto& [addr, height] : state.outbound->value) snapshot.push_back(addr);
  }
  auto [local_index, local_hash] = chain_tip(*chain.chain);
  u128 local_work = 0;
  try {
    auto job = [chain]() -> asio::awaitable<u128> { co_return chain_cumulative_work(*chain.chain); };
    // Runs on the blocking pool so the computation does not hold up the network executor; this
    // coroutine resumes on its own executor afterwards.
    local_work = co_await asio::co_spawn(blocking_pool(), std::move(job), asio::use_awaitable);
  } catch (...) {
    local_work = 0;  // a failed work task counts as no work
  }

  std::optional<Candidate> best;
  std::uint32_t seen = 0;
  for (const auto& addr : snapshot) {
    std::string target = addr;
    NodeMessage request{NodeMessage::GetChainTip{}};
    auto answer = co_await request_peer(std::move(target), std::move(request), tip_follow_deadlines().connect,
                                        tip_follow_deadlines().tip_answer);
    // An answer of another kind counts as no answer. The pointer refers into `answer`, so it is
    // valid for this iteration only.
    auto* tip = answer ? std::get_if<NodeMessage::ChainTip>(&answer->value) : nullptr;
    if (!tip) {
      {
        std::lock_guard lock(state.context.peer_book->mutex);
        note_peer_failure(state.context.peer_book->book, addr);
      }
      forget_outbound_peer(state, addr);
      std::cout << "[p2p] pair " << addr << " perdu" << std::endl;
      continue;
    }
    auto work = parse_peer_work(tip->cumulative_work);
    seen = std::max(seen, tip->last_index);
    {
      std::lock_guard lock(state.outbound->mutex);
      state.outbound->value[addr] = tip->last_index;
    }
    {
      std::lock_guard lock(state.context.peer_book->mutex);
      note_peer_success(state.context.peer_book->book, addr, tip->last_index);
    }
    // A peer on our own tip has nothing to offer, but its height and success are already recorded
    // above.
    if (tip->last_hash == local_hash) continue;
    // Either more height or more work is enough: at local height 100, a peer at 98 still qualifies
    // if its work is greater.
    if (!(tip->last_index > local_index || (work && *work > local_work))) continue;
    u128 rank = work ? *work : static_cast<u128>(tip->last_index);
    // On equal rank the peer asked first is kept.
    if (!best || rank > best->rank) best = Candidate{addr, tip->last_index, rank};
  }
  {
    // Read again because the chain may have grown during the round. A best peer at equal height
    // but with more work also sets syncing, which the height comparison alone would miss.
    std::uint32_t tip_now = chain_tip_index(*chain.chain);
    std::lock_guard lock(state.status->mutex);
    state.status->value.best_peer_height = seen;
    state.status->value.syncing = best.has_value() || seen > tip_now;
  }
  if (!best) co_return snapshot;

  BlockFetch fetch = fetch_with_deadlines;
  std::string peer = best->peer;
  SyncReport r = co_await sync_from_peer(chain, std::move(peer), best->last_index, std::move(fetch));
  // This penalty and the removal below can both apply to the same peer.
  if (r.no_blocks) {
    std::lock_guard lock(state.context.peer_book->mutex);
    penalize_peer(state.context.peer_book->book, best->peer, 10, "annonce une hauteur sans fournir de blocs");
  }
  // A peer that claims more than it delivers is dropped, and its claimed height with it, instead
  // of keeping the node "syncing" for good. One whose blocks were refused is on its way to a ban;
  // a failure of our own disk is no fault of the peer.
  if (r.imported == 0 && !r.rejected && !r.not_saved) forget_outbound_peer(state, best->peer);
  if (r.rejected) {
    std::lock_guard lock(state.context.peer_book->mutex);
    penalize_peer(state.context.peer_book->book, best->peer, 25, "blocs rejetes");
  }
  if (r.imported > 0) {
    // The tip is read anew, since the import has moved it past local_index or onto another branch.
    std::uint32_t t = chain_tip_index(*chain.chain);
    note_peer_height(state.context, t);
    std::cout << "[p2p] sync : " << r.imported << " bloc(s) importe(s) depuis " << best->peer << " (tip #" << t
              << (r.reorgs > 0 ? ", reorganisation" : "") << ")" << std::endl;
  }
  co_return snapshot;
}

}  // namespace corvane
