/*
 * Starts the node without a wallet dialog and keeps it alive. server_mode first does the checks
 * that can refuse a start (writable folder, distinct ports, readable block store), then installs
 * the hooks that peers and the miner use, and only then spawns network tasks on the workers. After
 * that it serves the web interface, if enabled, and waits without end. The block store loaded at
 * the start is handed to the hooks and tasks, so they work on the same chain.
 */
#include "node/program/server_mode.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <string>

#include "node/pools/chain_pools_link.hpp"
#include "node/program/blocking_work.hpp"
#include "node/chain/chain_state.hpp"
#include "node/p2p/store_chain.hpp"
#include "node/p2p/node_context.hpp"
#include "node/pools/miner.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/p2p/peer_manager.hpp"
#include "node/chain/block_store.hpp"
#include "node/p2p/sync_tasks.hpp"
#include "node/web/server.hpp"
#include "node/mesh/mesh.hpp"
#include "node/mesh/mesh_launch.hpp"
#include "node/wallet/activity_log.hpp"

namespace corvane {
namespace {

// Flushed after each line so that output reaches a pipe or log file at once, where stdout would
// otherwise be held back in a buffer.
void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void complain(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

// Sleeps before its first report, so the first line reads "[1 min]". The state is loaded afresh
// each round and nothing is kept between rounds except the counter.
asio::awaitable<void> chain_ticker() {
  std::uint64_t minutes = 0;
  for (;;) {
    co_await sleep_for(std::chrono::seconds(60));
    // Counted outside the try block, so a minute whose report fails is still counted and the next
    // line shows the right number.
    ++minutes;
    try {
      // Loading happens on the blocking pool so that a slow disk does not hold up a worker thread.
      // An exception comes back through co_await into this try block, and the loop carries on.
      ChainState state = co_await on_blocking_pool([] { return load_chain_state(); });
      say("[" + std::to_string(minutes) + " min] Height: #" + std::to_string(state.block_height) +
          " | Supply: " + std::to_string(state.minted_supply) + " ZPHR");
      if (auto mesh = mesh_stats_line()) say(*mesh);
    } catch (const std::exception& e) {
      complain(std::string("failed to refresh chain state ticker: ") + e.what());
    }
  }
}

void install_node_services(const NodeSettings& settings, asio::any_io_executor workers, const BlockStore& store) {
  install_sync_hooks(workers, store);
  MinerServices miner = {};
  // The lambda owns a copy of the configured peers, so it does not depend on `settings` after this
  // function returns. seed_targets is asked again at each call; the configured peers follow its
  // entries, and duplicates are kept.
  miner.targets = [peers = settings.bootstrap_peers] {
    std::vector<std::string> out = seed_targets();
    out.insert(out.end(), peers.begin(), peers.end());
    return out;
  };
  fill_miner_sync(miner, workers, store);
  // The wallet's activity log gets the miner's lines; it writes nothing until the log is set up.
  miner.log_activity = [](std::string_view level, std::string_view message) { log_activity(level, message); };
  // Handed over last because the struct is moved away; fields set after this line would not reach
  // the miner.
  set_miner_services(std::move(miner));
  install_mesh_hooks();
}

void start_node_mesh(const NodeContext& ctx, bool server_mode, asio::any_io_executor workers) {
  launch_mesh(ctx, server_mode, std::move(workers));
}

// Takes the settings by value, so the copy lives in the coroutine frame and references into it
// stay valid across every co_await. Each co_return comes before the first spawned task, so a
// refused start leaves none of them running.
asio::awaitable<int> server_mode(NodeSettings settings, asio::any_io_executor workers) {
  const std::uint16_t p2p = settings.p2p_port;
  apply_p2p_test_settings(settings);
  // A node that cannot save could never take a block, while saying it is online.
  if (auto writable = check_data_dir_writable(settings.data_dir); !writable) {
    complain("The node does not start: its data folder " + settings.data_dir.string() +
             " cannot be written (" + writable.error() + ").");
    co_return 1;
  }
  reset_chain_files(settings);

  const std::string rule(60, '=');
  say(rule);
  say("               ZEPHYRIUM NODE - SERVER MODE");
  say(rule);
  say("Zephyrium v0.1.0");

  // Read directly on this thread, unlike in the ticker: no task has been spawned here yet that the
  // read could delay.
  ChainState state = load_chain_state();
  say("Blockchain height : #" + std::to_string(state.block_height));
  say("Current supply    : " + std::to_string(state.minted_supply) + " ZPHR");
  say("Explorer          : dans le terminal -> `corvane chain` / `blocks` / `block N` / `tx ID`");

  const std::uint16_t web = choose_web_port(settings);
  // The listener and the web server cannot share one port, so the clash is reported here and not
  // as a failed bind later.
  if (web == p2p) {
    complain(web_port_conflict_text(web, p2p));
    co_return 1;
  }

  // Has to precede loading the block store, so that the pools are already hooked up when the chain
  // comes in.
  install_chain_pools();
  BlockStore store;
  try {
    store = load_block_store();
  } catch (const BlockStoreUnreadable& e) {
    // Stopping here leaves the unreadable file as it is. Going on with the empty store declared
    // above would put a fresh chain in its place.
    complain(std::string(e.what()) + ". The node does not start: the file would be overwritten.");
    co_return 1;
  }
  NodeContext ctx = init_node_context(p2p, make_node_chain(store));

  // The peer manager, the inbound side's one-off syncs and the miner's catch-up all work on this
  // chain, on the workers.
  const PeerLimits limits = peer_limits(settings);
  // Starts from the existing task set and replaces one entry, so the others keep their values.
  PeerTasks tasks = peer_tasks();
  tasks.run_peer_manager = [workers, store, limits](const P2pState& st) {
    asio::co_spawn(workers, run_peer_manager(st, store, limits), asio::detached);
  };
  set_peer_tasks(std::move(tasks));
  install_node_services(settings, workers, store);

  // Spawned after the hooks are set, because a worker may start it at once and an incoming peer
  // may need them.
  asio::co_spawn(workers, run_node_listener(clone_node_context(ctx)), asio::detached);
  say("P2P node started on port " + std::to_string(p2p));

  // This switch leaves out the peer manager and the mesh; the listener above and the bootstrap
  // tasks below do not depend on it.
  if (!settings.no_node) {
    start_server_peer_manager(clone_node_context(ctx), true);
    say("Peer manager started (peers.json in data dir)");
    start_node_mesh(clone_node_context(ctx), true, workers);
  }

  const auto& peers = settings.bootstrap_peers;
  if (!peers.empty()) {
    std::string joined;
    // The separator is added only once something is there, so two peers give "a:1, b:2" with no
    // leading comma.
    for (const auto& p : peers) joined += (joined.empty() ? "" : ", ") + p;
    say("Bootstrap peers: " + joined);
    asio::co_spawn(workers, bootstrap_from_peers(peers, store), asio::detached);
    asio::co_spawn(workers, periodic_bootstrap(peers, store), asio::detached);
  } else {
    say("Bootstrap disabled: set ZEPHYRIUM_BOOTSTRAP_PEERS=host:port[,host:port] to recover chain state "
        "automatically.");
    say("Without a persistent data dir or a bootstrap peer, a fresh host starts at #0.");
  }

  asio::co_spawn(workers, chain_ticker(), asio::detached);

  say("");
  say("Zephyrium node online (P2P " + std::to_string(p2p) + ").");
  say("Explorer en terminal : `corvane explore` (ou `chain`, `blocks`, `block`, `tx`).");
  say("");

  if (!settings.web_enabled) {
    say("Interface web desactivee (ZEPHYRIUM_WEB=0).");
  } else {
    say("Web server starting on " + settings.web_bind + ":" + std::to_string(web) + " (local only)");
    WebOptions site;
    site.workers = workers;
    // This task stays here while the web server runs. If the server ends, the node goes on to the
    // wait below instead of exiting.
    co_await serve_web(web, std::move(site));
    complain("Interface web arretee : le noeud P2P continue.");
  }

  // The spawned tasks keep the node running; this task only waits.
  asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  // Returning would let node_main stop the worker runtime and with it the whole node. The error
  // code keeps a cancelled wait from throwing, and the loop simply waits again.
  for (;;) {
    boost::system::error_code ec;
    co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace corvane
