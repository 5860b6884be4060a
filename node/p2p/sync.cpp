#include "node/p2p/sync.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <exception>
#include <iostream>

#include "node/common/overload.hpp"

namespace corvane {

namespace {

using asio::use_awaitable;

// Runs blocking chain work on the blocking pool; an escaping exception becomes an error text.
template <class F>
asio::awaitable<Result<std::invoke_result_t<F>>> on_blocking_pool(F f) {
  using R = std::invoke_result_t<F>;
  try {
    auto task = [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); };
    R value = co_await asio::co_spawn(blocking_pool(), std::move(task), use_awaitable);
    co_return std::move(value);
  } catch (const std::exception& e) {
    co_return fail(e.what());
  } catch (...) {
    co_return fail("unknown failure");
  }
}

// Confidential transactions a reorganisation gave back to the pool go out again, to the peer that
// served the branch and to the live peers: those that saw them mined dropped them from their pools.
void relay_handed_back(const asio::any_io_executor& ex, const std::vector<ConfTx>& txs, const std::string& peer) {
  std::vector<std::string> targets{peer};
  if (const P2pState* p2p = registered_p2p_state())
    for (std::string& a : live_peer_sample(p2p->context))
      if (a != peer) targets.push_back(std::move(a));
  for (const ConfTx& t : txs) {
    if (peer_tasks().mesh_publish_conf_tx) peer_tasks().mesh_publish_conf_tx(t, "tcp");
    asio::co_spawn(ex, relay_conf_tx_to_peers(NodeMessage{NodeMessage::NewConfTx{t}}, targets), asio::detached);
  }
}

struct SyncCandidate {
  std::string peer;
  std::uint32_t last_index = 0;
  u128 work = 0;
};

}  // namespace

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Each byte that is not a continuation byte starts a new character.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

