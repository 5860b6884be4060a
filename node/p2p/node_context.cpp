/*
 * Builds the tables that copies of a node context share, and carries out the locked operations on
 * them. The context holds them by shared pointer, so a change made through one copy is seen
 * through the others, and each operation locks the mutex of the table it touches. The peer-to-peer
 * state sits on top: it records the seeds, is registered once for the process, and is then handed
 * to the peer-manager hook. Hooks therefore have to be set before start_server_peer_manager runs.
 */
#include "node/p2p/node_context.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "node/p2p/peer_addr.hpp"
#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "platform/random.hpp"

namespace corvane {

namespace {

PeerTasks& tasks_slot() {
  static PeerTasks tasks;
  return tasks;
}

struct LoadedStateSlot {
  std::once_flag once;
  std::optional<P2pState> state;
};
LoadedStateSlot& state_slot() {
  static LoadedStateSlot slot;
  return slot;
}

}  // namespace

void set_peer_tasks(PeerTasks tasks) { tasks_slot() = std::move(tasks); }
const PeerTasks& peer_tasks() { return tasks_slot(); }

std::atomic<std::uint32_t>& hello_sync_inflight() {
  static std::atomic<std::uint32_t> counter{0};
  return counter;
}
std::atomic<std::uint64_t>& last_catch_up_secs() {
  static std::atomic<std::uint64_t> secs{0};
  return secs;
}

NodeContext build_node_context(std::uint16_t port, std::shared_ptr<NodeChain> chain,
                               std::shared_ptr<SharedPeerBook> book) {
  NodeContext ctx;
  std::uint8_t id[8];
  platform::random_bytes(std::span<std::uint8_t>(id, sizeof id));
  // Each byte gives two digits, high half first: 0x3c appends '3' and then 'c', so the eight bytes
  // make sixteen characters.
  static constexpr char hex[] = "0123456789abcdef";
  for (auto b : id) {
    ctx.node_id += hex[b >> 4];
    ctx.node_id += hex[b & 15];
  }
  ctx.listen_port = port;
  ctx.live_peers = std::make_shared<Guarded<std::vector<std::string>>>();
  ctx.inbound_announced = std::make_shared<Guarded<std::map<std::string, std::string>>>();
  ctx.best_peer_height = std::make_shared<Guarded<std::uint32_t>>();
  // Starts level with our own tip until a peer claims more; chain is still readable here because
  // it is moved from only below.
  ctx.best_peer_height->value = chain ? chain->tip_index() : 0;
  ctx.best_peer_height_at = std::make_shared<std::atomic<std::uint64_t>>(unix_now_secs());
  ctx.chain = std::move(chain);
  ctx.public_reachable = std::make_shared<std::atomic<bool>>(false);
  ctx.peer_book = std::move(book);
  ctx.recent_inbound = std::make_shared<Guarded<std::map<std::string, std::uint64_t>>>();
  ctx.inbound_connections = std::make_shared<std::atomic<std::size_t>>(0);
  return ctx;
}

NodeContext init_node_context(std::uint16_t port, std::shared_ptr<NodeChain> chain) {
  auto book = std::make_shared<SharedPeerBook>();
  book->book = load_peer_book(peers_file_path());
  return build_node_context(port, std::move(chain), std::move(book));
}

NodeContext clone_node_context(const NodeContext& ctx) { return ctx; }

P2pState init_p2p_state(const NodeContext& ctx, std::vector<std::string> seeds, std::string bind) {
  P2pState st;
  st.context = ctx;
  st.status = std::make_shared<Guarded<NodeStatus>>();
  NodeStatus& s = st.status->value;
  s.enabled = true;
  s.listen_port = ctx.listen_port;
  s.bind = std::move(bind);
  s.mode = "detecting";
  s.local_height = ctx.chain ? ctx.chain->tip_index() : 0;
  s.pid = static_cast<std::uint32_t>(::getpid());
  {
    std::lock_guard lock(ctx.peer_book->mutex);
    PeerBook& book = ctx.peer_book->book;
    for (const auto& seed : seeds) add_known_peer(book, seed, "seed");
    for (const char* host : {"127.0.0.1", "localhost"}) {
      mark_self_addr(book, std::string(host) + ":" + std::to_string(ctx.listen_port));
    }
  }
  st.seeds = std::move(seeds);
  st.outbound = std::make_shared<Guarded<std::map<std::string, std::uint32_t>>>();
  return st;
}

P2pState start_server_peer_manager(const NodeContext& ctx, bool is_public) {
  ctx.public_reachable->store(is_public);
  P2pState st = init_p2p_state(ctx, seed_peers(), "0.0.0.0");
  {
    std::lock_guard lock(st.status->mutex);
    st.status->value.mode = is_public ? "public-direct" : "outbound-only";
    st.status->value.nat_detail = "mode serveur";
  }
  // Registered before the hook runs, so that whatever the peer manager starts can already find the
  // state.
  register_p2p_state(st);
  if (peer_tasks().run_peer_manager) peer_tasks().run_peer_manager(st);
  return st;
}

void register_p2p_state(const P2pState& state) {
  auto& slot = state_slot();
  std::call_once(slot.once, [&] { slot.state = state; });
}

const P2pState* registered_p2p_state() {
  auto& slot = state_slot();
  return slot.state ? &*slot.state : nullptr;
}

std::optional<NodeStatus> node_status_snapshot() {
  const P2pState* st = registered_p2p_state();
  if (!st) return std::nullopt;
  std::lock_guard lock(st->status->mutex);
  return st->status->value;
}

// Outbound peers come first, then live ones not yet listed: outbound A and B with live B and C
// give A, B, C. Only when both are empty does it fall back to the configured seeds, or to the
// loopback defaults when none were given. The outbound lock is released before live_peer_sample
// takes its own.
std::vector<std::string> seed_targets() {
  if (const P2pState* st = registered_p2p_state()) {
    std::vector<std::string> out;
    {
      std::lock_guard lock(st->outbound->mutex);
      for (const auto& [addr, h] : st->outbound->value) out.push_back(addr);
    }
    for (auto& addr : live_peer_sample(st->context)) {
      if (std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(std::move(addr));
    }
    if (!out.empty()) return out;
  }
  if (node_settings()->seeds_given) return seed_peers();
  return {"127.0.0.1:8001", "127.0.0.1:8002", "127.0.0.1:8003"};
}

std::vector<std::string> live_peer_sample(const NodeContext& ctx) {
  std::lock_guard lock(ctx.live_peers->mutex);
  auto& v = ctx.live_peers->value;
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), LIVE_SAMPLE))};
}

