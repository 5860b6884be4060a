/*
 * Takes each received frame to its end as an accepted, duplicate or rejected item. A frame passes
 * the recent-digest test, the receive limit, decoding and the seen test on its message key in that
 * order, so cheap refusals come before signature checks and pool or chain work. An accepted
 * transaction or block has its key recorded as seen and goes out again through the other
 * transports. The mutexes on the shared tables are held here in short scopes that end before a
 * co_await. spawn_mesh_workers starts the loop that feeds the events in.
 */
#include "node/mesh/receive.hpp"

#include <fmt/core.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdio>

#include "node/mesh/beacon_intake.hpp"
#include "node/mesh/dispatcher.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/privacy/txid.hpp"

namespace corvane {

namespace asio = boost::asio;

namespace {

// Re-publishes an accepted item through every transport but the one it came by.
void republish(MeshState& state, const std::string& key, MeshPayload payload, const std::string& via) {
  {
    // The key is recorded before the item is queued, so a copy that a neighbour sends straight
    // back already meets the seen test.
    std::lock_guard lock(state.seen_mutex);
    seen_insert(state.seen, key);
  }
  mesh_enqueue(state, std::make_shared<const MeshPayload>(std::move(payload)), {via});
}

// A transaction that was not taken: a duplicate when another path has meanwhile recorded it.
void not_accepted_tx(MeshState& state, const std::string& key) {
  if (seen_contains(state, key))
    state.counters.duplicates.fetch_add(1);
  else
    state.counters.rejected.fetch_add(1);
}

}  // namespace

bool take_receive_token(MeshState& state, const std::string& source, MeshClock::time_point now) {
  // With 50 tokens a second and a burst of 200, a new source can pass 200 events at once, then
  // about one every 20 ms. The lock covers lookup, insertion and take, because take_token changes
  // the bucket in place.
  std::lock_guard lock(state.receive_buckets_mutex);
  auto it = state.receive_buckets.find(source);
  if (it == state.receive_buckets.end())
    it = state.receive_buckets.emplace(source, full_bucket(RECEIVE_RATE, RECEIVE_BURST, now)).first;
  return take_token(it->second, now);
}

namespace {
void remember(MeshState& state, const std::string& digest) {
  std::lock_guard lock(state.reassembly_mutex);
  remember_frame(state.recent_frames, digest, MeshClock::now());
}
}  // namespace

asio::awaitable<void> mesh_receive_loop(std::shared_ptr<MeshState> state, MeshEvent event) {
  MeshCounters& counters = state->counters;
  // A frame handled a moment ago costs no token: a replay flood spends nothing of the allowance.
  const std::string digest = frame_digest(event.frame);
  {
    std::lock_guard lock(state->reassembly_mutex);
    if (recent_frame(state->recent_frames, digest, MeshClock::now())) {
      counters.duplicates.fetch_add(1);
      co_return;
    }
  }
  // An event without a source is charged to its transport's own bucket; one from source r1 over
  // transport x is charged to "x r1".
  const std::string bucket = event.source.empty() ? event.via : event.via + " " + event.source;
  if (!take_receive_token(*state, bucket, MeshClock::now())) {
    counters.limited.fetch_add(1);
    co_return;
  }
  counters.received.fetch_add(1);
  FrameOutcome outcome;
  {
    // Fragments of one item come in separate events, so the reassembly state outlives this call
    // and needs the lock.
    std::lock_guard lock(state->reassembly_mutex);
    outcome = decode_frame(state->reassembly, event.frame);
  }
  if (std::holds_alternative<std::string>(outcome)) {
    // A frame that does not decode is not remembered, so a repeat of it takes a token again.
    counters.rejected.fetch_add(1);
    co_return;
  }
  if (std::holds_alternative<FramePending>(outcome)) {
    remember(*state, digest);
    co_return;
  }
  MeshPayload payload = std::move(std::get<MeshPayload>(outcome));
  const std::string key = mesh_message_key(payload);
  if (seen_contains(*state, key)) {
    // The item is known although this frame was not; remembering the digest drops the next repeat
    // before it costs a token.
    remember(*state, digest);
    counters.duplicates.fetch_add(1);
    co_return;
  }
  // Refused items are not remembered: a copy that comes later may find its parent or room.
  struct RememberIfAccepted {
    MeshState& state;
    const std::string& digest;
    const std::string& key;
    // Runs at every co_return below and on an exception. The object is declared after digest and
    // key, so both still exist when it reads them.
    ~RememberIfAccepted() {
      if (seen_contains(state, key)) remember(state, digest);
    }
  } remember_if_accepted{*state, digest, key};
  const NodeContext& ctx = state->context;
  const auto& chain = ctx.chain;
  const std::string& via = event.via;
  std::string failure;

  if (auto* tx = std::get_if<MempoolTx>(&payload.value)) {
    std::string id(key_prefix(tx->tx_id));
    // Checked before a job is made, so a bad signature never takes a place on the blocking pool.
    if (auto signed_ok = chain->verify_mempool_tx_signature(*tx); !signed_ok) {
      mesh_say(fmt::format("[mesh] TX {} refusee ({}) via {}", id, signed_ok.error(), via));
      not_accepted_tx(*state, key);
      co_return;
    }
    // The job holds its own chain pointer and its own copy, so it does not depend on the payload,
    // which republish still needs.
    auto job = [chain, copy = *tx] { return chain->submit_to_mempool(copy); };
    auto submitted = co_await run_on_blocking_pool(std::move(job), failure);
    // An empty result counts as not stored. already_known ends here too, so a transaction the pool
    // already had is not passed on again.
    if (!submitted || *submitted != MempoolSubmit::stored) {
      not_accepted_tx(*state, key);
      co_return;
    }
    mesh_say(fmt::format("[mesh] TX {} acceptee via {}", id, via));
    counters.tx_accepted.fetch_add(1);
    republish(*state, key, std::move(payload), via);
    co_return;
  }

  if (auto* conf = std::get_if<ConfTx>(&payload.value)) {
    std::string id(key_prefix(conf_txid(*conf)));
    auto job = [chain, copy = *conf] { return chain->confpool_admit(copy); };
    auto admitted = co_await run_on_blocking_pool(std::move(job), failure);
    // A job without a result becomes a refusal that carries the text in failure, so the code below
    // handles both alike.
    ConfAdmit result = admitted.value_or(ConfAdmit{ConfAdmit::refused, failure});
    if (result.kind == ConfAdmit::admitted) {
      mesh_say(fmt::format("[mesh] TX confidentielle {} acceptee via {}", id, via));
      counters.tx_accepted.fetch_add(1);
      republish(*state, key, std::move(payload), via);
      co_return;
    }
    if (result.kind == ConfAdmit::refused)
      mesh_say(fmt::format("[mesh] TX confidentielle {} refusee ({}) via {}", id, result.error, via));
    not_accepted_tx(*state, key);
    co_return;
  }

  if (auto* block = std::get_if<MinedBlock>(&payload.value)) {
    if (chain->has_block(block->hash)) {
      counters.duplicates.fetch_add(1);
      co_return;
    }
    auto job = [chain, copy = *block] { return chain->import_segment({copy}); };
    auto imported = co_await run_on_blocking_pool(std::move(job), failure);
    // Zero means the chain added nothing. With the tip at 100, a block 105 whose parent 104 is
    // absent ends here and starts a catch-up; a refused block whose parent is present is only
    // counted.
    if (!imported || *imported == 0) {
      counters.rejected.fetch_add(1);
      // A block above a parent this node lacks: the chain is behind, the known peers have the rest.
      if (!chain->has_block(block->previous_hash)) trigger_catch_up(ctx);
      co_return;
    }
    mesh_say(fmt::format("[mesh] bloc #{} accepte via {}", block->index, via));
    counters.blocks_accepted.fetch_add(1);
    note_peer_height(ctx, chain->tip_index());
    republish(*state, key, std::move(payload), via);
    co_return;
  }

  // A tip is recorded as seen whatever its fate, and never passed on.
  const auto& beacon = std::get<TipBeacon>(payload.value);
  if (ingest_beacon(ctx, beacon, via)) counters.beacons.fetch_add(1);
  // Declared after remember_if_accepted, this lock is released before that destructor makes its
  // own seen test.
  std::lock_guard lock(state->seen_mutex);
  seen_insert(state->seen, key);
}

asio::awaitable<void> mesh_event_loop(std::shared_ptr<EventChannel> events, std::shared_ptr<MeshState> state) {
  for (;;) {
    MeshEvent event = co_await events->receive();
    bool panicked = false;
    // Without the catch an exception would end this loop, and asio::detached would discard it
    // silently, leaving later events unread.
    try {
      co_await mesh_receive_loop(state, std::move(event));
    } catch (...) {
      panicked = true;
    }
    if (panicked) {
      state->counters.rejected.fetch_add(1);
      mesh_say("[mesh] panique pendant le traitement d'un evenement : ignore, boucle maintenue");
    }
  }
}

void spawn_mesh_workers(const std::shared_ptr<MeshState>& state) {
  std::shared_ptr<EventChannel> receiver;
  {
    std::lock_guard lock(state->receiver_mutex);
    // The move leaves state->receiver null, so a later call starts no second reader on the same
    // channel.
    receiver = std::move(state->receiver);
  }
  if (receiver) asio::co_spawn(state->executor, mesh_event_loop(std::move(receiver), state), asio::detached);
  asio::co_spawn(state->executor, mesh_dispatch_loop(state), asio::detached);
}

}  // namespace corvane
