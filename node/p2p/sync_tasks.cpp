/*
 * Exchanges blocks and pending transactions with peers in coroutines that run once, repeat after a
 * wait, or are spawned when a hook fires. A round pulls blocks first and pool entries second, so
 * the pool exchange works on the chain as just extended; the bootstrap rounds end by sending
 * blocks to lagging peers. install_sync_hooks starts its coroutines detached, while
 * fill_miner_sync drives the same calls to their end for a caller that waits for the count. The
 * coroutines take their arguments by value, because a reference could dangle once the caller has
 * moved on.
 */
#include "node/p2p/sync_tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>

#include "node/p2p/p2p_net.hpp"
#include "node/p2p/peer_book.hpp"
#include "node/p2p/peer_exchange.hpp"
#include "node/p2p/sync.hpp"

namespace corvane {

namespace {

using asio::use_awaitable;

// Gives a peer-sync slot back when the task ends or is dropped.
struct SlotRelease {
  ~SlotRelease() { hello_sync_inflight().fetch_sub(1); }
};

}  // namespace

// Hands out a mutable reference to one process-wide object. The loops read it again before each
// wait, so a changed delay counts from the next wait on.
SyncTaskDelays& sync_task_delays() {
  static SyncTaskDelays delays;
  return delays;
}

asio::awaitable<void> bootstrap_from_peers(std::vector<std::string> peers, BlockStore chain) {
  co_await sleep_for(sync_task_delays().bootstrap_first);
  std::uint64_t n = co_await sync_with_peers(chain, peers);
  if (n > 0)
    std::cout << "Bootstrap recovered " << n << " block(s)" << std::endl;
  else
    std::cout << "Bootstrap found no new blocks" << std::endl;
  std::uint64_t m = co_await merge_peer_mempool(peers, chain);
  if (m > 0)
    std::cout << "Bootstrap recovered " << m << " pending transaction(s)" << std::endl;
  else
    std::cout << "Bootstrap found no new mempool transactions" << std::endl;
  std::uint64_t k = co_await push_missing(peers, chain);
  if (k > 0) std::cout << "Bootstrap backfilled " << k << " block(s) to lagging peer(s)" << std::endl;
}

asio::awaitable<void> periodic_bootstrap(std::vector<std::string> peers, BlockStore chain) {
  while (true) {
    co_await sleep_for(sync_task_delays().bootstrap_period);
    std::vector<std::string> copy = peers;
    (void)co_await sync_with_peers(chain, copy);
    std::uint64_t m = co_await merge_peer_mempool(copy, chain);
    if (m > 0) std::cout << "Periodic bootstrap imported " << m << " pending transaction(s)" << std::endl;
    (void)co_await push_missing(copy, chain);
  }
}

asio::awaitable<void> background_sync_loop(BlockStore chain) {
  while (true) {
    co_await sleep_for(sync_task_delays().background_period);
    // Read anew in each round, so a changed seed list is picked up; periodic_bootstrap keeps the
    // list it was started with.
    std::vector<std::string> seeds = seed_peers();
    (void)co_await sync_with_peers(chain, seeds);
    (void)co_await merge_peer_mempool(seeds, chain);
  }
}

asio::awaitable<void> sync_from_new_peer(std::vector<std::string> peers, BlockStore chain) {
  SlotRelease release;
  (void)co_await sync_with_peers(std::move(chain), std::move(peers));
}

asio::awaitable<void> catch_up_sync(std::vector<std::string> peers, BlockStore chain, NodeContext ctx) {
  SyncReport r = co_await sync_pass(chain, std::move(peers));
  if (r.imported == 0) co_return;
  // The tip is read after the pass, so the height noted includes the blocks just imported.
  note_peer_height(ctx, chain_tip_index(*chain.chain));
  std::cout << "[sync] rattrapage immediat : " << r.imported << " bloc(s)" << std::endl;
}

void install_sync_hooks(asio::any_io_executor ex, BlockStore chain) {
  // Starts from the registered set, so hooks other than the two replaced below survive the write
  // back.
  PeerTasks tasks = peer_tasks();
  tasks.sync_from_new_peer = [ex, chain](const NodeContext&, std::string target) {
    asio::co_spawn(ex, sync_from_new_peer({std::move(target)}, chain), asio::detached);
  };
  tasks.catch_up_task = [ex, chain](const NodeContext& ctx, std::vector<std::string> peers) {
    // The context comes by reference and the detached coroutine may outlive it, hence the clone.
    asio::co_spawn(ex, catch_up_sync(std::move(peers), chain, clone_node_context(ctx)), asio::detached);
  };
  set_peer_tasks(std::move(tasks));
}

void fill_miner_sync(MinerServices& services, asio::any_io_executor ex, BlockStore chain) {
  services.block_sync = [ex, chain](const std::vector<std::string>& targets, SharedChain&) -> std::size_t {
    return run_blocking(ex, sync_with_peers(chain, targets));
  };
  services.mempool_sync = [ex, chain](const std::vector<std::string>& targets, SharedChain&) -> std::size_t {
    return run_blocking(ex, merge_peer_mempool(targets, chain));
  };
}

}  // namespace corvane
