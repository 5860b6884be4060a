// One `balance` command through the page-command dispatcher (arguments read, the view computed on
// the blocking pool, the record written) beside the engine's own balance view over the same chain
// copy and wallet (the chain's own state: its output index is what the balance scans): the command
// layer's cost is the ratio of the two (both the first view of the opened wallet, a whole scan). The
// engine's balance again once a block has arrived, from what the wallet kept of its last view.
#include <utility>

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <stdexcept>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "bench/chain_fixture.hpp"
#include "engine/views.hpp"
#include "node/pools/chain_pools_link.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/test_wallet.hpp"

namespace {

using namespace corvane;

struct Fixture {
  explicit Fixture(std::size_t blocks)
      : chain{std::make_shared<SharedChain>(bench::transfer_chain(blocks)), std::make_shared<StateCache>()},
        wallet{testing::wallet_from_secret("bench-wallet"), bench::bench_dir() / "bench.zphr", false} {
    install_chain_pools();
    // The state of the chain itself, as the engine holds it after the node's import (and on disk):
    // the balance scans its whole output index.
    auto state = replay_chain(bench::transfer_chain(blocks), 0);  // the difficulty it is mined at
    if (!state) throw std::runtime_error("the chain does not replay: " + state.error());
    save_chain_state(*state);
    chain.cache->remember_state(bench::transfer_chain(blocks), std::move(*state));
  }
  BlockStore chain;
  nimbo::OpenWallet wallet;
};

void BM_EngineBalance(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The first view of an opened wallet: it scans the whole chain.
    state.PauseTiming();
    f.wallet.scan = std::make_shared<nimbo::OwnedScan>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(nimbo::wallet_balance_info(f.wallet, f.chain));
  }
  set_chain_pools(nullptr);
}
BENCHMARK(BM_EngineBalance)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The balance once a block has arrived since the last view: the chain one block shorter is viewed
// first (untimed), then the whole chain; the wallet keeps what it scanned between the two.
void BM_EngineBalanceAfterABlock(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  Fixture f(n);
  const auto& blocks = bench::transfer_chain(n);
  const std::vector<MinedBlock> shorter(blocks.begin(), blocks.end() - 1);
  auto before = replay_chain(shorter, 0);
  if (!before) throw std::runtime_error("the chain does not replay: " + before.error());
  BlockStore previous{std::make_shared<SharedChain>(shorter), std::make_shared<StateCache>()};
  previous.cache->remember_state(shorter, std::move(*before));
  for (auto _ : state) {
    state.PauseTiming();
    benchmark::DoNotOptimize(nimbo::wallet_balance_info(f.wallet, previous));
    state.ResumeTiming();
    benchmark::DoNotOptimize(nimbo::wallet_balance_info(f.wallet, f.chain));
  }
  set_chain_pools(nullptr);
}
BENCHMARK(BM_EngineBalanceAfterABlock)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Invoke(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  testing::Runtime rt(2);
  nimbo::Settings settings;
  settings.node = "127.0.0.1:9";
  settings.data_dir = bench::bench_dir().string();
  auto app = std::make_shared<nimbo::AppState>(bench::bench_dir() / "settings.json", f.chain, settings,
                                               rt.ioc().get_executor());
  app->open_wallet->wallet = f.wallet;
  for (auto _ : state) {
    state.PauseTiming();
    app->open_wallet->wallet->scan = std::make_shared<nimbo::OwnedScan>();
    state.ResumeTiming();
    auto answer = boost::asio::co_spawn(rt.ioc(), nimbo::invoke(*app, "balance", "{}"), boost::asio::use_future).get();
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
  set_chain_pools(nullptr);
}
BENCHMARK(BM_Invoke)->Name("BM_Invoke/balance")->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
