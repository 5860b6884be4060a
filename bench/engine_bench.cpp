// The desktop engine's sync step against a node on 127.0.0.1 that holds a chain of confidential
// transfers, beside validating the same blocks from memory: the engine's overhead over validation
// (requests of 128 blocks, imports with both chain files written) is the ratio of the two.
#include <utility>

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/chain_fixture.hpp"
#include "engine/node_access.hpp"
#include "node/common/settings.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/p2p/store_chain.hpp"
#include "node/pools/chain_pools_link.hpp"
#include "tests/support/runtime.hpp"

namespace {

using namespace corvane;
using corvane::testing::Runtime;


void BM_ReplayChain(benchmark::State& state) { bench::replay_transfer_chain(state); }
BENCHMARK(BM_ReplayChain)->Arg(2000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A fresh engine chain (empty files, the file-backed pools) runs sync steps against the node until
// it holds the whole chain.
void BM_EngineSync(benchmark::State& state) {
  const auto& blocks = bench::transfer_chain(static_cast<std::size_t>(state.range(0)));
  bench::bench_dir();
  install_chain_pools();
  Runtime server(2), client(2);
  tcp::acceptor acceptor(server.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string addr = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  BlockStore source{std::make_shared<SharedChain>(blocks), std::make_shared<StateCache>()};
  auto ctx = build_node_context(acceptor.local_endpoint().port(), make_node_chain(source),
                                std::make_shared<SharedPeerBook>());
  asio::co_spawn(server.ioc(), accept_loop(std::move(acceptor), ctx), asio::detached);
  std::uint64_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BlockStore target = bench::fresh_sync_target();
    state.ResumeTiming();
    nimbo::SyncReport report;
    {
      bench::QuietStdout quiet;
      do {
        report = asio::co_spawn(client.ioc(), nimbo::sync_task(addr, target), asio::use_future).get();
        added += report.added;
      } while (!report.synced && !report.error && report.added > 0);
    }
    if (report.error) state.SkipWithError(report.error->c_str());
  }
  if (added != static_cast<std::uint64_t>(state.iterations()) * blocks.size())
    state.SkipWithError("blocks missing after the sync");
  state.SetItemsProcessed(static_cast<std::int64_t>(added));
  set_chain_pools(nullptr);
}
BENCHMARK(BM_EngineSync)->Arg(2000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
