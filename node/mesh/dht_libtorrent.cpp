// The DHT node on libtorrent: a session with the DHT and nothing else (no torrents, no disk, no
// peer connections, no local discovery or port mapping). Its alerts are read on a thread of this
// node's own, which also answers the calls; nothing here runs on the runtime's threads but the
// short, non-blocking calls into the session.
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/disabled_disk_io.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <map>
#include <future>
#include <mutex>
#include <thread>

#include "node/mesh/dht_node.hpp"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto TICK = 100ms;                // alert wait, and the pace of the lookups' progress checks
constexpr auto LISTEN_PATIENCE = 10s;       // for the UDP socket at creation
constexpr auto BOOTSTRAP_READD = 1s;        // the test bootstrap nodes, while the routing table is empty
constexpr auto CLOSEST_PATIENCE = 15s;      // a closest-nodes query retries for this long while empty
constexpr auto ANNOUNCE_ANSWER_WAIT = 10s;  // after the last announcement was sent
constexpr auto ANNOUNCE_LIMIT = 120s;
constexpr auto INFO_PATIENCE = 10s;        // then own information is answered with what is known
constexpr auto LIVE_PATIENCE = 5s;         // for the routing table's listing
constexpr std::size_t CLOSEST_COUNT = 8;  // a bucket's worth

lt::sha1_hash to_hash(const DhtId& id) { return lt::sha1_hash(reinterpret_cast<const char*>(id.data())); }

DhtId to_id(const lt::sha1_hash& h) {
  DhtId id{};
  std::copy(h.begin(), h.end(), id.begin());
  return id;
}

std::optional<DhtEndpoint> v4(const lt::address& a, int port) {
  if (!a.is_v4()) return std::nullopt;
  DhtEndpoint e;
  e.ip = a.to_v4().to_bytes();
  e.port = static_cast<std::uint16_t>(port);
  return e;
}

std::vector<DhtEndpoint> v4_peers(const std::vector<lt::tcp::endpoint>& peers) {
  std::vector<DhtEndpoint> out;
  for (const auto& p : peers)
    if (auto e = v4(p.address(), p.port())) out.push_back(*e);
  return out;
}

std::pair<std::string, int> host_port(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return {text, 0};
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, std::atoi(text.c_str() + colon + 1)};
}

// The DHT's packets (and its debug log, which comes with them) only while an announcement runs.
lt::alert_category_t alert_mask(bool packets) {
  auto mask = lt::alert_category::dht | lt::alert_category::dht_operation | lt::alert_category::status |
              lt::alert_category::error;
  return packets ? mask | lt::alert_category::dht_log : mask;
}

struct Lookup {
  enum Kind { peers, closest, announce } kind;
  lt::sha1_hash target;
  Clock::time_point started = Clock::now();
  // Stats snapshots asked for before the search began; a snapshot newer than these shows it.
  std::uint64_t stats_before = 0;
  bool over = false;  // the traversal has ended
  Clock::time_point over_at{};
  bool awaiting_live = false;
  Clock::time_point live_asked{};
  // peers
  std::function<void(std::vector<DhtEndpoint>)> on_batch;
  std::function<void()> on_end;
  // closest
  std::function<void(std::vector<DhtEndpoint>)> closest_done;
  Clock::time_point retry_at{};
  // announce
  std::uint16_t port = 0;
  std::function<void(Result<void>)> announce_done;
  std::map<std::pair<lt::udp::endpoint, std::string>, bool> sent;  // announce_peer queries -> answered
  std::string error_answer;
};

using Job = std::function<void()>;

// Everything the alert thread and the callers share, under `mutex`.
struct Core {
  DhtNodeOptions options;
  std::unique_ptr<lt::session> session;
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::vector<std::function<void(DhtOwnInfo)>> info_waiters;
  Clock::time_point info_asked{};  // by the oldest waiter
  std::vector<std::unique_ptr<Lookup>> lookups;
  std::uint64_t stats_asked = 0;
  std::uint64_t stats_seen = 0;
  DhtId node_id{};
  DhtEndpoint local;
  std::optional<DhtEndpoint> public_addr;
  int routing_nodes = 0;
  Clock::time_point last_bootstrap_add{};

