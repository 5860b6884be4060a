/*
 * Brings the mesh's transports up, then keeps telling other nodes where this node's chain stands.
 * start_mesh tries Nostr once, leaves a failed subscription to retry_nostr, runs the DHT step and
 * then loops over beacon_cycle. Each cycle builds a beacon from the chain and the environment and
 * hands it, with new blocks when enabled, to mesh_publish, which only queues them. The SeenTip
 * held by that loop carries the last tip from one cycle to the next.
 */
#include "node/mesh/manager.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "node/common/unicode_text.hpp"
#include "node/mesh/dht.hpp"
#include "node/mesh/mesh_keys.hpp"
#include "node/mesh/nostr_transport.hpp"
#include "node/p2p/peer_addr.hpp"
#include "node/p2p/peer_book.hpp"

namespace corvane {

namespace asio = boost::asio;

// The clamp applies to parsed values too: 0 gives 5 and 10000 gives 3600, so the loop in
// start_mesh can neither spin nor fall silent for hours. Text that does not parse leaves the 120
// in place.
std::uint64_t beacon_interval_from(const EnvLookup& env) {
  std::uint64_t secs = 120;
  if (auto value = env("ZEPHYRIUM_BEACON_SECS"))
    if (auto n = parse_plus_digits(*value, UINT64_MAX)) secs = *n;
  return std::clamp<std::uint64_t>(secs, 5, 3600);
}

std::uint64_t beacon_interval() { return beacon_interval_from(process_env()); }

// Candidates are gathered first and filtered afterwards, so every source goes through the same
// normalisation, LAN check and duplicate check. The address list may end up empty, and
// beacon_cycle then publishes the beacon only when forced.
TipBeacon build_local_beacon_from(MeshState& state, bool server_mode, const EnvLookup& env, std::uint64_t now) {
  const NodeContext& ctx = state.context;
  TipBeacon beacon;
  beacon.height = ctx.chain->tip_index();
  beacon.hash = ctx.chain->tip().second;
  beacon.net = mesh_network_id();
  const bool announce_local = env_bool_or(env, "ZEPHYRIUM_MESH_ANNOUNCE_LOCAL", false);
  std::vector<std::string> candidates;
  // A node that is neither a server nor known to be reachable offers no external address, even a
  // configured one. The pointer is tested first because it may be null.
  if (server_mode || (ctx.public_reachable && ctx.public_reachable->load())) {
    if (auto external = env("ZEPHYRIUM_EXTERNAL_ADDR")) candidates.emplace_back(trim_white_space(*external));
    if (auto status = node_status_snapshot(); status && env_bool_or(env, "ZEPHYRIUM_DHT_ANNOUNCE", false))
      if (status->external_addr) candidates.push_back(*status->external_addr);
  }
  if (announce_local) candidates.push_back(fmt::format("127.0.0.1:{}", ctx.listen_port));
  for (const auto& candidate : candidates) {
    auto addr = normalize_peer_addr(candidate);
    if (!addr) continue;
    if (!announce_local && is_lan_address(*addr)) continue;
    // Compared after normalisation, so two spellings that normalise to the same address are
    // announced once.
    if (std::find(beacon.addrs.begin(), beacon.addrs.end(), *addr) != beacon.addrs.end()) continue;
    beacon.addrs.push_back(std::move(*addr));
  }
  beacon.node_id = ctx.node_id;
  beacon.ts = now;
  return beacon;
}

TipBeacon build_local_beacon(MeshState& state, bool server_mode) {
  return build_local_beacon_from(state, server_mode, process_env(), unix_now_secs());
}

void beacon_cycle(MeshState& state, bool server_mode, SeenTip& last, const EnvLookup& env) {
  {
    // Pieces of items that never completed go by age here too: otherwise only a new item's first
    // piece sweeps them, and after a flood they would stay until one comes.
    std::lock_guard lock(state.reassembly_mutex);
    drop_expired_frames(state.reassembly, std::chrono::steady_clock::now());
  }
  TipBeacon beacon = build_local_beacon_from(state, server_mode, env, unix_now_secs());
  // A chain without a block has no tip to tell: every receiver refuses the hash "0".
  const bool has_tip = beacon.hash != "0";
  if (has_tip && (!beacon.addrs.empty() || env_bool_or(env, "ZEPHYRIUM_MESH_FORCE_BEACON", false)))
    mesh_publish(state, MeshPayload{beacon}, {"tcp"});
  // An unchanged hash ends the cycle here. The hash is compared rather than the height, so a
  // reorganisation to a chain of equal height still counts as a move.
  if (beacon.hash == last.hash) return;
  // An empty last hash means the first cycle: the tip is only recorded, and blocks the node
  // already had at start-up are not sent.
  if (!last.hash.empty() && env_bool_or(env, "ZEPHYRIUM_NOSTR_BLOCKS", false)) {
    // Two blocks within one period would otherwise leave Nostr-only nodes one behind for good.
    const std::uint32_t tip = beacon.height;
    // With last height 10 and tip 12, first is 11 and two blocks go out. With a new tip at 10 or
    // lower, first is the tip itself. Either way first never exceeds the tip, so the unsigned
    // subtraction below cannot wrap.
    std::uint32_t first = last.height < tip ? last.height + 1 : tip;
    // With last height 10 and tip 40, 30 blocks would be due; first becomes 25, leaving 25 to 40,
    // which is 16.
    if (tip - first + 1 > TIP_BLOCKS_PUBLISHED_MAX) first = tip - TIP_BLOCKS_PUBLISHED_MAX + 1;
    const std::uint32_t after = first == 0 ? 0 : first - 1;
    for (auto& block : state.context.chain->blocks_since(after, tip - first + 1)) {
      // Holds the result to the range worked out from the beacon, since the chain may have changed
      // after it was built. A block above the tip is left to the next cycle, which starts from the
      // height stored below.
      if (block.index < first || block.index > tip) continue;
      mesh_publish(state, MeshPayload{std::move(block)}, {"tcp"});
    }
  }
  last = SeenTip{beacon.hash, beacon.height};
}

void start_dht_step(const NodeContext& context, bool server_mode, asio::any_io_executor executor) {
  if (!node_settings()->dht) {
    mesh_say("[mesh] DHT desactivee (ZEPHYRIUM_DHT=0)");
    return;
  }
  start_dht(context, server_mode, std::move(executor));
}

// Relays unreachable at start-up may come later: the start is tried again with the relays'
// back-off (5 s, doubling, at most 5 minutes), a line each time.
asio::awaitable<void> retry_nostr(std::shared_ptr<MeshState> mesh) {
  // The shared pointer taken by value keeps the state alive across the waits. The pauses run 5,
  // 10, 20, 40, 80, 160, then 300 seconds.
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (std::chrono::seconds wait(5);; wait = std::min(wait * 2, std::chrono::seconds(300))) {
    mesh_say(fmt::format("[mesh] Nostr : nouvel essai dans {}s", wait.count()));
    pause.expires_after(wait);
    co_await pause.async_wait(asio::use_awaitable);
    auto started = co_await start_nostr_transport(mesh_event_sender(*mesh), mesh->executor);
    if (started) {
      mesh_say(fmt::format("[mesh] Nostr actif ({} relais)", (*started)->relays_added()));
      register_transport(*mesh, *started);
      co_return;
    }
  }
}

asio::awaitable<void> start_mesh(NodeContext context, std::shared_ptr<MeshState> mesh, bool server_mode) {
  const EnvLookup env = process_env();
  if (env_bool_or(env, "ZEPHYRIUM_NOSTR", true)) {
    // The first try is awaited, so its line comes before the DHT's; only retries run beside.
    auto started = co_await start_nostr_transport(mesh_event_sender(*mesh), mesh->executor);
    if (started) {
      mesh_say(fmt::format("[mesh] Nostr actif ({} relais)", (*started)->relays_added()));
      register_transport(*mesh, *started);
    } else {
      mesh_say(fmt::format("[mesh] Nostr indisponible : {}", started.error()));
      // Only errors starting with this text are retried; after any other, Nostr stays off until
      // the process restarts. The match depends on the transport's wording, so both must change
      // together.
      if (started.error().starts_with("abonnement impossible"))
        asio::co_spawn(mesh->executor, retry_nostr(mesh), asio::detached);
    }
  } else {
    mesh_say("[mesh] Nostr desactive (ZEPHYRIUM_NOSTR=0)");
  }
  start_dht_step(context, server_mode, mesh->executor);
  // One timer serves the first delay and all later pauses; setting a new expiry rearms it. The
  // interval counts from the end of a cycle, not from its start.
  asio::steady_timer pause(co_await asio::this_coro::executor);
  pause.expires_after(FIRST_BEACON_DELAY);
  co_await pause.async_wait(asio::use_awaitable);
  SeenTip last_tip;
  for (;;) {
    beacon_cycle(*mesh, server_mode, last_tip, env);
    pause.expires_after(std::chrono::seconds(beacon_interval_from(env)));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace corvane
