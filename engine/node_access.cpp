/*
 * Queries one node and brings the local chain copy up to it. sync_task first learns the node's
 * tip, then checks whether its chain is longer or has more work, and if so alternates between
 * fetching a batch and importing it until an outcome says to stop. Network waits stay in the
 * coroutine, while chain work and imports go to the blocking pool. The closing report compares the
 * local height, read afresh, with the tip learned at the start.
 */
#include "engine/node_access.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <iostream>

#include "engine/blocking.hpp"
#include "engine/env.hpp"
#include "node/common/overload.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/p2p/sync.hpp"

namespace nimbo {

namespace asio = boost::asio;
using corvane::NodeMessage;
using namespace std::chrono_literals;

namespace {

// Requests and addresses are named before each wait: g++ 12 may destroy temporaries of an awaited
// call twice.

constexpr auto kConnect = 3s;
constexpr auto kAnswer = 8s;

// The chain read of the asynchronous side; a poisoned lock reads as an empty chain, so that the
// step still reports on the node.
std::pair<std::uint32_t, std::string> tip_or_empty(corvane::SharedChain& chain) {
  try {
    return corvane::chain_tip(chain);
  } catch (const corvane::PoisonedLock&) {
    return {0, "0"};
  }
}

std::uint32_t tip_index_or_zero(corvane::SharedChain& chain) { return tip_or_empty(chain).first; }

}  // namespace

// Occupies the calling thread, as does import_segment_blocking, so coroutines reach both through
// on_blocking_pool.
u128 chain_work_blocking(corvane::BlockStore chain) { return corvane::chain_cumulative_work(*chain.chain); }

corvane::SegmentOutcome import_segment_blocking(corvane::BlockStore chain, std::vector<corvane::MinedBlock> blocks) {
  return corvane::import_segment(*chain.chain, *chain.cache, std::move(blocks));
}

// The first request decides whether the node is online; the second only refines the height, so its
// failure leaves the status online.
asio::awaitable<NetStatus> probe_node(std::string addr) {
  const auto start = std::chrono::steady_clock::now();
  NetStatus st;
  st.addr = addr;
  NodeMessage request1{NodeMessage::GetStatus{}};
  std::string target1 = addr;
  auto status = co_await corvane::request_peer(std::move(target1), std::move(request1), kConnect, kAnswer);
  if (!status) {
    // The clip keeps the whole text when the cut would split a character, so the error can exceed
    // kProbeErrorClip.
    st.error = clip_to_char_boundary(status.error(), kProbeErrorClip);
    co_return st;
  }
  auto* s = std::get_if<NodeMessage::Status>(&status->value);
  if (!s) {
    st.error = "Réponse inattendue";
    co_return st;
  }
  st.online = true;
  st.peers = s->peers;
  st.mempool = s->mempool;
  st.node_height = s->blocks;
  // Taken before the second request, so it covers one exchange, including the time to connect.
  st.latency_ms = static_cast<u128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  NodeMessage request2{NodeMessage::GetChainTip{}};
  std::string target2 = addr;
  auto tip = co_await corvane::request_peer(std::move(target2), std::move(request2), kConnect, kAnswer);
  if (tip)
    if (auto* t = std::get_if<NodeMessage::ChainTip>(&tip->value)) st.node_height = t->last_index;
  co_return st;
}

asio::awaitable<SyncReport> sync_task(std::string addr, corvane::BlockStore chain, SyncProgress progress) {
  if (progress) progress(tip_index_or_zero(*chain.chain));
  SyncReport report;
  // Stays empty when the node gives no usable tip; the import is then skipped and the report says
  // offline.
  std::optional<std::uint32_t> node_tip;
  NodeMessage request3{NodeMessage::GetChainTip{}};
  std::string target3 = addr;
  auto first = co_await corvane::request_peer(std::move(target3), std::move(request3), kConnect, kAnswer);
  if (first)
    if (auto* t = std::get_if<NodeMessage::ChainTip>(&first->value)) node_tip = t->last_index;

  std::optional<std::string> error;
  if (node_tip) {
    auto work_job = [chain] { return chain_work_blocking(chain); };
    auto work = co_await detail::on_blocking_pool(std::move(work_job));
    // A failed job counts as zero work, so a peer stating any work above zero then qualifies as a
    // candidate.
    const u128 local_work = work ? *work : 0;
    const auto [local_index, local_hash] = tip_or_empty(*chain.chain);

    // The candidate, over the list that holds just the node.
    struct Candidate {
      std::string peer;
      std::uint32_t last_index = 0;
      u128 work = 0;
    };
    std::optional<Candidate> best;
    for (const std::string& peer : std::vector<std::string>{addr}) {
      NodeMessage request4{NodeMessage::GetChainTip{}};
      std::string target4 = peer;
      // The tip is asked for again because only the index was kept from the first answer; the hash
      // and the work are needed here too.
      auto answer = co_await corvane::send_message(std::move(target4), std::move(request4));
      if (!answer) continue;
      auto* tip = std::get_if<NodeMessage::ChainTip>(&answer->value);
      if (!tip || tip->last_hash == local_hash) continue;
      auto peer_work = corvane::parse_peer_work(tip->cumulative_work);
      // Either more height or more work is enough. With a local tip at 100 and work 500, a peer at
      // 99 with work 600 qualifies; at 99 with unreadable work it is skipped.
      if (!(tip->last_index > local_index || (peer_work && *peer_work > local_work))) continue;
      Candidate c{peer, tip->last_index, peer_work.value_or(0)};
      // Height ranks first and work breaks a tie.
      if (!best || c.last_index > best->last_index || (c.last_index == best->last_index && c.work > best->work))
        best = std::move(c);
    }

    if (best) {
      std::uint32_t look_back = 0;
      // Bounds the rounds, so a long catch-up can end partway; the report then shows the height
      // reached and synced stays unset.
      for (int requests = 0; requests < kSyncRequests; ++requests) {
        const std::uint32_t tip = tip_index_or_zero(*chain.chain);
        // The tip is read again each round because imports move it. The test prevents unsigned
        // wrap-around: tip 5 with look_back 8 gives 0.
        const std::uint32_t from = tip > look_back ? tip - look_back : 0;
        NodeMessage request5{NodeMessage::GetBlocksSince{from, kSyncBatch}};
        std::string target5 = best->peer;
        auto answer = co_await corvane::send_message(std::move(target5), std::move(request5));
        // A missing answer ends the loop without an error text; blocks already imported stay.
        if (!answer) break;
        auto* blocks = std::get_if<NodeMessage::Blocks>(&answer->value);
        if (!blocks || blocks->blocks.empty()) break;
        // Named before the wait: g++ 12 may destroy temporaries of an awaited call twice.
        auto job = [chain, segment = std::move(blocks->blocks)]() mutable {
          return import_segment_blocking(chain, std::move(segment));
        };
        auto imported = co_await detail::on_blocking_pool(std::move(job));
        // A failed job is turned into a rejection, so the visit below handles it like a refused
        // segment.
        corvane::SegmentOutcome outcome =
            imported ? std::move(*imported)
                     : corvane::SegmentOutcome{corvane::segment::Rejected{"merge task failed: " + imported.error()}};
        namespace sg = corvane::segment;
        // Each branch answers whether to request another batch.
        const bool next = std::visit(
            corvane::Overload{
                [&](const sg::Empty&) { return false; },
                [&](const sg::Extended& e) {
                  report.added += e.added;
                  // The chains now join, so the next request starts from the new tip again.
                  look_back = 0;
                  return e.added > 0;
                },
                [&](const sg::Reorganised& r) {
                  report.added += r.added;
                  look_back = 0;
                  return r.added > 0;
                },
                [&](const sg::ParentNotFound&) {
                  // Steps further back until a shared block is found. From tip 100 the requests
                  // start at 100, 92, 84, 68 and so on, as look_back goes 0, 8, 16, 32, capped at
                  // kLargestLookBack. Having tried that cap or block 0, it gives up.
                  if (from != 0 && look_back <= kLargestLookBack - 1) {
                    look_back = look_back == 0 ? 8 : std::min(look_back * 2, kLargestLookBack);
                    return true;
                  }
                  error = "aucun ancetre commun avec le pair dans les " + std::to_string(kLargestLookBack) +
                          " derniers blocs";
                  return false;
                },
                [&](const sg::NothingNew&) {
                  // After earlier imports this is just the normal end. It is an error only when
                  // nothing was added and the local chain is still shorter than the peer's.
                  if (report.added == 0 && tip_index_or_zero(*chain.chain) < best->last_index)
                    error = "chaine du pair non retenue (travail inferieur ou egal)";
                  return false;
                },
                [&](const sg::TooDeep& t) {
                  error = "fork du pair trop profond (" + std::to_string(t.removed) + " blocs, maximum " +
                          std::to_string(kLargestLookBack) + ")";
                  return false;
                },
                [&](const sg::NotSaved&) {
                  error = "blocs du pair non enregistres (ecriture impossible)";
                  return false;
                },
                [&](const sg::Rejected& r) {
                  error = "blocs du pair refuses : " + corvane::first_chars(r.message, kRefusalClip);
                  return false;
                },
            },
            outcome);
        if (!next) break;
      }
      if (error) std::cout << "[sync] " << corvane::first_chars(best->peer, 64) << " : " << *error << std::endl;
    }
  }

  report.local_height = tip_index_or_zero(*chain.chain);
  report.online = node_tip.has_value();
  // Judged by height against the first tip: from 100, adding 20 blocks meets a node tip of 120.
  // Blocks the node gains meanwhile are left to the next sync, and an error met on the way is not
  // reported.
  if (node_tip && report.local_height >= *node_tip) {
    report.synced = true;
    report.node_height = *node_tip;
  } else {
    report.node_height = node_tip.value_or(0);
    report.error = std::move(error);
  }
  co_return report;
}

}  // namespace nimbo