  // Caller holds the lock.
  void ask_stats() {
    ++stats_asked;
    session->post_dht_stats();
  }
  bool packets = false;
  void watch_packets(bool on) {
    if (packets == on) return;
    packets = on;
    lt::settings_pack p;
    p.set_int(lt::settings_pack::alert_mask, alert_mask(on));
    session->apply_settings(std::move(p));
  }
  void start_traversal(Lookup& l) {
    l.stats_before = stats_asked;
    l.over = false;
    if (l.kind == Lookup::announce) {
      watch_packets(true);
      session->dht_announce(l.target, l.port);
    }
    else
      session->dht_get_peers(l.target);
    ask_stats();
  }
};

class LibtorrentDhtNode : public DhtNode {
 public:
  explicit LibtorrentDhtNode(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~LibtorrentDhtNode() override {
    core_->stopping = true;
    if (!thread_.joinable()) return;
    // The last owner may be the creation callback on the node's own thread.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }

  void own_info(std::function<void(DhtOwnInfo)> done) override {
    std::lock_guard lock(core_->mutex);
    if (core_->info_waiters.empty()) core_->info_asked = Clock::now();
    core_->info_waiters.push_back(std::move(done));
    core_->ask_stats();
  }

  void closest_nodes(const DhtId& target, std::function<void(std::vector<DhtEndpoint>)> done) override {
    auto l = std::make_unique<Lookup>();
    l->kind = Lookup::closest;
    l->target = to_hash(target);
    l->closest_done = std::move(done);
    add(std::move(l));
  }

  void announce(const DhtId& key, std::uint16_t port, std::function<void(Result<void>)> done) override {
    auto l = std::make_unique<Lookup>();
    l->kind = Lookup::announce;
    l->target = to_hash(key);
    l->port = port;
    l->announce_done = std::move(done);
    add(std::move(l));
  }

  void get_peers(const DhtId& key, std::function<void(std::vector<DhtEndpoint>)> on_batch,
                 std::function<void()> on_end) override {
    auto l = std::make_unique<Lookup>();
    l->kind = Lookup::peers;
    l->target = to_hash(key);
    l->on_batch = std::move(on_batch);
    l->on_end = std::move(on_end);
    add(std::move(l));
  }

  std::thread thread_;

 private:
  void add(std::unique_ptr<Lookup> l) {
    std::lock_guard lock(core_->mutex);
    core_->start_traversal(*l);
    core_->lookups.push_back(std::move(l));
  }

  std::shared_ptr<Core> core_;
};

lt::settings_pack dht_only_settings(const DhtNodeOptions& o) {
  using sp = lt::settings_pack;
  lt::settings_pack p;
  p.set_int(sp::alert_mask, alert_mask(false));
  p.set_int(sp::alert_queue_size, 100000);
  p.set_bool(sp::enable_dht, true);
  p.set_bool(sp::enable_lsd, false);
  p.set_bool(sp::enable_upnp, false);
  p.set_bool(sp::enable_natpmp, false);
  p.set_bool(sp::enable_ip_notifier, false);
  p.set_bool(sp::enable_incoming_tcp, false);
  p.set_bool(sp::enable_outgoing_tcp, false);
  p.set_bool(sp::enable_incoming_utp, false);
  p.set_bool(sp::enable_outgoing_utp, false);
  // Exactly the port asked for, or one the system picks; never another one quietly.
  // Test nodes stay on loopback; elsewhere every interface but loopback carries a DHT node.
  const std::string host = o.test_bootstrap.empty() ? "0.0.0.0" : "127.0.0.1";
  p.set_str(sp::listen_interfaces, host + ":" + std::to_string(o.port.value_or(0)));
  p.set_int(sp::max_retry_port_bind, 0);
  p.set_bool(sp::listen_system_port_fallback, false);
  if (!o.test_bootstrap.empty()) {
    // Nodes that all live on 127.0.0.1: no public router, and none of the rules that keep one
    // address from filling a routing table or a search, nor the rate limit per address.
    p.set_str(sp::dht_bootstrap_nodes, "");
    p.set_bool(sp::dht_restrict_routing_ips, false);
    p.set_bool(sp::dht_restrict_search_ips, false);
    p.set_bool(sp::dht_ignore_dark_internet, false);
    p.set_bool(sp::dht_prefer_verified_node_ids, false);
    p.set_int(sp::dht_block_ratelimit, 100000);
  }
  return p;
}

std::string text_of(lt::string_view s) { return std::string(s.data(), s.size()); }

class AlertLoop {
 public:
  AlertLoop(std::shared_ptr<Core> core, std::shared_ptr<LibtorrentDhtNode> node,
            std::function<void(Result<std::shared_ptr<DhtNode>>)> created)
      : core_(std::move(core)), node_(std::move(node)), created_(std::move(created)) {}

  void run() {
    try {
      lt::session_params params(dht_only_settings(core_->options));
      params.disk_io_constructor = lt::disabled_disk_io_constructor;
      core_->session = std::make_unique<lt::session>(std::move(params));
    } catch (const std::exception& e) {
      fail_creation(e.what());
      return;
    }
    const auto begun = Clock::now();
    std::vector<lt::alert*> alerts;
    while (!core_->stopping) {
      core_->session->wait_for_alert(TICK);
      core_->session->pop_alerts(&alerts);
      for (lt::alert* a : alerts) handle(a);
      if (created_ && Clock::now() - begun > LISTEN_PATIENCE) fail_creation("aucun port UDP ouvert");
      if (!created_ && !listening_) break;
      tick();
      run_jobs();
    }
    run_jobs();
    core_->session.reset();
    if (failed_) {
      auto done = std::move(failed_);
      failed_ = nullptr;
      done(fail(std::move(failure_)));
    }
    // The last owner of a node that never started: its thread (this one) lets itself go here.
    node_.reset();
  }

 private:
  // Answered only after the loop has ended and the session is gone (see run), so that nothing of
  // the session outlives the caller's wait for the answer.
  void fail_creation(std::string text) {
    if (!created_) return;
    failed_ = std::move(created_);
    created_ = nullptr;
    failure_ = std::move(text);
  }

  void handle(lt::alert* a) {
    if (auto* s = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
      if (s->socket_type == lt::socket_type_t::utp && created_) {
        listening_ = true;
        {
          std::lock_guard lock(core_->mutex);
          if (auto e = v4(s->address, s->port)) core_->local = *e;
        }
        auto done = std::move(created_);
        created_ = nullptr;
        std::shared_ptr<DhtNode> node = std::move(node_);
        jobs_.push_back([done = std::move(done), node]() mutable { done(std::move(node)); });
      }
    } else if (auto* f = lt::alert_cast<lt::listen_failed_alert>(a)) {
      if (created_) fail_creation(f->error.message());
    } else if (auto* x = lt::alert_cast<lt::external_ip_alert>(a)) {
      std::lock_guard lock(core_->mutex);
      if (auto e = v4(x->external_address, core_->local.port)) core_->public_addr = e;
    } else if (auto* st = lt::alert_cast<lt::dht_stats_alert>(a)) {
      on_stats(*st);
    } else if (auto* r = lt::alert_cast<lt::dht_get_peers_reply_alert>(a)) {
      auto batch = v4_peers(r->peers());
      if (batch.empty()) return;
      std::lock_guard lock(core_->mutex);
      for (auto& l : core_->lookups)
        if (l->kind == Lookup::peers && !l->over && l->target == r->info_hash)
          jobs_.push_back([cb = l->on_batch, batch] { cb(batch); });
    } else if (auto* live = lt::alert_cast<lt::dht_live_nodes_alert>(a)) {
      on_live_nodes(*live);
    } else if (auto* pkt = lt::alert_cast<lt::dht_pkt_alert>(a)) {
      on_packet(*pkt);
    } else if (auto* dropped = lt::alert_cast<lt::alerts_dropped_alert>(a)) {
      // A lost stats snapshot would leave the count behind for good.
      if (dropped->dropped_alerts.test(lt::dht_stats_alert::alert_type)) {
        std::lock_guard lock(core_->mutex);
        core_->stats_seen = core_->stats_asked;
      }
    }
  }

  void on_stats(const lt::dht_stats_alert& st) {
    std::lock_guard lock(core_->mutex);
    ++core_->stats_seen;
    int nodes = 0;
    for (const auto& b : st.routing_table) nodes += b.num_nodes;
    core_->routing_nodes = nodes;
    const auto ep = static_cast<lt::udp::endpoint>(st.local_endpoint);
    if (ep.port() != 0) {
      core_->node_id = to_id(st.nid);
      if (auto e = v4(ep.address(), ep.port())) core_->local = *e;
      if (core_->public_addr) core_->public_addr->port = core_->local.port;
      answer_info();
    }
    for (auto& l : core_->lookups) {
      if (l->over || core_->stats_seen <= l->stats_before) continue;
      const bool running = std::any_of(st.active_requests.begin(), st.active_requests.end(),
                                       [&](const lt::dht_lookup& r) { return r.target == l->target; });
      if (running) continue;
      l->over = true;
      l->over_at = Clock::now();
      if (l->kind == Lookup::closest) {
        l->awaiting_live = true;
        l->live_asked = Clock::now();
        core_->session->dht_live_nodes(st.nid);
      }
    }
  }

  void on_live_nodes(const lt::dht_live_nodes_alert& live) {
    std::vector<std::pair<lt::sha1_hash, lt::udp::endpoint>> nodes = live.nodes();
    std::lock_guard lock(core_->mutex);
    for (auto& l : core_->lookups) {
      if (l->kind != Lookup::closest || !l->awaiting_live) continue;
      std::sort(nodes.begin(), nodes.end(),
                [&](const auto& a, const auto& b) { return (a.first ^ l->target) < (b.first ^ l->target); });
      std::vector<DhtEndpoint> found;
      for (const auto& [id, ep] : nodes)
        if (auto e = v4(ep.address(), ep.port()); e && found.size() < CLOSEST_COUNT) found.push_back(*e);
      finish_closest(*l, std::move(found));
      break;
    }
  }

  // Caller holds the lock.
  void finish_closest(Lookup& l, std::vector<DhtEndpoint> found) {
    l.awaiting_live = false;
    if (found.empty() && Clock::now() - l.started < CLOSEST_PATIENCE) {
      l.retry_at = Clock::now() + 1s;  // the bootstrap may still be under way
      return;
    }
    jobs_.push_back([cb = std::move(l.closest_done), found = std::move(found)] { cb(found); });
    l.closest_done = nullptr;
  }

  // Caller holds the lock.
  void answer_info() {
    DhtOwnInfo info{core_->node_id, core_->local, core_->public_addr};
    for (auto& w : core_->info_waiters) jobs_.push_back([w = std::move(w), info] { w(info); });
    core_->info_waiters.clear();
  }

  // The announcement's outcome is read off the wire: the announce_peer queries it sends for the key
  // and the answers that come back for them.
  void on_packet(const lt::dht_pkt_alert& pkt) {
    lt::error_code ec;
    const lt::bdecode_node msg = lt::bdecode(pkt.pkt_buf(), ec);
    if (ec || msg.type() != lt::bdecode_node::dict_t) return;
    const std::string y = text_of(msg.dict_find_string_value("y"));
    const std::string t = text_of(msg.dict_find_string_value("t"));
    const lt::udp::endpoint peer = pkt.node;
    std::lock_guard lock(core_->mutex);
    for (auto& l : core_->lookups) {
      if (l->kind != Lookup::announce || !l->announce_done) continue;
      if (pkt.direction == lt::dht_pkt_alert::outgoing) {
        if (y != "q" || text_of(msg.dict_find_string_value("q")) != "announce_peer") continue;
        const lt::bdecode_node args = msg.dict_find_dict("a");
        if (!args || text_of(args.dict_find_string_value("info_hash")) != text_of({l->target.data(), 20})) continue;
        l->sent[{peer, t}] = false;
        l->over_at = Clock::now();
      } else {
        auto it = l->sent.find({peer, t});
        if (it == l->sent.end() || it->second) continue;
        it->second = true;
        if (y == "r") {
          jobs_.push_back([cb = std::move(l->announce_done)] { cb({}); });
          l->announce_done = nullptr;
        } else if (y == "e") {
          const lt::bdecode_node e = msg.dict_find_list("e");
          l->error_answer = e && e.list_size() >= 2
                                ? std::to_string(e.list_int_value_at(0)) + " " + text_of(e.list_string_value_at(1))
                                : "reponse d'erreur";
        }
      }
    }
  }

  void tick() {
    std::lock_guard lock(core_->mutex);
    const auto now = Clock::now();
    // Without a DHT running (no usable interface) the stats never carry a socket: answer anyway.
    if (!core_->info_waiters.empty() && now - core_->info_asked > INFO_PATIENCE) answer_info();
    auto& lookups = core_->lookups;
    for (auto& l : lookups) {
      if (!l->over) continue;
      if (l->kind == Lookup::closest && l->awaiting_live && now - l->live_asked > LIVE_PATIENCE)
        finish_closest(*l, {});
      if (l->kind == Lookup::peers && l->on_end) {
        jobs_.push_back([cb = std::move(l->on_end)] { cb(); });
        l->on_end = nullptr;
      } else if (l->kind == Lookup::closest && l->closest_done && !l->awaiting_live && l->retry_at != Clock::time_point{} &&
                 now >= l->retry_at) {
        l->retry_at = {};
        core_->start_traversal(*l);
      } else if (l->kind == Lookup::announce && l->announce_done) {
        const bool all_answered =
            !l->sent.empty() && std::all_of(l->sent.begin(), l->sent.end(), [](const auto& s) { return s.second; });
        std::optional<std::string> error;
        if (l->sent.empty())
          error = "aucun noeud proche trouve";
        else if (all_answered)
          error = "reponse d'erreur : " + l->error_answer;
        else if (now - l->over_at > ANNOUNCE_ANSWER_WAIT || now - l->started > ANNOUNCE_LIMIT)
          error = "delai depasse";
        if (error) {
          jobs_.push_back([cb = std::move(l->announce_done), text = *error] { cb(fail(text)); });
          l->announce_done = nullptr;
        }
      }
    }
    std::erase_if(lookups, [](const auto& l) { return !l->on_end && !l->closest_done && !l->announce_done; });
    core_->watch_packets(std::any_of(lookups.begin(), lookups.end(), [](const auto& l) { return l->kind == Lookup::announce; }));
    // Loopback test nodes: bootstrap from the listed nodes for as long as nobody is known.
    if (!core_->options.test_bootstrap.empty() && core_->routing_nodes == 0 &&
        now - core_->last_bootstrap_add >= BOOTSTRAP_READD) {
      core_->last_bootstrap_add = now;
      for (const auto& n : core_->options.test_bootstrap) core_->session->add_dht_node(host_port(n));
    }
    const bool waiting = !core_->info_waiters.empty() || !lookups.empty() ||
                         (!core_->options.test_bootstrap.empty() && core_->routing_nodes == 0);
    if (waiting && core_->stats_seen >= core_->stats_asked) core_->ask_stats();
  }

  void run_jobs() {
    auto jobs = std::move(jobs_);
    jobs_.clear();
    for (auto& j : jobs) j();
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<LibtorrentDhtNode> node_;  // until it is handed over
  std::function<void(Result<std::shared_ptr<DhtNode>>)> created_;
  std::function<void(Result<std::shared_ptr<DhtNode>>)> failed_;
  std::string failure_;
  bool listening_ = false;
  std::vector<Job> jobs_;
};

}  // namespace

void create_dht_node(DhtNodeOptions options, std::function<void(Result<std::shared_ptr<DhtNode>>)> done) {
  auto core = std::make_shared<Core>();
  core->options = std::move(options);
  auto node = std::make_shared<LibtorrentDhtNode>(core);
  LibtorrentDhtNode* raw = node.get();
  // The loop may drop the last owner of the node (a failed creation): not before its thread is kept.
  auto kept = std::make_shared<std::promise<void>>();
  auto loop = std::make_shared<AlertLoop>(core, std::move(node), std::move(done));
  raw->thread_ = std::thread([loop, ready = kept->get_future()]() mutable {
    ready.wait();
    loop->run();
  });
  kept->set_value();
}

}  // namespace corvane
