/*
 * Runs a background loop that announces this node on the DHT, looks up others under the same key
 * and adds them to the shared peer book. start_dht spawns run_dht, which creates the DHT node,
 * runs DhtTask::start once and then repeats cycle with a pause after each. The DHT node answers
 * through callbacks on its own threads; answer_of turns single answers into awaitables, while
 * lookup collects a stream of batches behind a mutex. The peer book has its own mutex, held only
 * between awaits.
 */
#include "node/mesh/dht.hpp"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>

#include "node/common/settings.hpp"
#include "node/mesh/mesh.hpp"
#include "node/mesh/mesh_keys.hpp"
#include "node/p2p/peer_book.hpp"

namespace corvane {

namespace asio = boost::asio;

std::string dht_endpoint_text(const DhtEndpoint& e) {
  return fmt::format("{}.{}.{}.{}:{}", e.ip[0], e.ip[1], e.ip[2], e.ip[3], e.port);
}

// Nodes meet only when they hash the very same text, so changing it cuts this node off from those
// that use the old one. SHA-1 writes 20 bytes into id.
DhtId dht_infohash_of(std::string_view network_id) {
  const std::string text = "zephyrium-mesh-v1:" + std::string(network_id);
  DhtId id{};
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), id.data(), &len, EVP_sha1(), nullptr);
  return id;
}

DhtId dht_infohash() { return dht_infohash_of(mesh_network_id()); }

std::string dht_id_hex(const DhtId& id) {
  std::string out;
  for (auto b : id) out += fmt::format("{:02x}", b);
  return out;
}

namespace {

bool in_net(const std::array<std::uint8_t, 4>& ip, std::uint32_t net, int bits) {
  const std::uint32_t v = (std::uint32_t{ip[0]} << 24) | (std::uint32_t{ip[1]} << 16) | (std::uint32_t{ip[2]} << 8) | ip[3];
  // A shift by 32 is undefined for a 32-bit value, so zero bits is a case of its own.
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (v & mask) == net;
}

bool unusable(const DhtEndpoint& e) {
  return e.port == 0 || in_net(e.ip, 0xE0000000, 4) || in_net(e.ip, 0, 32) || in_net(e.ip, 0xFFFFFFFF, 32);
}

bool local_range(const DhtEndpoint& e) {
  return in_net(e.ip, 0x0A000000, 8) || in_net(e.ip, 0x7F000000, 8) || in_net(e.ip, 0xAC100000, 12) ||
         in_net(e.ip, 0xC0A80000, 16) || in_net(e.ip, 0xA9FE0000, 16) || in_net(e.ip, 0x64400000, 10);
}

// A call of the DHT node, given the callback that takes its answer.
template <class T>
using Ask = std::function<void(std::function<void(T)>)>;

// The answer as an awaitable, resumed on the caller's executor. The callers keep each Ask in a
// variable of their own: g++ 12 mishandles lambda temporaries inside co_await expressions.
template <class T>
asio::awaitable<T> answer_of(Ask<T> ask) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [ask = std::move(ask)](auto handler) mutable {
        // std::function needs a copyable target and the handler may be move-only, so it lives
        // behind a shared_ptr. The answer must come exactly once: none leaves the coroutine
        // waiting, and a second would call a handler already used.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        ask([shared](T value) {
          auto ex = asio::get_associated_executor(*shared);
          asio::post(ex, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
        });
      },
      asio::use_awaitable);
}

asio::awaitable<DhtOwnInfo> own_info_of(std::shared_ptr<DhtNode> node) {
  Ask<DhtOwnInfo> ask = [node](std::function<void(DhtOwnInfo)> done) { node->own_info(std::move(done)); };
  co_return co_await answer_of(std::move(ask));
}

// What the node's get-peers stream has delivered so far; the node's threads fill it.
struct PeerStream {
  std::mutex mutex;
  std::deque<std::vector<DhtEndpoint>> batches;
  bool ended = false;
};

