/*
 * Keeps the node's peer connections up in an endless series of passes. A pass dials if slots are
 * free, follows the tips of the outbound peers, pushes blocks to those behind, on some passes
 * merges mempools and asks for addresses, then prunes the live list, saves the peer book and
 * publishes the status. The steps meet in the shared P2pState: dialling enters a peer in the
 * outbound table with height 0, so the tip follow-up has to run before laggards are picked. Each
 * shared table has its own mutex, and none is held across a co_await.
 */
#include "node/p2p/peer_manager.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <set>

#include "node/p2p/p2p_net.hpp"
#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "node/p2p/peer_addr.hpp"
#include "node/p2p/node_status.hpp"
#include "node/p2p/peer_exchange.hpp"
#include "node/p2p/peer_tips.hpp"

namespace corvane {

namespace {

using asio::use_awaitable;

// Sizes are unsigned, so a plain 3 - 5 would wrap to a huge count; here it gives 0.
std::size_t minus_or_zero(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Copies the addresses under the lock, so callers can await or take another mutex while they use
// the set.
std::set<std::string> outbound_addrs(const P2pState& state) {
  std::set<std::string> out;
  std::lock_guard lock(state.outbound->mutex);
  for (const auto& [addr, height] : state.outbound->value) out.insert(addr);
  return out;
}

// Loopback and private addresses only mean something to peers on the same network as `from`.
void learn_addresses(const P2pState& state, const std::string& from, const std::vector<std::string>& peers) {
  const bool from_lan = is_lan_address(from);
  std::lock_guard lock(state.context.peer_book->mutex);
  // Skipped entries use up the allowance too: of 80 addresses sent by a public peer, the first 50
  // are looked at, LAN ones included.
  for (std::size_t i = 0; i < peers.size() && i < PEER_LIST_TAKE; ++i) {
    if (!from_lan && is_lan_address(trim_white_space(peers[i]))) continue;
    add_known_peer(state.context.peer_book->book, peers[i], "pex");
  }
}

// Handshakes finished so far, gathered on the dialling strand.
struct DialBox {
  // The timer is set never to expire by itself: it acts as a condition variable that a finished
  // handshake signals by cancelling the wait.
  explicit DialBox(const asio::any_io_executor& ex) : wake(ex, asio::steady_timer::time_point::max()) {}
  std::deque<HandshakeResult> done;
  // Drops by one per completion, failed ones included, so 0 means that no further result can
  // arrive. Like the queue, it needs no mutex because it is touched on the strand alone.
  std::size_t running = 0;
  asio::steady_timer wake;
};

// Greets every candidate at once and takes the answers as they come, accepting at most `free`.
// Runs on a strand of its own: the handshake completions are posted to it.
asio::awaitable<void> dial(P2pState state, std::set<std::string> exclude, std::size_t free) {
  std::vector<std::string> candidates;
  {
    std::lock_guard lock(state.context.peer_book->mutex);
    // Asking for twice the free slots leaves spares for candidates that do not answer: with 3
    // free, up to 6 are requested.
    candidates = select_outbound_candidates(state.context.peer_book->book, exclude, 2 * free);
  }
  if (candidates.empty()) co_return;
  auto strand = co_await asio::this_coro::executor;
  // Each completion holds a share of the box, which therefore stays valid even if this coroutine
  // is destroyed while handshakes are still running.
  auto box = std::make_shared<DialBox>(strand);
  box->running = candidates.size();
  for (const auto& addr : candidates) {
    auto task = handshake_peer(state, addr);
    auto finished = [box](std::exception_ptr failure, HandshakeResult result) {
      --box->running;
      // A handshake that failed by an exception or was cancelled leaves nothing to take.
      if (!failure) box->done.push_back(std::move(result));
      // If dial is not waiting, the cancel has no effect and nothing is lost: the result is
      // already queued, and the queue is emptied before the next wait.
      box->wake.cancel();
    };
    asio::co_spawn(strand, std::move(task), asio::bind_executor(strand, std::move(finished)));
  }
  std::size_t accepted = 0;
  const bool debug = debug_enabled();
  while (true) {
    while (!box->done.empty()) {
      HandshakeResult r = std::move(box->done.front());
      box->done.pop_front();
      if (!r.peers) {
        const std::string& e = r.peers.error();
        {
          std::lock_guard lock(state.context.peer_book->mutex);
          // Matches the text handshake_peer puts in its error, so the two must change together.
          // Such an address is marked as our own instead of being noted as a failed peer.
          if (e.find("soi-meme") != std::string::npos)
            mark_self_addr(state.context.peer_book->book, r.addr);
          else
            note_peer_failure(state.context.peer_book->book, r.addr);
        }
        if (debug) std::cout << "[p2p] echec " << r.addr << " : " << e << std::endl;
        continue;
      }
      // Answers beyond the free slots are dropped: the attempt stays noted, nothing else.
      if (accepted >= free) continue;
      ++accepted;
      {
        std::lock_guard lock(state.context.peer_book->mutex);
        note_peer_success(state.context.peer_book->book, r.addr, 0);
      }
      learn_addresses(state, r.addr, *r.peers);
      {
        std::lock_guard lock(state.outbound->mutex);
        // The real height is not known yet; follow_peer_tips replaces this 0 or drops the peer
        // later in the same pass.
        state.outbound->value[r.addr] = 0;
      }
      add_live_peer(state.context, r.addr);
      std::cout << "[p2p] connecte a " << r.addr << std::endl;
    }
    // Even when the slots fill early, the loop goes on until the last handshake has ended.
    if (box->running == 0) break;
    box->wake.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    // The strand is given up only at this co_await, so no completion can slip in between the empty
    // queue seen above and the wait. A cancelled wait ends with an error, which redirect_error
    // stores in ec instead of throwing.
    co_await box->wake.async_wait(asio::redirect_error(use_awaitable, ec));
  }
}

// Asks one peer after another. One that fails or sends another kind of message is passed over, yet
// still counts among the three asked.
asio::awaitable<void> exchange_addresses(P2pState state, std::vector<std::string> peers) {
  for (std::size_t i = 0; i < peers.size() && i < PEER_EXCHANGE_ASKED; ++i) {
    std::string target = peers[i];
    NodeMessage request{NodeMessage::GetPeers{}};
    auto answer = co_await request_peer(std::move(target), std::move(request), peer_manager_timings().connect,
                                        peer_manager_timings().answer);
    if (!answer) continue;
    if (auto* list = std::get_if<NodeMessage::PeerList>(&answer->value)) learn_addresses(state, peers[i], list->peers);
  }
}

// Keeps in the live list only the outbound peers and the inbound peers heard lately.
void prune_live_peers(const P2pState& state) {
  (void)recent_inbound_count(state.context);
  // The keep set is complete before live_peers is locked, so these mutexes are taken in turn and
  // not nested.
  std::set<std::string> keep = outbound_addrs(state);
  {
    std::lock_guard lock(state.context.recent_inbound->mutex);
    for (const auto& [addr, seen] : state.context.recent_inbound->value) keep.insert(addr);
  }
  std::lock_guard lock(state.context.live_peers->mutex);
  std::erase_if(state.context.live_peers->value, [&](const std::string& a) { return !keep.count(a); });
}

}  // namespace

PeerLimits peer_limits(const NodeSettings& settings) { return {settings.target_outbound, settings.max_peers}; }

PeerLimits read_peer_limits(const EnvLookup& env) { return peer_limits(read_node_settings(env, {})); }

PeerManagerTimings& peer_manager_timings() {
  static PeerManagerTimings timings;
  return timings;
}

std::size_t free_outbound_slots(const PeerLimits& limits, std::size_t outbound, std::size_t recent_inbound) {
  // Saturates instead of wrapping, since a wrapped sum would make a full node look nearly empty.
  std::size_t held = recent_inbound > SIZE_MAX - outbound ? SIZE_MAX : recent_inbound + outbound;
  // With limits of 50 and 8, 5 outbound and 44 inbound peers hold 49 places: the cap leaves 1, the
  // target leaves 3, so 1 may be dialled.
  return std::min(minus_or_zero(limits.max_peers, held), minus_or_zero(limits.target_outbound, outbound));
}

asio::awaitable<HandshakeResult> handshake_peer(P2pState state, std::string addr) {
  const NodeContext& ctx = state.context;
  // Only a name the operator gave may lead to a local address.
  NameRule names = NameRule::public_only;
  {
    std::lock_guard lock(ctx.peer_book->mutex);
    // Noted before the request goes out, so the attempt is on record whatever the outcome.
    note_peer_attempt(ctx.peer_book->book, addr);
    const auto& records = ctx.peer_book->book.records;
    // Looks up the normalized form, or the raw text if it cannot be normalized. An address learned
    // from another peer has the source "pex" and so stays limited to public names.
    if (auto it = records.find(normalize_peer_addr(addr).value_or(addr)); it != records.end() && it->second.source == "seed")
      names = NameRule::any;
  }
  NodeMessage::Hello hello;
  hello.from_port = ctx.listen_port;
  hello.version = HELLO_VERSION;
  hello.height = ctx.chain ? ctx.chain->tip_index() : 0;
  hello.node_id = ctx.node_id;
  hello.reachable = ctx.public_reachable->load();
  std::string target = addr;
  NodeMessage request{std::move(hello)};
  auto answer = co_await request_peer(std::move(target), std::move(request), peer_manager_timings().connect,
                                      peer_manager_timings().answer, names);
  // Starts as a success with an empty list, which is what a Pong leaves in place; the other
  // branches overwrite it.
  HandshakeResult out{addr, std::vector<std::string>{}};
  if (!answer) {
    out.peers = fail(answer.error());
  } else if (auto* list = std::get_if<NodeMessage::PeerList>(&answer->value)) {
    bool self;
    {
      std::lock_guard lock(ctx.peer_book->mutex);
      // Read after the answer, so a mark set while the request was under way is seen.
      self = is_self_addr(ctx.peer_book->book, addr);
    }
    if (self)
      out.peers = fail("connexion a soi-meme");
    else
      out.peers = std::move(list->peers);
  } else if (!std::holds_alternative<NodeMessage::Pong>(answer->value)) {
    out.peers = fail("reponse inattendue a Hello : " + node_message_text(*answer));
  }
  co_return out;
}

asio::awaitable<void> peer_manager_pass(P2pState state, BlockStore chain, PeerLimits limits, std::uint64_t pass) {
  std::set<std::string> held = outbound_addrs(state);
  const std::size_t inbound = recent_inbound_count(state.context);
  const std::size_t free = free_outbound_slots(limits, held.size(), inbound);
  if (free > 0) {
    auto ex = co_await asio::this_coro::executor;
    // The peers already held become the exclude set, so they are not dialled twice. Their number
    // was read above, before this move.
    auto work = dial(state, std::move(held), free);
    // The new strand keeps dial and its completions from running at the same time on a
    // multi-threaded executor.
    co_await asio::co_spawn(asio::make_strand(ex), std::move(work), use_awaitable);
  }

  std::vector<std::string> followed = co_await follow_peer_tips(state, chain);

  // Read after the follow-up, which may have imported blocks. At tip 120 a peer recorded at 118 is
  // lagging, one at 120 is not.
  const std::uint32_t tip = chain_tip_index(*chain.chain);
  std::vector<std::string> lagging;
  for (const auto& [addr, height] : list_outbound_peers(state))
    if (height < tip) lagging.push_back(addr);
  if (!lagging.empty()) (void)co_await push_missing(std::move(lagging), chain);

  // Passes count from 0, so the first does both jobs; after that mempools merge on 2, 4, 6 and
  // addresses are exchanged on 4, 8, 12.
  if (pass % 2 == 0 && !followed.empty()) (void)co_await merge_peer_mempool(followed, chain);
  if (pass % 4 == 0) co_await exchange_addresses(state, followed);

  prune_live_peers(state);

  std::uint64_t banned, known;
  {
    std::lock_guard lock(state.context.peer_book->mutex);
    PeerBook& book = state.context.peer_book->book;
    // Saving and counting share one lock, so the published figures describe the book that was
    // saved.
    save_peer_book(book);
    banned = count_banned(book);
    known = book.records.size();
  }
  auto heights = list_outbound_peers(state);
  // Stays 0 when no outbound peer is left.
  std::uint32_t best = 0;
  for (const auto& [addr, height] : heights) best = std::max(best, height);
  update_node_status(state, heights, known, banned, chain_tip_index(*chain.chain), best);
  write_node_status(state);
}

std::chrono::milliseconds pause_after_pass(const P2pState& state) {
  bool any;
  {
    std::lock_guard lock(state.outbound->mutex);
    any = !state.outbound->value.empty();
  }
  const auto& t = peer_manager_timings();
  return any ? t.wait_with_outbound : t.wait_without_outbound;
}

asio::awaitable<void> run_peer_manager(P2pState state, BlockStore chain, PeerLimits limits) {
  for (std::uint64_t pass = 0;; ++pass) {
    co_await peer_manager_pass(state, chain, limits, pass);
    co_await sleep_for(pause_after_pass(state));
  }
}

}  // namespace corvane