std::optional<u128> parse_peer_work(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  u128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (U128_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

asio::awaitable<std::optional<std::vector<MinedBlock>>> fetch_blocks_since(std::string peer, std::uint32_t from) {
  NodeMessage request{NodeMessage::GetBlocksSince{from, SYNC_SEGMENT}};
  auto answer = co_await send_message(std::move(peer), std::move(request));
  if (!answer) co_return std::nullopt;
  if (auto* blocks = std::get_if<NodeMessage::Blocks>(&answer->value)) co_return std::move(blocks->blocks);
  co_return std::nullopt;
}

asio::awaitable<SyncReport> sync_from_peer(BlockStore chain, std::string peer, std::uint32_t announced,
                                           BlockFetch fetch) {
  SyncReport report;
  std::uint32_t window = 0;
  for (int iteration = 0; iteration < SYNC_ITERATIONS; ++iteration) {
    std::uint32_t tip = chain_tip_index(*chain.chain);
    std::uint32_t from = tip > window ? tip - window : 0;
    std::string target = peer;
    auto blocks = co_await fetch(std::move(target), from);
    if (!blocks) break;
    if (blocks->empty()) {
      // A peer chosen for its greater work may hold a branch no longer than ours: its blocks lie
      // below our tip, so look further back before calling the answer empty.
      if (report.imported == 0 && announced <= tip && from > 0 && window < SYNC_MAX_WINDOW) {
        window = window == 0 ? 8 : std::min(window * 2, SYNC_MAX_WINDOW);
        continue;
      }
      if (report.imported == 0) report.no_blocks = true;
      break;
    }
    // Named before the wait: g++ 12 may destroy temporaries of an awaited call twice.
    auto job = [chain, segment = std::move(*blocks)]() mutable {
      SegmentOutcome o = import_segment(*chain.chain, *chain.cache, std::move(segment));
      if (std::holds_alternative<segment::Extended>(o) || std::holds_alternative<segment::Reorganised>(o))
        give_back_memory_after_import();
      return o;
    };
    auto imported = co_await on_blocking_pool(std::move(job));
    SegmentOutcome outcome = imported ? std::move(*imported)
                                      : SegmentOutcome{segment::Rejected{"merge task failed: " + imported.error()}};
    if (auto* r = std::get_if<segment::Reorganised>(&outcome); r && !r->handed_back.empty())
      relay_handed_back(co_await asio::this_coro::executor, r->handed_back, peer);
    bool next = std::visit(
        Overload{
            [&](const segment::Empty&) { return false; },
            [&](const segment::Extended& e) {
              report.imported += e.added;
              window = 0;
              return e.added > 0;
            },
            [&](const segment::Reorganised& r) {
              report.reorgs += 1;
              report.imported += r.added;
              window = 0;
              return r.added > 0;
            },
            [&](const segment::ParentNotFound&) {
              if (from == 0) {
                report.error = "aucun ancetre commun avec le pair dans les " + std::to_string(SYNC_MAX_WINDOW) +
                               " derniers blocs";
                if (report.imported == 0) report.rejected = true;
                return false;
              }
              // Past the allowed depth the branch point is still looked for, further back each
              // time, so that a fork too deep to follow is told as such and not as a foreign chain.
              window = window == 0 ? 8 : window < SYNC_MAX_WINDOW ? std::min(window * 2, SYNC_MAX_WINDOW) : window * 2;
              return true;
            },
            [&](const segment::NothingNew&) {
              if (report.imported == 0 && chain_tip_index(*chain.chain) < announced)
                report.error = "chaine du pair non retenue (travail inferieur ou egal)";
              return false;
            },
            [&](const segment::TooDeep& t) {
              report.error = "fork du pair trop profond (" + std::to_string(t.removed) + " blocs, maximum " +
                             std::to_string(SYNC_MAX_WINDOW) + ")";
              // The peer's chain only parted from ours long ago: nothing to hold against it. The way
              // back is said once, not retried in silence.
              report.diverged = true;
              static std::atomic<bool> told{false};
              if (!told.exchange(true))
                std::cout << "[sync] la chaine de ce noeud s'est separee de celle des pairs depuis plus de "
                          << MAX_REORG_DEPTH
                          << " blocs : pour les suivre, arretez le noeud, mettez de cote son dossier de donnees "
                             "et redemarrez-le sur une chaine vide."
                          << std::endl;
              return false;
            },
            [&](const segment::NotSaved&) {
              // Our disk failed, not the peer: nothing is held against it.
              report.error = "blocs du pair non enregistres (ecriture impossible)";
              report.not_saved = true;
              return false;
            },
            [&](const segment::Rejected& r) {
              report.error = "blocs du pair refuses : " + first_chars(r.message, 200);
              report.rejected = true;
              return false;
            },
        },
        outcome);
    if (!next) break;
  }
  co_return report;
}

asio::awaitable<SyncReport> sync_pass(BlockStore chain, std::vector<std::string> peers) {
  auto work_job = [chain] { return chain_cumulative_work(*chain.chain); };
  auto work = co_await on_blocking_pool(std::move(work_job));
  u128 local_work = work ? *work : 0;
  auto [local_index, local_hash] = chain_tip(*chain.chain);

  std::optional<SyncCandidate> best;
  for (const auto& peer : peers) {
    std::string target = peer;
    NodeMessage request{NodeMessage::GetChainTip{}};
    auto answer = co_await send_message(std::move(target), std::move(request));
    if (!answer) continue;
    auto* tip = std::get_if<NodeMessage::ChainTip>(&answer->value);
    if (!tip) continue;
    auto peer_work = parse_peer_work(tip->cumulative_work);
    if (tip->last_hash == local_hash) continue;
    if (!(tip->last_index > local_index || (peer_work && *peer_work > local_work))) continue;
    SyncCandidate c{peer, tip->last_index, peer_work.value_or(0)};
    if (!best || c.last_index > best->last_index || (c.last_index == best->last_index && c.work > best->work))
      best = std::move(c);
  }
  if (!best) co_return SyncReport{};

  BlockFetch fetch = fetch_blocks_since;
  std::string chosen = best->peer;
  SyncReport report = co_await sync_from_peer(chain, std::move(chosen), best->last_index, std::move(fetch));
  if (report.error) std::cout << "[sync] " << first_chars(best->peer, 64) << " : " << *report.error << std::endl;
  co_return report;
}

asio::awaitable<std::uint64_t> sync_with_peers(BlockStore chain, std::vector<std::string> peers) {
  SyncReport report = co_await sync_pass(std::move(chain), std::move(peers));
  co_return report.imported;
}

}  // namespace corvane
