// The local web site under load: requests per second over keep-alive connections, 8 clients at
// once, for /api/stats against a data directory holding a 10,000-block chain, beside the
// constant /health answer of the same server. Fresh connections from a second client while one
// client holds all the connections it can, beside the same without it: at least half the rate.
// One /api/stats at a time, warm and as the first request after a block.
#include <utility>

#include <benchmark/benchmark.h>
#include <netinet/in.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/chain_fixture.hpp"
#include "node/web/server.hpp"
#include "tests/support/runtime.hpp"

namespace {

using namespace corvane;

// The chain's state, as its file holds it.
ChainState& served_state() {
  static ChainState state;
  return state;
}

// One server for the whole run; the chain's state file is written before it starts.
std::uint16_t server_port(std::size_t chain_blocks) {
  static std::once_flag once;
  static std::uint16_t port = 0;
  std::call_once(once, [chain_blocks] {
    bench::bench_dir();
    {
      bench::QuietStdout quiet;
      std::vector<MinedBlock> blocks = bench::make_chain(chain_blocks);
      auto state = replay_chain(blocks, 0);
      if (!state || !try_save_chain_state(*state)) std::abort();
      served_state() = std::move(*state);
    }
    static corvane::testing::Runtime rt(4);
    std::promise<std::uint16_t> bound;
    WebOptions o;
    o.bind = "127.0.0.1";
    o.faucet = FaucetServices{};
    o.on_listening = [&bound](std::uint16_t p, std::function<void()>) { bound.set_value(p); };
    boost::asio::co_spawn(rt.ioc(), serve_web(0, std::move(o)), boost::asio::detached);
    port = bound.get_future().get();
  });
  return port;
}

// One keep-alive connection; each call sends one GET and reads the whole answer.
class Client {
 public:
  explicit Client(std::uint16_t port, const char* from = "127.0.0.1") : socket_(ioc_) {
    socket_.open(boost::asio::ip::tcp::v4());
    // The port is then chosen at connect, by the whole address pair: thousands of short
    // connections in a row leave no search through ports still in use.
    const int defer = 1;
    ::setsockopt(socket_.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &defer, sizeof defer);
    socket_.bind({boost::asio::ip::make_address(from), 0});
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  std::size_t get(const std::string& request) {
    boost::asio::write(socket_, boost::asio::buffer(request));
    for (;;) {
      auto end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto cl = pending_.find("Content-Length: ");
        std::size_t body = cl < end ? std::stoul(pending_.substr(cl + 16)) : 0;
        if (pending_.size() >= end + 4 + body) {
          pending_.erase(0, end + 4 + body);
          return body;
        }
      }
      char buf[65536];
      std::size_t n = socket_.read_some(boost::asio::buffer(buf));
      pending_.append(buf, n);
    }
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  std::string pending_;
};

void run_requests(benchmark::State& state, const std::string& path) {
  // Shown once every thread holds its connection: the loop starts together for all of them.
  Client client(server_port(10'000));
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  std::size_t bytes = 0;
  for (auto _ : state) bytes += client.get(request);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Health(benchmark::State& state) { run_requests(state, "/health"); }
BENCHMARK(BM_Health)->Threads(8)->UseRealTime()->MinTime(2.0);

void BM_ApiStats(benchmark::State& state) { run_requests(state, "/api/stats"); }
BENCHMARK(BM_ApiStats)->ArgName("chain")->Arg(10'000)->Threads(8)->UseRealTime()->MinTime(2.0);

// One client's /api/stats, warm (argument 0: the state file left alone since the last answer) or
// as the first request after a block (1: the state file written again just before, untimed).
void BM_ApiStatsOnce(benchmark::State& state) {
  Client client(server_port(10'000));
  const std::string request = "GET /api/stats HTTP/1.1\r\nHost: bench\r\n\r\n";
  const bool after_block = state.range(0) == 1;
  if (!after_block) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the file settles: answers come from memory
    client.get(request);
  }
  for (auto _ : state) {
    if (after_block) {
      state.PauseTiming();
      if (!try_save_chain_state(served_state())) state.SkipWithError("state file not written");
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(client.get(request));
  }
}
BENCHMARK(BM_ApiStatsOnce)->ArgName("after_block")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One client (127.0.0.1) holds 256 connections kept alive after a request and 300 that never
// finish theirs; another host (127.0.0.2) asks /health on a fresh connection each time. Answers
// per second; refused connections count for nothing.
void BM_HealthBesideAHoldingClient(benchmark::State& state) {
  const std::uint16_t port = server_port(10'000);
  boost::asio::io_context ioc;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> held;
  if (state.range(0) != 0) {
    for (int k = 0; k < 556; ++k) {
      auto s = std::make_unique<boost::asio::ip::tcp::socket>(ioc);
      boost::system::error_code ec;
      s->open(boost::asio::ip::tcp::v4(), ec);
      s->bind({boost::asio::ip::make_address("127.0.0.1"), 0}, ec);
      s->connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
      const std::string bytes = k < 256 ? "GET /health HTTP/1.1\r\nHost: b\r\n\r\n" : "GET /health HTTP/1.1\r\nHost:";
      boost::asio::write(*s, boost::asio::buffer(bytes), ec);
      held.push_back(std::move(s));
    }
  }
  std::int64_t answered = 0;
  for (auto _ : state) {
    try {
      Client c(port, "127.0.0.2");
      c.get("GET /health HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n");
      ++answered;
    } catch (const std::exception&) {
    }
  }
  state.SetItemsProcessed(answered);
  state.counters["answered"] = benchmark::Counter(static_cast<double>(answered) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HealthBesideAHoldingClient)->ArgName("holding")->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