constexpr std::chrono::milliseconds STREAM_POLL{50};

}  // namespace

std::vector<std::string> dht_peer_addrs(const std::vector<DhtEndpoint>& found,
                                        const std::optional<DhtEndpoint>& public_addr, std::uint16_t own_port,
                                        bool allow_local) {
  std::vector<std::string> out;
  for (const auto& e : found) {
    if (unusable(e)) continue;
    if (!allow_local) {
      if (local_range(e)) continue;
      // An announcement carries the peer port, so own_port is the listen port and not the DHT's
      // UDP port. Without a known public address this node's own entry stays in.
      if (public_addr && e.ip == public_addr->ip && e.port == own_port) continue;
    }
    std::string text = dht_endpoint_text(e);
    if (std::find(out.begin(), out.end(), text) != out.end()) continue;
    out.push_back(std::move(text));
    if (out.size() >= DHT_ADDRS_TAKEN) break;
  }
  return out;
}

std::uint64_t dht_lookup_secs_of(std::optional<std::string_view> value) {
  std::uint64_t secs = DHT_LOOKUP_SECS_DEFAULT;
  if (value)
    if (auto n = parse_plus_digits(*value, UINT64_MAX)) secs = *n;
  // Clamped after parsing: 5 becomes 10, 9999 becomes 3600, and unreadable text keeps 300.
  return std::clamp<std::uint64_t>(secs, 10, 3600);
}

std::uint64_t dht_lookup_secs() {
  const auto& raw = node_settings()->dht_lookup_secs;
  return dht_lookup_secs_of(raw ? std::optional<std::string_view>(*raw) : std::nullopt);
}

DhtTask::DhtTask(NodeContext context, bool server_mode, std::shared_ptr<DhtNode> node)
    : say(mesh_say), context_(std::move(context)), server_mode_(server_mode), node_(std::move(node)),
      key_(dht_infohash()) {}

asio::awaitable<void> DhtTask::start() {
  auto node = node_;
  DhtOwnInfo info = co_await own_info_of(node);
  const DhtId self = info.node_id;
  Ask<std::vector<DhtEndpoint>> ask = [node, self](std::function<void(std::vector<DhtEndpoint>)> done) {
    node->closest_nodes(self, std::move(done));
  };
  auto closest = co_await answer_of(std::move(ask));
  // Either way the cycles go on: their announcements and lookups are the retry.
  if (closest.empty()) say("[dht] amorcage DHT echoue (UDP bloque ?) ; nouvel essai plus tard");
  info = co_await own_info_of(node);
  say(fmt::format("[dht] actif (udp {}, ip publique vue {}), infohash {}", dht_endpoint_text(info.local),
                  info.public_addr ? "Some(" + dht_endpoint_text(*info.public_addr) + ")" : std::string("None"),
                  dht_id_hex(key_)));
  const auto settings = node_settings();
  // Set here and not in the constructor, so switches assigned before start are overwritten.
  switches = DhtSwitches{settings->dht_force_announce, settings->dht_announce, settings->mesh_announce_local};
  last_announce_.reset();
}

asio::awaitable<bool> DhtTask::announce_if_due() {
  // Read anew each cycle, so a node found reachable later begins to announce then. The pointer may
  // be null, which counts as unreachable.
  const bool reachable = context_.public_reachable && context_.public_reachable->load();
  const bool wanted = switches.force || (switches.announce && (server_mode_ || reachable));
  if (!wanted) co_return false;
  if (last_announce_ && now() - *last_announce_ < DHT_ANNOUNCE_FLOOR) co_return false;
  auto node = node_;
  const DhtId key = key_;
  const std::uint16_t port = context_.listen_port;
  Ask<Result<void>> ask = [node, key, port](std::function<void(Result<void>)> done) {
    node->announce(key, port, std::move(done));
  };
  auto result = co_await answer_of(std::move(ask));
  if (result) {
    say(fmt::format("[dht] annonce publiee (port {})", port));
    // Only success starts the 900 s floor; after a failure the next cycle tries again. With 300 s
    // pauses and no failures, an announcement goes out every third cycle.
    last_announce_ = now();
  } else {
    say("[dht] annonce echouee : " + result.error());
  }
  co_return true;
}

