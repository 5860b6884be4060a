/*
 * Runs one mining attempt as a chain of steps, each of which must succeed before the next: sync,
 * nonce search, append, tip check, broadcast. The two steps that hold a thread go to the blocking
 * pool while the coroutine waits. The stop flag is shared with the caller and matters only until a
 * block is found; from then on the block is appended and sent regardless.
 */
#include "engine/mining.hpp"


#include "engine/blocking.hpp"
#include "engine/node_access.hpp"
#include "node/common/settings.hpp"
#include "node/p2p/node_context.hpp"
#include "node/p2p/peer_exchange.hpp"
#include "node/p2p/sync_tasks.hpp"
#include "node/pools/miner.hpp"

namespace nimbo {

namespace asio = boost::asio;

void install_engine_miner_services(asio::any_io_executor ex, corvane::BlockStore chain) {
  corvane::MinerServices services;
  // Runs at each request for peers, so a node address changed in the settings is picked up without
  // installing the services again.
  services.targets = [] {
    std::vector<std::string> out = corvane::seed_targets();
    const auto& extra = corvane::node_settings()->bootstrap_peers;
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  };
  corvane::fill_miner_sync(services, std::move(ex), std::move(chain));
  corvane::set_miner_services(std::move(services));
}

MiningPayee mining_payee(const OpenWallet& wallet) { return MiningPayee{wallet.keys.address, network_params(wallet)}; }

asio::awaitable<Result<MiningResult>> mine_one_block(const OpenWallet& wallet, corvane::BlockStore chain,
                                                     std::string node_addr) {
  co_return co_await mine_one_block_for(mining_payee(wallet), std::move(chain), std::move(node_addr), nullptr);
}

asio::awaitable<Result<MiningResult>> mine_one_block_for(MiningPayee payee, corvane::BlockStore chain,
                                                         std::string node_addr,
                                                         std::shared_ptr<const std::atomic<bool>> stop) {
  corvane::MinerIdentity miner;
  miner.payout_address = payee.address;
  miner.payout_stealth = payee.stealth;
  // A bare pointer: the stop parameter, kept in the coroutine frame, holds the flag alive during
  // the search. Null means the search cannot be stopped.
  miner.stop = stop.get();

  SyncReport report = co_await sync_task(node_addr, chain);
  // sync_task does not look at the flag, so a stop raised during the sync is caught here, before
  // the search starts.
  if (stop && stop->load()) co_return platform::fail(std::string(kMiningStoppedByLock));
  if (!report.online) co_return platform::fail("Nœud injoignable : minage impossible (risque de fork).");
  if (!report.synced)
    co_return platform::fail("Synchronisation en cours (" + std::to_string(report.local_height) + "/" +
                             std::to_string(report.node_height) + ").");

  // The search and the miner's own catch-up block their thread: the blocking pool's, so that the
  // catch-up it drives on the runtime finds the runtime's workers free.
  auto work = [&miner, chain, stop] { return corvane::mine_block(miner, *chain.chain); };
  // Two results are nested: the outer one fails when the pool job does, the inner one when mining
  // does. The job refers to miner in this frame, whose rewards_total is read at the end.
  auto mined = co_await detail::on_blocking_pool(std::move(work));
  if (!mined) co_return platform::fail(mined.error());
  if (!*mined && stop && stop->load()) co_return platform::fail(std::string(kMiningStoppedByLock));
  if (!*mined) co_return platform::fail(mined->error());
  const corvane::MinedBlock block = std::move(**mined);
  const bool stealth = block.coinbase_output.has_value();

  // Its own outcome is not used: the tip tells whether the block was taken.
  auto append = [chain, copy = block]() mutable {
    (void)corvane::append_and_confirm_mined_block(*chain.chain, *chain.cache, std::move(copy));
    // Read in the same job, straight after the append, to leave little time for another block to
    // move the tip.
    return corvane::chain_tip_hash(*chain.chain);
  };
  auto tip = co_await detail::on_blocking_pool(std::move(append));
  // A block that did not become the tip is never sent to the node.
  if (!tip || *tip != block.hash) co_return platform::fail("Bloc miné refusé par la validation locale.");

  // Named before the wait: g++ 12 mishandles braced temporaries of an awaited call.
  std::vector<std::string> targets{node_addr};
  co_await corvane::broadcast_full_block(std::move(targets), block);
  co_return MiningResult{block.index, block.hash, miner.rewards_total, stealth};
}

}  // namespace nimbo