void add_live_peer(const NodeContext& ctx, const std::string& addr) {
  std::size_t cap = node_settings()->max_peers;
  std::lock_guard lock(ctx.live_peers->mutex);
  auto& v = ctx.live_peers->value;
  // Size and duplicate are tested under the same lock as the push; a full list drops the newcomer
  // silently.
  if (v.size() >= cap || std::find(v.begin(), v.end(), addr) != v.end()) return;
  v.push_back(addr);
}

std::size_t live_peer_count(const NodeContext& ctx) {
  std::lock_guard lock(ctx.live_peers->mutex);
  return ctx.live_peers->value.size();
}

void forget_outbound_peer(const P2pState& state, const std::string& addr) {
  {
    std::lock_guard lock(state.outbound->mutex);
    state.outbound->value.erase(addr);
  }
  std::lock_guard lock(state.context.live_peers->mutex);
  std::erase(state.context.live_peers->value, addr);
}

std::vector<std::pair<std::string, std::uint32_t>> list_outbound_peers(const P2pState& state) {
  std::lock_guard lock(state.outbound->mutex);
  return {state.outbound->value.begin(), state.outbound->value.end()};  // the map is ordered by address
}

std::vector<std::string> peer_list_for(const NodeContext& ctx, std::string_view requester) {
  // LAN addresses are passed on only to a requester that is itself on a LAN.
  bool private_requester = is_lan_address(requester);
  std::vector<const PeerRecord*> picked;
  std::vector<std::string> out;
  {
    std::lock_guard lock(ctx.peer_book->mutex);
    auto now = unix_now_secs();
    for (const auto& [key, r] : ctx.peer_book->book.records) {
      // A record must have been seen, have at most two failures and no running ban; a ban until
      // second 500 is over at 500.
      if (r.last_seen == 0 || r.failures > 2 || now < r.banned_until) continue;
      if (!private_requester && is_lan_address(key)) continue;
      picked.push_back(&r);
    }
    std::stable_sort(picked.begin(), picked.end(),
                     [](const PeerRecord* a, const PeerRecord* b) { return a->last_seen > b->last_seen; });
    // The addresses are copied out while the book is still locked, since picked points into it; 50
    // at the most.
    for (std::size_t i = 0; i < picked.size() && i < 50; ++i) out.push_back(picked[i]->addr);
  }
  if (!out.empty()) return out;
  for (auto& addr : live_peer_sample(ctx)) {
    if (private_requester || !is_lan_address(addr)) out.push_back(std::move(addr));
  }
  return out;
}

