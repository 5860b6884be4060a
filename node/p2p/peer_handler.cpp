// The inbound dispatcher: what the node answers, stores, relays and punishes for each message.
#include "node/p2p/p2p_net.hpp"

#include <fmt/core.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "node/common/settings.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/p2p/peer_addr.hpp"
#include "node/privacy/txid.hpp"
#include "node/keys/tx_signature.hpp"
#include "node/common/unicode_text.hpp"

namespace corvane {

using asio::use_awaitable;

namespace {

// Digits come out lowest first and are put in front: 507 gives 7, then 07, then 507. Zero needs
// its own case, since the loop would leave the text empty.
std::string u128_text(json::u128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

std::string_view cut_id(std::string_view id) { return first_bytes(id, 16); }

// Leaves out the sender under both its names, the address it connected from and the one it
// announced, so a transaction does not go straight back. Without an announcement only remote is
// filtered, as an empty optional differs from any string.
std::vector<std::string> relay_targets(const NodeContext& ctx, const std::string& remote) {
  std::optional<std::string> announced;
  {
    std::lock_guard lock(ctx.inbound_announced->mutex);
    auto it = ctx.inbound_announced->value.find(remote);
    if (it != ctx.inbound_announced->value.end()) announced = it->second;
  }
  std::vector<std::string> out;
  for (auto& addr : live_peer_sample(ctx)) {
    if (addr != remote && addr != announced) out.push_back(std::move(addr));
  }
  return out;
}

void flush() { std::fflush(stdout); }

// Keeps the longest prefix that fits and stops at the first item that does not, even if a later
// one is smaller. From the second item on, one byte is added for the comma: overhead 20 and two
// items of 100 make 221. The first keep_at_least items stay even when they exceed the frame.
template <class List, class Size>
void trim_list(List& items, std::size_t overhead, std::size_t keep_at_least, Size size_of) {
  std::size_t total = overhead;
  std::size_t kept = 0;
  for (; kept < items.size(); ++kept) {
    std::size_t add = size_of(items[kept]) + (kept ? 1 : 0);
    if (total + add > MAX_FRAME_BYTES && kept >= keep_at_least) break;
    total += add;
  }
  items.resize(kept);
}

std::size_t body_size(const NodeMessage& m) {
  std::string s;
  write_node_message_json(m, s);
  return s.size();
}

// Trims one answer list to the frame limit, sizing each item by its compact text.
template <class Message, class Item>
void fit_list(std::vector<Item>& items, std::size_t min_keep, void (*write)(const Item&, std::string&)) {
  std::size_t overhead = body_size(NodeMessage{Message{}});
  std::string scratch;
  trim_list(items, overhead, min_keep, [&](const Item& item) {
    scratch.clear();
    write(item, scratch);
    return scratch.size();
  });
}

}  // namespace

// One block is kept even if it alone is too large, whereas a pool snapshot may end up empty. Other
// message types pass unchanged.
void fit_answer_to_frame(NodeMessage& answer) {
  if (auto* b = std::get_if<NodeMessage::Blocks>(&answer.value))
    fit_list<NodeMessage::Blocks>(b->blocks, 1, write_mined_block_json);
  else if (auto* m = std::get_if<NodeMessage::MempoolSnapshot>(&answer.value))
    fit_list<NodeMessage::MempoolSnapshot>(m->txs, 0, write_mempool_tx_json);
}

// Lets at most one catch-up start per five seconds, whichever thread asks. A clock that went back
// gives a gap of 0 and holds the next start until it has passed the stored time by 5.
void trigger_catch_up(const NodeContext& ctx) {
  std::uint64_t now = unix_now_secs();
  std::uint64_t last = last_catch_up_secs().load();
  if ((now > last ? now - last : 0) < 5) return;
  // Two callers may both see the old time, but only one swap succeeds and the other leaves. The
  // slot is taken before peers are sampled, so a call that finds none still uses up the interval.
  if (!last_catch_up_secs().compare_exchange_strong(last, now)) return;
  auto peers = live_peer_sample(ctx);
  if (peers.empty()) return;
  if (peer_tasks().catch_up_task) peer_tasks().catch_up_task(clone_node_context(ctx), std::move(peers));
}

// Tries the message types in turn; a branch ends with an answer, or with nullopt when there is
// nothing to say. Jobs for the blocking pool own copies of their data, since they run on another
// thread. An empty job result means the job failed, with the reason in failure.
asio::awaitable<std::optional<NodeMessage>> handle_peer_message(NodeMessage message, std::string remote,
                                                                NodeContext ctx, std::size_t blocks_budget) {
  using M = NodeMessage;
  auto ex = co_await asio::this_coro::executor;
  const auto port = ctx.listen_port;
  auto& chain = ctx.chain;
  std::string failure;

  if (auto* h = std::get_if<M::Hello>(&message.value)) {
    // Built with the port from the Hello, because the source port of an incoming connection is
    // usually not the one the peer listens on.
    auto announced = with_port(remote, h->from_port);
    // Our own id means the node has dialled itself; the address is marked so that it is dropped
    // and not learned again. An empty id is never taken as a match.
    if (!h->node_id.empty() && h->node_id == ctx.node_id) {
      if (announced) {
        std::lock_guard lock(ctx.peer_book->mutex);
        mark_self_addr(ctx.peer_book->book, *announced);
      }
      co_return M{M::PeerList{}};
    }
    if (announced) {
      // Peers outside the LAN enter the book and the live list only if they say they are
      // reachable; the others are still recorded as inbound.
      bool learn = is_lan_address(remote) || h->reachable;
      {
        // No co_await stands inside a scope that holds a lock: the coroutine could resume on
        // another thread, and a std::mutex must be released by the thread that took it.
        std::lock_guard lock(ctx.peer_book->mutex);
        PeerBook& book = ctx.peer_book->book;
        if (is_banned_addr(book, *announced)) co_return std::nullopt;
        if (learn) {
          add_known_peer(book, *announced, "inbound");
          set_record_height(book, *announced, h->height);
        }
      }
      {
        std::lock_guard lock(ctx.recent_inbound->mutex);
        ctx.recent_inbound->value[*announced] = unix_now_secs();
      }
      if (learn) add_live_peer(ctx, *announced);
      record_inbound_conn(ctx, remote, *announced);
    }
    if (debug_enabled()) fmt::print("Node {}: hello received\n", port);
    if (h->height > chain->tip_index()) {
      auto& inflight = hello_sync_inflight();
      std::uint32_t cur = inflight.load();
      bool taken = false;
      // Takes one of two sync slots: 0 becomes 1, 1 becomes 2, and at 2 the loop ends without a
      // slot. A failed exchange reloads cur, so the limit is tested on the fresh value.
      while (cur <= 1 && !(taken = inflight.compare_exchange_weak(cur, cur + 1))) {
      }
      if (taken) {
        // A started sync leaves here with its slot still taken. With no task registered the slot
        // is given back at once, or it would stay lost.
        if (peer_tasks().sync_from_new_peer) {
          peer_tasks().sync_from_new_peer(clone_node_context(ctx), announced.value_or(remote));
        } else {
          inflight.fetch_sub(1);
        }
      }
    }
    co_return M{M::PeerList{peer_list_for(ctx, remote)}};
  }

  if (std::holds_alternative<M::GetPeers>(message.value)) co_return M{M::PeerList{peer_list_for(ctx, remote)}};

  if (auto* pl = std::get_if<M::PeerList>(&message.value)) {
    // A list of 201 or more costs 20 points but is still read: the loop below looks at the first
    // 50 entries. Skipped LAN entries use up places among those 50.
    if (pl->peers.size() >= 201) penalize_connection(ctx, remote, 20, "liste de pairs abusive");
    // Loopback and private addresses only mean something to peers on the same network.
    bool from_lan = is_lan_address(remote);
    std::lock_guard lock(ctx.peer_book->mutex);
    for (std::size_t i = 0; i < pl->peers.size() && i < 50; ++i) {
      if (!from_lan && is_lan_address(trim_white_space(pl->peers[i]))) continue;
      add_known_peer(ctx.peer_book->book, pl->peers[i], "pex");
    }
    co_return std::nullopt;
  }

  if (auto* nt = std::get_if<M::NewTx>(&message.value)) {
    std::string tx_id = nt->tx.tx_id;
    if (auto ok = chain->verify_mempool_tx_signature(nt->tx); !ok) {
      fmt::print("Node {}: tx {} rejetee ({}) de {}\n", port, cut_id(tx_id), ok.error(), remote);
      flush();
      penalize_connection(ctx, remote, 25, "transaction non signee ou invalide");
      co_return M{M::TxAck{tx_id, false, 0}};
    }
    MempoolTx tx = nt->tx;
    auto job1 = [chain, tx] { return chain->submit_to_mempool(tx); };
    auto submitted = co_await run_on_blocking_pool(std::move(job1), failure);
    if (!submitted) fmt::print("Node {}: mempool store task failed: {}\n", port, failure);
    MempoolSubmit outcome = submitted.value_or(MempoolSubmit::refused);
    auto job2 = [chain] { return chain->count_recent_pool_entries(); };
    auto counted = co_await run_on_blocking_pool(std::move(job2), failure);
    if (!counted) fmt::print("Node {}: mempool size task failed: {}\n", port, failure);
    std::uint64_t count = counted.value_or(0);
    bool stored = outcome == MempoolSubmit::stored;
    fmt::print("Node {}: tx {} {} (mempool {})\n", port, cut_id(tx_id), stored ? "stored" : "already known", count);
    flush();
    if (stored && peer_tasks().mesh_publish_tx) peer_tasks().mesh_publish_tx(tx, "tcp");
    // Only the relayed copy's count goes up. At TX_RELAY_LIMIT - 1 it leaves with TX_RELAY_LIMIT,
    // and a receiver with the same limit stores it without passing it on by this path. The relay
    // is detached, so the acknowledgement does not wait for it.
    if (stored && tx.relay_count < TX_RELAY_LIMIT) {
      MempoolTx copy = tx;
      copy.relay_count = std::min<std::uint32_t>(copy.relay_count + 1, TX_RELAY_LIMIT);
      asio::co_spawn(ex, relay_tx_to_peers(M{M::NewTx{std::move(copy)}}, relay_targets(ctx, remote)), asio::detached);
    }
    // A refused transaction must not look accepted to its sender.
    co_return M{M::TxAck{tx_id, outcome != MempoolSubmit::refused, count}};
  }

  if (auto* nc = std::get_if<M::NewConfTx>(&message.value)) {
    std::string id = conf_txid(nc->tx);
    ConfTx tx = nc->tx;
    auto job3 = [chain, tx] { return chain->confpool_admit(tx); };
    auto admitted = co_await run_on_blocking_pool(std::move(job3), failure);
    ConfAdmit outcome = admitted.value_or(ConfAdmit{ConfAdmit::refused, failure});
    auto job4 = [chain] { return chain->confpool_count(); };
    auto counted = co_await run_on_blocking_pool(std::move(job4), failure);
    std::uint64_t count = counted.value_or(0);
    switch (outcome.kind) {
      case ConfAdmit::admitted:
        fmt::print("Node {}: conf tx {} stockee (pool {})\n", port, cut_id(id), count);
        flush();
        if (peer_tasks().mesh_publish_conf_tx) peer_tasks().mesh_publish_conf_tx(tx, "tcp");
        asio::co_spawn(ex, relay_conf_tx_to_peers(M{M::NewConfTx{tx}}, relay_targets(ctx, remote)), asio::detached);
        co_return M{M::TxAck{id, true, count}};
      // A known transaction is acknowledged as accepted but not relayed again, which ends its
      // round through the network.
      case ConfAdmit::already_pooled:
        co_return M{M::TxAck{id, true, count}};
      case ConfAdmit::refused:
        fmt::print("Node {}: conf tx {} rejetee ({}) de {}\n", port, cut_id(id), outcome.error, remote);
        flush();
        // A full pool or our own disk failing is our state, not the sender's fault.
        if (!outcome.ours) penalize_connection(ctx, remote, 25, "transaction confidentielle invalide");
        co_return M{M::TxAck{id, false, count}};
    }
  }

  if (auto* gm = std::get_if<M::GetMempool>(&message.value)) {
    // A limit of 0 becomes 1 and 50000 becomes 10000; the frame limit may cut the answer further.
    std::uint64_t limit = gm->limit == 0 ? 1 : std::min<std::uint64_t>(gm->limit, 10'000);
    auto job5 = [chain, limit] { return chain->mempool_with_lock(limit); };
    auto txs = co_await run_on_blocking_pool(std::move(job5), failure);
    if (!txs) {
      fmt::print("Node {}: mempool snapshot task failed: {}\n", port, failure);
      flush();
    }
    M answer{M::MempoolSnapshot{txs.value_or(std::vector<MempoolTx>{})}};
    fit_answer_to_frame(answer);
    co_return answer;
  }

  if (auto* nb = std::get_if<M::NewBlock>(&message.value)) {
    note_peer_height(ctx, nb->block_index);
    fmt::print("Node {}: block {} received {}...\n", port, nb->block_index, first_bytes(nb->hash, 8));
    flush();
    co_return std::nullopt;
  }

  if (auto* nbf = std::get_if<M::NewBlockFull>(&message.value)) {
    const MinedBlock& block = nbf->block;
    // From index 54 on, one bad signature rejects the block before any import; lower blocks go to
    // the import without this check.
    if (block.index >= 54) {
      for (const auto& tx : block.transactions) {
        if (!verify_tx_signature(tx)) {
          fmt::print("Node {}: bloc #{} rejete (TX {} invalide) de {}\n", port, block.index, cut_id(tx.tx_id), remote);
          flush();
          penalize_connection(ctx, remote, 40, "bloc avec transaction invalide");
          co_return std::nullopt;
        }
      }
    }
    // Must be read before the import, after which has_block could no longer tell a new block from
    // an old one and the relay below would not happen.
    bool known = chain->has_block(block.hash);
    auto import_job = [chain, block] { return chain->import_segment(std::vector<MinedBlock>{block}); };
    auto integrated = co_await run_on_blocking_pool(std::move(import_job), failure);
    if (!integrated) {
      fmt::print("Node {}: block merge task failed: {}\n", port, failure);
      flush();
    } else if (*integrated > 0) {
      auto tip = chain->tip_index();
      note_peer_height(ctx, tip);
      fmt::print("Node {}: full block integrated (tip #{})\n", port, tip);
      note_block_server(remote);
      flush();
      if (!known) {
        std::vector<std::string> live;
        {
          // Copied so that the lock ends before the sends start. The block goes to the whole live
          // list, not to the sample used for transactions.
          std::lock_guard lock(ctx.live_peers->mutex);
          live = ctx.live_peers->value;
        }
        std::optional<std::string> announced;
        {
          std::lock_guard lock(ctx.inbound_announced->mutex);
          auto it = ctx.inbound_announced->value.find(remote);
          if (it != ctx.inbound_announced->value.end()) announced = it->second;
        }
        for (auto& addr : live) {
          if (addr == remote || addr == announced) continue;
          asio::co_spawn(ex, relay_block_to_peers(M{M::NewBlockFull{block}}, addr), asio::detached);
        }
      }
      co_return std::nullopt;
    }
    // Reached when nothing was integrated. With our tip at 100, an unknown block 105 suggests that
    // blocks are missing in between, so a catch-up is asked for; a block at or below the tip
    // starts none.
    if (!known && block.index > chain->tip_index()) trigger_catch_up(ctx);
    co_return std::nullopt;
  }

  if (std::holds_alternative<M::GetStatus>(message.value)) {
    // The pool count reads the pool file: file work, on the blocking pool like the other steps.
    auto count_job = [chain] { return chain->count_recent_pool_entries(); };
    auto counted = co_await run_on_blocking_pool(std::move(count_job), failure);
    // A failed count is the handler's failure, as when it ran here.
    if (!counted) throw std::runtime_error(failure);
    co_return M{M::Status{port, live_peer_count(ctx), *counted, network_height(ctx)}};
  }

  if (std::holds_alternative<M::GetChainTip>(message.value)) {
    auto [index, hash] = chain->tip();
    auto job6 = [chain] { return chain->cumulative_work(); };
    auto work = co_await run_on_blocking_pool(std::move(job6), failure);
    // If the work cannot be computed, the tip is still sent, with an empty text for the work.
    co_return M{M::ChainTip{index, hash, work ? u128_text(*work) : std::string()}};
  }

  if (auto* gb = std::get_if<M::GetBlocksSince>(&message.value)) {
    const std::size_t overhead = body_size(M{M::Blocks{}});
    // The inner min keeps the unsigned subtraction from wrapping: an overhead above
    // MAX_FRAME_BYTES leaves a budget of 0. The smaller of that room and the caller's budget
    // applies, and fit_answer_to_frame then measures the real text.
    const std::size_t budget = std::min(blocks_budget, MAX_FRAME_BYTES - std::min<std::size_t>(overhead, MAX_FRAME_BYTES));
    M answer{M::Blocks{chain->blocks_since_within(gb->from_index, gb->limit, budget)}};
    fit_answer_to_frame(answer);
    co_return answer;
  }

  if (auto* bl = std::get_if<M::Blocks>(&message.value)) {
    if (debug_enabled()) fmt::print("DEBUG Blocks recus: {} blocs\n", bl->blocks.size());
    auto blocks = std::move(bl->blocks);
    auto job7 = [chain, blocks] { return chain->import_segment(blocks); };
    auto integrated = co_await run_on_blocking_pool(std::move(job7), failure);
    if (!integrated) {
      fmt::print("Node {}: batch merge task failed: {}\n", port, failure);
    } else if (*integrated > 0) {
      auto tip = chain->tip_index();
      note_peer_height(ctx, tip);
      fmt::print("Node {}: batch sync integrated (tip #{})\n", port, tip);
      note_block_server(remote);
    }
    flush();
    co_return std::nullopt;
  }

  if (std::holds_alternative<M::Ping>(message.value)) co_return M{M::Pong{}};

  if (std::holds_alternative<M::GetChainSummary>(message.value)) {
    // The pool count reads the pool file: with the summary, on the blocking pool.
    auto job8 = [chain] { return chain->build_chain_summary(chain->count_recent_pool_entries()); };
    auto summary = co_await run_on_blocking_pool(std::move(job8), failure);
    // A failed job sends a default summary here, where GetStatus throws.
    co_return M{M::ChainSummary{summary.value_or(ChainSummary{})}};
  }

  if (auto* gt = std::get_if<M::GetTx>(&message.value)) {
    std::string id = gt->tx_id;
    auto job9 = [chain, id] { return chain->answer_tx_lookup(id); };
    auto lookup = co_await run_on_blocking_pool(std::move(job9), failure);
    // Two optionals are folded into one: a failed job and a transaction that was not found both
    // give an empty TxInfo.
    co_return M{M::TxInfo{lookup ? *lookup : std::nullopt}};
  }

  co_return std::nullopt;  // answers and acknowledgements need no answer
}

}  // namespace corvane
