/*
 * Holds the mesh's shared state and the ways into and out of its outbox. Publishing marks an
 * item's key as seen, then queues it as urgent or general; take_outbox_entry hands entries out
 * again, urgent ones first. Callers without a state of their own reach the process-wide one
 * through running_mesh, which is null until install_mesh_state has run. Seen cache, outbox,
 * buckets and transport list each have their own mutex, and no function here holds two of them at
 * once.
 */
#include "node/mesh/mesh.hpp"

#include <fmt/core.h>

#include <cstdio>

#include "node/common/unicode_text.hpp"

namespace corvane {

std::shared_ptr<MeshState> make_mesh_state(NodeContext context, boost::asio::any_io_executor executor) {
  auto state = std::make_shared<MeshState>();
  state->context = std::move(context);
  state->executor = std::move(executor);
  // Both pointers name the same channel: what transports push through events is what the taker of
  // receiver reads.
  state->receiver = state->events;
  return state;
}

namespace {
std::mutex slot_mutex;
std::shared_ptr<MeshState> slot_owner;  // keeps the state for the life of the process
// Lets running_mesh read without the mutex. The raw pointer stays valid because slot_owner is
// never reset once set.
std::atomic<MeshState*> slot{nullptr};
}  // namespace

bool install_mesh_state(std::shared_ptr<MeshState> state) {
  std::lock_guard lock(slot_mutex);
  if (slot_owner) return false;
  slot_owner = std::move(state);
  slot.store(slot_owner.get());
  return true;
}

MeshState* running_mesh() { return slot.load(); }

bool seen_contains(MeshState& state, const std::string& key) {
  std::lock_guard lock(state.seen_mutex);
  return state.seen.contains(key);
}

bool mesh_publish(MeshState& state, MeshPayload payload, std::vector<std::string> skip) {
  bool fresh;
  {
    std::lock_guard lock(state.seen_mutex);
    // Test and insertion happen under one lock, so of two threads publishing the same item only
    // one goes on to queue it. The key is taken here because the payload is moved away below.
    fresh = seen_insert(state.seen, mesh_message_key(payload));
  }
  if (!fresh) return false;
  return mesh_enqueue(state, std::make_shared<const MeshPayload>(std::move(payload)), std::move(skip));
}

bool mesh_enqueue(MeshState& state, SharedPayload payload, std::vector<std::string> skip) {
  {
    std::lock_guard lock(state.outbox_mutex);
    // Blocks and tips keep a node's view of the chain: they have their own places and go first.
    const bool urgent = is_urgent(*payload);
    auto& queue = urgent ? state.block_queue : state.general_queue;
    // A full queue refuses the new entry and keeps the old ones. The limits are separate, so 1024
    // waiting general items cannot keep a block out.
    if (queue.size() >= (urgent ? BLOCK_OUTBOX_CAPACITY : GENERAL_OUTBOX_CAPACITY)) return false;
    queue.push_back(OutboxEntry{std::move(payload), std::move(skip)});
  }
  // Notified after the lock is released, so a woken taker does not run straight into a held mutex.
  state.outbox_signal.notify();
  return true;
}

std::optional<OutboxEntry> take_outbox_entry(MeshState& state) {
  std::lock_guard lock(state.outbox_mutex);
  // A general entry leaves only when no block or tip is waiting; within each queue the order is
  // first in, first out. An empty outbox gives nullopt.
  for (auto* queue : {&state.block_queue, &state.general_queue}) {
    if (queue->empty()) continue;
    OutboxEntry entry = std::move(queue->front());
    queue->pop_front();
    return entry;
  }
  return std::nullopt;
}

void mesh_publish_tx(const MempoolTx& tx, std::string_view origin) {
  MeshState* state = running_mesh();
  if (!state) return;
  // The origin is skipped so that an item is not sent back over the transport that brought it.
  mesh_publish(*state, MeshPayload{tx}, {std::string(origin), "tcp"});
}

void mesh_publish_conf_tx(const ConfTx& tx, std::string_view origin) {
  MeshState* state = running_mesh();
  if (!state) return;
  mesh_publish(*state, MeshPayload{tx}, {std::string(origin), "tcp"});
}

void register_transport(MeshState& state, std::shared_ptr<MeshTransport> transport) {
  const std::string name = transport->name();
  const auto [rate, burst] = transport->rate_limit();
  {
    std::lock_guard lock(state.send_buckets_mutex);
    // The bucket goes in before the transport is listed, so whoever finds the transport in the
    // list can also find its bucket. Registering a name again replaces its bucket with a full one.
    state.send_buckets.insert_or_assign(name, full_bucket(rate, burst, MeshClock::now()));
  }
  std::unique_lock lock(state.transports_mutex);
  state.transports.push_back(std::move(transport));
}

std::shared_ptr<EventChannel> mesh_event_sender(MeshState& state) { return state.events; }

void mesh_say(const std::string& line) {
  // Lines carry what relays and peers wrote (refusal reasons, closing texts, item ids).
  std::fputs((terminal_safe(line) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string mesh_stats_line_of(MeshState& state) {
  std::string names;
  {
    std::shared_lock lock(state.transports_mutex);
    for (const auto& t : state.transports) names += (names.empty() ? "\"" : ", \"") + t->name() + "\"";
  }
  const MeshCounters& c = state.counters;
  // Each counter is loaded on its own while others may be moving, so the figures are not one
  // consistent snapshot.
  return fmt::format(
      "[mesh] transports [{}] | envoyes {} (erreurs {}) | recus {} | TX acceptees {} | blocs {} | balises {} | "
      "doublons {} | rejetes {} | limites {}",
      names, c.sent.load(), c.send_errors.load(), c.received.load(), c.tx_accepted.load(), c.blocks_accepted.load(),
      c.beacons.load(), c.duplicates.load(), c.rejected.load(), c.limited.load());
}

std::optional<std::string> mesh_stats_line() {
  MeshState* state = running_mesh();
  if (!state) return std::nullopt;
  return mesh_stats_line_of(*state);
}

}  // namespace corvane