asio::awaitable<std::vector<DhtEndpoint>> DhtTask::lookup() {
  // Owned jointly with both callbacks, because they can still fire after this function has
  // returned at its limit.
  auto stream = std::make_shared<PeerStream>();
  node_->get_peers(
      key_,
      [stream](std::vector<DhtEndpoint> batch) {
        std::lock_guard lock(stream->mutex);
        stream->batches.push_back(std::move(batch));
      },
      [stream] {
        std::lock_guard lock(stream->mutex);
        stream->ended = true;
      });
  const auto deadline = MeshClock::now() + lookup_limit;
  std::vector<DhtEndpoint> collected;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    bool ended = false;
    std::deque<std::vector<DhtEndpoint>> ready;
    {
      std::lock_guard lock(stream->mutex);
      ready.swap(stream->batches);
      // Read under the same lock as the swap: batches delivered before the end flag are then in
      // ready, so returning on ended loses none of them.
      ended = stream->ended;
    }
    // Batches are taken whole, in arrival order, until the collection holds enough.
    for (auto& batch : ready) {
      collected.insert(collected.end(), batch.begin(), batch.end());
      // Checked after a whole batch: 250 held and 20 more returns 270.
      if (collected.size() >= DHT_LOOKUP_STOP) co_return collected;
    }
    if (ended || MeshClock::now() >= deadline) co_return collected;
    timer.expires_after(std::min<MeshClock::duration>(STREAM_POLL, deadline - MeshClock::now()));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> DhtTask::cycle() {
  co_await announce_if_due();
  auto found = co_await lookup();
  DhtOwnInfo info = co_await own_info_of(node_);
  auto addrs = dht_peer_addrs(found, info.public_addr, context_.listen_port, switches.announce_local);
  std::size_t added = 0;
  {
    // No co_await belongs inside this block: suspending would keep the mutex locked, and the
    // coroutine could resume on another thread.
    std::lock_guard lock(context_.peer_book->mutex);
    for (const auto& addr : addrs)
      if (add_known_peer(context_.peer_book->book, addr, "dht")) ++added;
  }
  std::string list;
  for (const auto& addr : addrs) list += (list.empty() ? "\"" : ", \"") + addr + "\"";
  say(fmt::format("[dht] recherche : {} pair(s) trouve(s), {} nouveau(x) : [{}]", addrs.size(), added, list));
}

asio::awaitable<void> run_dht(NodeContext context, bool server_mode) {
  const auto settings = node_settings();
  DhtNodeOptions options;
  options.port = settings->dht_port;
  options.test_bootstrap = settings->test_dht_bootstrap;
  Ask<Result<std::shared_ptr<DhtNode>>> ask = [options](std::function<void(Result<std::shared_ptr<DhtNode>>)> done) {
    create_dht_node(options, std::move(done));
  };
  auto created = co_await answer_of(std::move(ask));
  if (!created) {
    mesh_say("[dht] demarrage impossible : " + created.error());
    co_return;
  }
  DhtTask task(std::move(context), server_mode, std::move(*created));
  co_await task.start();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    co_await task.cycle();
    // The pause starts when the cycle ends, so rounds are further apart than this value by the
    // length of the cycle.
    pause.expires_after(std::chrono::seconds(dht_lookup_secs()));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

void start_dht(const NodeContext& context, bool server_mode, asio::any_io_executor executor) {
  if (!node_settings()->dht) return;
  // The loop outlives this call, so it gets a clone of the context rather than the caller's
  // reference.
  asio::co_spawn(executor, run_dht(clone_node_context(context), server_mode), asio::detached);
}

}  // namespace corvane