// Charges the remote IP and, if the connection announced a listening address, that peer as well. A
// remote that does not parse is ignored. The book is locked before the announcement table, and
// code needing both must keep that order.
void penalize_connection(const NodeContext& ctx, std::string_view remote, std::uint32_t points,
                         std::string_view reason) {
  auto sa = parse_socket_addr(remote);
  if (!sa) return;
  std::lock_guard book_lock(ctx.peer_book->mutex);
  PeerBook& book = ctx.peer_book->book;
  penalize_ip(book, sa->ip_text(), points, reason);
  std::lock_guard map_lock(ctx.inbound_announced->mutex);
  auto it = ctx.inbound_announced->value.find(std::string(remote));
  if (it != ctx.inbound_announced->value.end()) penalize_peer(book, it->second, points, reason);
}

void record_inbound_conn(const NodeContext& ctx, const std::string& remote, const std::string& announced) {
  std::lock_guard lock(ctx.inbound_announced->mutex);
  ctx.inbound_announced->value[remote] = announced;
}

void forget_inbound_conn(const NodeContext& ctx, const std::string& remote) {
  std::lock_guard lock(ctx.inbound_announced->mutex);
  ctx.inbound_announced->value.erase(remote);
}

std::size_t recent_inbound_count(const NodeContext& ctx) {
  auto now = unix_now_secs();
  std::lock_guard lock(ctx.recent_inbound->mutex);
  auto& m = ctx.recent_inbound->value;
  // Counting also prunes: at second 1000 entries below 880 go and 880 itself stays. The test on
  // now keeps the unsigned subtraction from wrapping.
  if (now >= 120) std::erase_if(m, [&](const auto& kv) { return kv.second < now - 120; });
  return m.size();
}

std::uint32_t network_height(const NodeContext& ctx) {
  // Read before the height lock is taken, so that the chain's own locks are not acquired inside
  // it.
  const std::uint32_t tip = ctx.chain ? ctx.chain->tip_index() : 0u;
  std::uint32_t best;
  {
    std::lock_guard lock(ctx.best_peer_height->mutex);
    // A height claimed once (by an announcement or a tip) and never delivered must not stay.
    if (ctx.best_peer_height_at && ctx.best_peer_height->value > tip) {
      const std::uint64_t at = ctx.best_peer_height_at->load();
      const std::uint64_t now = unix_now_secs();
      // With a tip of 100 and a claim of 500, the claim still stands after 600 seconds and falls
      // back to 100 after 601. Testing now > at first avoids a wrapped difference when the clock
      // has stepped back.
      if (now > at && now - at > PEER_HEIGHT_TTL_SECS) ctx.best_peer_height->value = tip;
    }
    best = ctx.best_peer_height->value;
  }
  return std::max(best, tip);
}

void note_peer_height(const NodeContext& ctx, std::uint32_t height) {
  std::lock_guard lock(ctx.best_peer_height->mutex);
  // An equal claim counts as a repeat and renews the time: a stored 500 is kept alive by another
  // 500, while 499 changes nothing.
  if (ctx.best_peer_height->value <= height) {
    ctx.best_peer_height->value = height;
    if (ctx.best_peer_height_at) ctx.best_peer_height_at->store(unix_now_secs());
  }
}

}  // namespace corvane
