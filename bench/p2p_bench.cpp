// Peer protocol costs: a Ping answered over a fresh TCP connection per request (as the protocol
// does) beside a bare accept-read-write-close server on the same runtime, the answer to a
// GetBlocksSince of 128 blocks, pings beside requests that count a large pool, the memory held by
// many slow inbound senders, and a fresh node syncing a chain of confidential transfers from another
// node beside replaying the same chain.
#include <utility>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <thread>

#include "bench/chain_fixture.hpp"
#include "node/chain/state_checkpoint.hpp"
#include "node/pools/chain_pools_link.hpp"
#include "node/common/settings.hpp"
#include "node/p2p/store_chain.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/p2p/sync.hpp"
#include "node/pools/txpool.hpp"
#include "platform/memory.hpp"
#include "tests/support/runtime.hpp"

namespace {

using namespace corvane;
using corvane::testing::Runtime;

// Only the chain reads a benchmark needs; the rest answers empty.
class BenchChain : public NodeChain {
 public:
  std::vector<MinedBlock> blocks;
  std::uint32_t tip_index() override { return blocks.empty() ? 0 : blocks.back().index; }
  std::pair<std::uint32_t, std::string> tip() override { return {tip_index(), "0"}; }
  bool has_block(const std::string&) override { return false; }
  std::vector<MinedBlock> blocks_since(std::uint32_t from, std::uint64_t limit) override {
    std::vector<MinedBlock> out;
    for (auto& b : blocks) {
      if (b.index > from && out.size() < limit) out.push_back(b);
    }
    return out;
  }
  json::u128 cumulative_work() override { return 0; }
  std::size_t import_segment(std::vector<MinedBlock>) override { return 0; }
  Result<void> verify_mempool_tx_signature(const MempoolTx&) override { return {}; }
  MempoolSubmit submit_to_mempool(const MempoolTx&) override { return MempoolSubmit::refused; }
  std::vector<MempoolTx> mempool_with_lock(std::uint64_t) override { return {}; }
  std::uint64_t count_recent_pool_entries() override { return 0; }
  ConfAdmit confpool_admit(const ConfTx&) override { return {}; }
  std::uint64_t confpool_count() override { return 0; }
  ChainSummary build_chain_summary(std::uint64_t) override { return {}; }
  std::optional<TxLookup> answer_tx_lookup(const std::string&) override { return std::nullopt; }
};

tcp::acceptor local_acceptor(asio::io_context& io) {
  return tcp::acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
}

std::string addr_of(const tcp::acceptor& a) { return "127.0.0.1:" + std::to_string(a.local_endpoint().port()); }

// The plain server: accept, read one frame, write it back, close.
asio::awaitable<void> bare_connection(tcp::socket s) {
  char prefix[4];
  boost::system::error_code ec;
  co_await asio::async_read(s, asio::buffer(prefix), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  std::uint32_t n = (std::uint32_t(std::uint8_t(prefix[0])) << 24) | (std::uint32_t(std::uint8_t(prefix[1])) << 16) |
                    (std::uint32_t(std::uint8_t(prefix[2])) << 8) | std::uint8_t(prefix[3]);
  std::string frame(prefix, 4);
  frame.resize(4 + n);
  co_await asio::async_read(s, asio::buffer(frame.data() + 4, n), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  co_await asio::async_write(s, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> bare_accept_loop(tcp::acceptor acceptor) {
  while (true) {
    tcp::socket s(asio::make_strand(acceptor.get_executor()));
    boost::system::error_code ec;
    co_await acceptor.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) continue;
    auto ex = s.get_executor();
    asio::co_spawn(ex, bare_connection(std::move(s)), asio::detached);
  }
}

constexpr int kClients = 64;

asio::awaitable<int> ping_client(std::string addr) {
  auto answer = co_await send_message(addr, NodeMessage{NodeMessage::Ping{}});
  co_return answer ? 1 : 0;
}

// Each iteration: 64 clients each send one Ping on a fresh connection and wait for the answer.
void run_pings(benchmark::State& state, Runtime& client_rt, const std::string& addr) {
  std::int64_t answered = 0;
  for (auto _ : state) {
    std::vector<std::future<int>> f;
    f.reserve(kClients);
    for (int i = 0; i < kClients; ++i) {
      f.push_back(asio::co_spawn(client_rt.ioc(), ping_client(addr), asio::use_future));
    }
    for (auto& x : f) answered += x.get();
  }
  state.SetItemsProcessed(answered);
  if (answered != static_cast<std::int64_t>(state.iterations()) * kClients) state.SkipWithError("unanswered ping");
}

// Every benchmark client is 127.0.0.1, where real peers would each have their own address.
struct LiftedLimits {
  explicit LiftedLimits(std::size_t per_addr = 1000) : saved(p2p_limits()) {
    p2p_limits().inbound_per_addr = per_addr;
    p2p_limits().inbound_per_group = std::max<std::size_t>(per_addr, 1000);
  }
  ~LiftedLimits() { p2p_limits() = saved; }
  P2pLimits saved;
};

void BM_PingPerConnection(benchmark::State& state) {
  LiftedLimits lifted;
  Runtime server(2), clients(2);
  auto acceptor = local_acceptor(server.ioc());
  auto addr = addr_of(acceptor);
  auto ctx = build_node_context(acceptor.local_endpoint().port(), std::make_shared<BenchChain>(),
                                std::make_shared<SharedPeerBook>());
  asio::co_spawn(server.ioc(), accept_loop(std::move(acceptor), ctx), asio::detached);
  run_pings(state, clients, addr);
}
BENCHMARK(BM_PingPerConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<MinedBlock> realistic_blocks(std::uint32_t count);

// A socket from a chosen loopback address to the node.
tcp::socket connect_from(asio::io_context& io, const char* from, const tcp::endpoint& to) {
  tcp::socket s(io, tcp::v4());
  s.bind(tcp::endpoint(asio::ip::make_address(from), 0));
  s.connect(to);
  return s;
}

std::string frame_text(const NodeMessage& m) {
  std::string body;
  write_node_message_json(m, body);
  std::uint32_t n = static_cast<std::uint32_t>(body.size());
  std::string f = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  return f + body;
}

// BM_PingPerConnection's load while one address (127.1.0.2) holds every connection it may with
// no-answer frames and another (127.2.0.3) pipelines block requests whose answers it never reads.
// The limit per address is twice the honest clients' count, so that their 64 connections from
// 127.0.0.1 (and those of the last round still closing) fit; the slowloris holds as many.
void BM_PingUnderSlowloris(benchmark::State& state) {
  LiftedLimits lifted(2 * kClients);
  auto saved = p2p_timeouts();
  p2p_timeouts().answer_write = std::chrono::seconds(2);
  Runtime server(2), clients(2);
  auto acceptor = local_acceptor(server.ioc());
  auto addr = addr_of(acceptor);
  const tcp::endpoint ep = acceptor.local_endpoint();
  auto chain = std::make_shared<BenchChain>();
  chain->blocks = realistic_blocks(64);
  auto ctx = build_node_context(ep.port(), chain, std::make_shared<SharedPeerBook>());
  asio::co_spawn(server.ioc(), accept_loop(std::move(acceptor), ctx), asio::detached);

  asio::io_context attacker_io;
  std::vector<tcp::socket> loris;
  const std::string pong = frame_text(NodeMessage{NodeMessage::Pong{}});
  for (int i = 0; i < 2 * kClients + 8; ++i) {
    boost::system::error_code ec;
    loris.push_back(connect_from(attacker_io, "127.1.0.2", ep));
    asio::write(loris.back(), asio::buffer(pong), ec);
  }
  std::atomic<bool> stop{false};
  std::thread keep_alive([&] {
    while (!stop) {
      for (auto& s : loris) {
        boost::system::error_code ec;
        asio::write(s, asio::buffer(pong), ec);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  std::thread never_reads([&] {
    std::string requests;
    for (int i = 0; i < 200; ++i) requests += frame_text(NodeMessage{NodeMessage::GetBlocksSince{0, 512}});
    while (!stop) {
      tcp::socket s(attacker_io);
      try {
        s = connect_from(attacker_io, "127.2.0.3", ep);
      } catch (const boost::system::system_error&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      s.non_blocking(true);
      for (int round = 0; round < 1000 && !stop; ++round) {
        boost::system::error_code ec;
        s.write_some(asio::buffer(requests), ec);
        if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ec && ec != asio::error::would_block) break;
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run_pings(state, clients, addr);
  stop = true;
  keep_alive.join();
  never_reads.join();
  p2p_timeouts() = saved;
}
BENCHMARK(BM_PingUnderSlowloris)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareAcceptEcho(benchmark::State& state) {
  Runtime server(2), clients(2);
  auto acceptor = local_acceptor(server.ioc());
  auto addr = addr_of(acceptor);
  asio::co_spawn(server.ioc(), bare_accept_loop(std::move(acceptor)), asio::detached);
  run_pings(state, clients, addr);
}
BENCHMARK(BM_BareAcceptEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string hex_text(std::size_t n, char c) { return std::string(n, c); }

// Blocks the size of a busy chain's: ten signed transparent transfers and a coinbase output each.
std::vector<MinedBlock> realistic_blocks(std::uint32_t count) {
  std::vector<MinedBlock> blocks;
  for (std::uint32_t i = 1; i <= count; ++i) {
    MinedBlock b;
    b.index = i;
    b.timestamp = 1'700'000'000'000ull + i * 60'000ull;
    b.merkle_root = hex_text(64, 'a');
    b.data = "coinbase:miner=CV1" + hex_text(40, 'b') + ";reward=65";
    b.previous_hash = hex_text(64, 'c');
    b.hash = hex_text(64, 'd');
    b.nonce = 123456789 + i;
    b.tx_count = 10;
    b.fees_collected = 10;
    for (int t = 0; t < 10; ++t) {
      Transaction tx;
      tx.tx_id = "tx" + hex_text(40, 'e');
      tx.sender_address = "CV1" + hex_text(40, 'f');
      tx.receiver_address = "CV1" + hex_text(40, '1');
      tx.amount = 1000 + t;
      tx.fee = 1;
      tx.timestamp = "2026-12-15 22:00:00 UTC";
      tx.block_index = i;
      tx.sender_pubkey = hex_text(64, '2');
      tx.nonce = t;
      tx.signed_at = 1'700'000'000;
      tx.signature = hex_text(128, '3');
      tx.sig_version = 1;
      b.transactions.push_back(tx);
    }
    b.coinbase_output = CoinbaseOutput{hex_text(64, '4'), hex_text(64, '5'), 65};
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// The node side of one GetBlocksSince: the dispatcher's answer and its frame bytes.
void BM_GetBlocksSince(benchmark::State& state) {
  auto chain = std::make_shared<BenchChain>();
  chain->blocks = realistic_blocks(static_cast<std::uint32_t>(state.range(0)));
  auto ctx = build_node_context(8001, chain, std::make_shared<SharedPeerBook>());
  asio::io_context io;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::optional<NodeMessage> answer;
    asio::co_spawn(
        io,
        [](NodeContext c, std::optional<NodeMessage>* out, std::uint64_t n) -> asio::awaitable<void> {
          *out = co_await handle_peer_message(NodeMessage{NodeMessage::GetBlocksSince{0, n}}, "127.0.0.1:5000", c);
        }(ctx, &answer, static_cast<std::uint64_t>(state.range(0))),
        asio::detached);
    io.run();
    io.restart();
    std::string body;
    write_node_message_json(*answer, body);
    bytes += body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_GetBlocksSince)->Arg(128)->Unit(benchmark::kMillisecond);

std::size_t status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return static_cast<std::size_t>(std::stoull(line.substr(std::strlen(key))));
  return 0;
}

// The node's answer to a GetBlocksSince of 512 blocks of 1 MB each, from the real block store:
// the process's peak resident memory while the answer is built and written to its frame, above
// what it held before, against the frame limit (goal: at most 3 times).
void BM_GetBlocksSincePeakMemory(benchmark::State& state) {
  std::vector<MinedBlock> blocks = realistic_blocks(static_cast<std::uint32_t>(state.range(0)));
  for (auto& b : blocks) b.data += std::string(1'000'000, 'x');
  BlockStore store{std::make_shared<SharedChain>(std::move(blocks)), std::make_shared<StateCache>()};
  auto ctx = build_node_context(8001, make_node_chain(store), std::make_shared<SharedPeerBook>());
  (void)store.chain->lock().file_text();  // the block file's text, kept by every running node
  asio::io_context io;
  double peak_ratio = 0;
  std::size_t answered = 0;
  for (auto _ : state) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // restarts the peak at the current size
    const std::size_t before = status_kib("VmRSS:");
    std::optional<NodeMessage> answer;
    std::string frame;
    asio::co_spawn(
        io,
        [](NodeContext c, std::optional<NodeMessage>* out, std::uint64_t n) -> asio::awaitable<void> {
          *out = co_await handle_peer_message(NodeMessage{NodeMessage::GetBlocksSince{0, n}}, "127.0.0.1:5000", c);
        }(ctx, &answer, static_cast<std::uint64_t>(state.range(0))),
        asio::detached);
    io.run();
    io.restart();
    write_node_message_json(*answer, frame);
    const std::size_t peak = status_kib("VmHWM:");
    peak_ratio = std::max(peak_ratio, static_cast<double>(peak > before ? peak - before : 0) * 1024 / MAX_FRAME_BYTES);
    answered = std::get<NodeMessage::Blocks>(answer->value).blocks.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["peak_over_frame_limit"] = peak_ratio;
  state.counters["blocks_answered"] = static_cast<double>(answered);
}
BENCHMARK(BM_GetBlocksSincePeakMemory)->Name("BM_GetBlocksSince/512/peak_memory")->Arg(512)->Iterations(3)->Unit(benchmark::kMillisecond);

std::size_t rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// 300 senders announce 10,000,000-byte frames and stall after 400 KB: the node's memory growth
// stays within the inbound read budget plus a margin.
void BM_SlowClientsMemory(benchmark::State& state) {
  LiftedLimits lifted;
  for (auto _ : state) {
    Runtime server(2);
    auto acceptor = local_acceptor(server.ioc());
    auto addr = addr_of(acceptor);
    auto saved = p2p_timeouts();
    p2p_timeouts().frame_read = std::chrono::seconds(30);
    auto ctx = build_node_context(acceptor.local_endpoint().port(), std::make_shared<BenchChain>(),
                                  std::make_shared<SharedPeerBook>());
    asio::co_spawn(server.ioc(), accept_loop(std::move(acceptor), ctx), asio::detached);
    std::size_t before = rss_bytes();
    asio::io_context client_io;
    std::string part(4 + 400'000, 'a');
    part[0] = 0x00, part[1] = static_cast<char>(0x98), part[2] = static_cast<char>(0x96), part[3] = static_cast<char>(0x80);
    std::vector<tcp::socket> clients;
    auto colon = addr.rfind(':');
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(addr.substr(colon + 1))));
    for (int i = 0; i < 300; ++i) {
      clients.emplace_back(client_io);
      clients.back().connect(ep);
      boost::system::error_code ec;
      asio::write(clients.back(), asio::buffer(part), ec);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::size_t after = rss_bytes();
    state.counters["rss_growth_MiB"] = static_cast<double>(after > before ? after - before : 0) / (1 << 20);
    state.counters["budget_MiB"] = static_cast<double>(inbound_read_budget().load()) / (1 << 20);
    clients.clear();
    p2p_timeouts() = saved;
  }
}
BENCHMARK(BM_SlowClientsMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A chain of 2 MB blocks whose answers keep to their byte budget (one block at least), as the
// node's own store does.
class BigBlockChain : public BenchChain {
 public:
  std::vector<MinedBlock> blocks_since_within(std::uint32_t from, std::uint64_t limit, std::size_t max_bytes) override {
    std::vector<MinedBlock> out;
    std::size_t bytes = 0;
    for (auto& b : blocks) {
      if (b.index <= from || out.size() >= limit) continue;
      if (!out.empty() && bytes + b.data.size() > max_bytes) break;
      bytes += b.data.size();
      out.push_back(b);
    }
    return out;
  }
};

// 64 clients of four networks ask for a chain of ten 2 MB blocks and read nothing. Reported: the
// resident memory's peak growth while they wait, what stays a second after they are gone, and
// the bound (three frames and the chain).
void BM_NeverReadingClientsMemory(benchmark::State& state) {
  platform::bound_allocator_arenas();  // as both programs do at start
  for (auto _ : state) {
    Runtime server(2);
    auto acceptor = local_acceptor(server.ioc());
    const tcp::endpoint ep = acceptor.local_endpoint();
    auto chain = std::make_shared<BigBlockChain>();
    for (std::uint32_t i = 1; i <= 10; ++i) {
      MinedBlock b;
      b.index = i;
      b.hash = std::string(64, 'd');
      b.previous_hash = std::string(64, 'c');
      b.data = std::string(std::size_t{2} << 20, 'p');
      chain->blocks.push_back(std::move(b));
    }
    auto ctx = build_node_context(ep.port(), chain, std::make_shared<SharedPeerBook>());
    asio::co_spawn(server.ioc(), accept_loop(std::move(acceptor), ctx), asio::detached);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    platform::give_back_free_memory();
    const std::size_t before = rss_bytes();
    asio::io_context client_io;
    std::vector<tcp::socket> clients;
    const std::string ask = frame_text(NodeMessage{NodeMessage::GetBlocksSince{0, 512}});
    for (int g = 0; g < 4; ++g)
      for (int a = 1; a <= 16; ++a) {
        tcp::socket s(client_io, tcp::v4());
        s.set_option(asio::socket_base::receive_buffer_size(4096));
        s.bind(tcp::endpoint(asio::ip::make_address("127." + std::to_string(20 + g) + ".0." + std::to_string(a)), 0));
        boost::system::error_code ec;
        s.connect(ep, ec);
        if (!ec) asio::write(s, asio::buffer(ask), ec);
        clients.push_back(std::move(s));
      }
    std::size_t peak = before;
    for (int i = 0; i < 40; ++i) {
      peak = std::max(peak, rss_bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    clients.clear();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t after = rss_bytes();
    auto mib = [](std::size_t v) { return static_cast<double>(v) / (1 << 20); };
    state.counters["peak_growth_MiB"] = mib(peak - before);
    state.counters["after_growth_MiB"] = mib(after > before ? after - before : 0);
    state.counters["bound_MiB"] = mib(ANSWER_BYTES_IN_FLIGHT + 10 * (std::size_t{2} << 20));
    state.counters["at_rest_MiB"] = mib(before);
  }
}
BENCHMARK(BM_NeverReadingClientsMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// BM_PingPerConnection's load while addresses of eight networks, seven each, announce 10 MB frames
// and stall after 400 KB.
void BM_PingUnderManyGroupSlowSenders(benchmark::State& state) {
  LiftedLimits lifted(2 * kClients);
  auto saved = p2p_timeouts();
  p2p_timeouts().frame_read = std::chrono::seconds(30);
  Runtime server(2), clients(2);
  auto acceptor = local_acceptor(server.ioc());
  auto addr = addr_of(acceptor);
  const tcp::endpoint ep = acceptor.local_endpoint();
  auto ctx = build_node_context(ep.port(), std::make_shared<BenchChain>(), std::make_shared<SharedPeerBook>());
  asio::co_spawn(server.ioc(), accept_loop(std::move(acceptor), ctx), asio::detached);
  asio::io_context attacker_io;
  std::string part(4 + 400'000, 'a');
  part[0] = 0x00, part[1] = static_cast<char>(0x98), part[2] = static_cast<char>(0x96), part[3] = static_cast<char>(0x80);
  std::vector<tcp::socket> stalled;
  for (int g = 0; g < 8; ++g)
    for (int a = 1; a <= 7; ++a) {
      tcp::socket s(attacker_io, tcp::v4());
      s.bind(tcp::endpoint(asio::ip::make_address("127." + std::to_string(40 + g) + ".0." + std::to_string(a)), 0));
      boost::system::error_code ec;
      s.connect(ep, ec);
      if (!ec) asio::write(s, asio::buffer(part), ec);
      stalled.push_back(std::move(s));
    }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run_pings(state, clients, addr);
  stalled.clear();
  p2p_timeouts() = saved;
}
BENCHMARK(BM_PingUnderManyGroupSlowSenders)->Unit(benchmark::kMillisecond)->UseRealTime();

// A chain whose pool count reads a real pool file of 1,950 entries, as the node's does.
class PoolFileChain : public BenchChain {
 public:
  PoolFileChain() {
    auto s = std::make_shared<NodeSettings>(*node_settings());
    s->data_dir = bench::bench_dir();
    install_node_settings(s);
    std::vector<MempoolTx> pool;
    for (int i = 0; i < 1950; ++i) pool.push_back(bench::signed_pool_entry(static_cast<std::uint64_t>(i) + 1));
    auto saved = save_mempool(pool);
    const std::size_t read = load_mempool().size();
    if (!saved || read != pool.size())
      throw std::runtime_error(fmt::format("pool file not written ({} of {} entries read back)", read, pool.size()));
  }
  std::uint64_t count_recent_pool_entries() override { return load_mempool().size(); }
};

asio::awaitable<void> keep_asking(std::string addr, NodeMessage ask, std::shared_ptr<std::atomic<bool>> stop,
                                  std::shared_ptr<std::atomic<std::int64_t>> answers) {
  while (!stop->load()) {
    auto answer = co_await send_message(addr, ask);
    if (answer) ++*answers;
  }
}

// One side Ping at a time, its answer awaited, while 16 other clients ask again and again for what
// counts the pool: none (argument 0, the reference), GetStatus (1) or GetChainSummary (2). Its time
// is the Ping's latency; the pool file must be read away from the workers that answer it.
void BM_PingBesideRequestsThatCountThePool(benchmark::State& state) {
  LiftedLimits lifted;
  Runtime server(2), clients(1), callers(2);
  auto acceptor = local_acceptor(server.ioc());
  auto addr = addr_of(acceptor);
  auto ctx = build_node_context(acceptor.local_endpoint().port(), std::make_shared<PoolFileChain>(),
                                std::make_shared<SharedPeerBook>());
  asio::co_spawn(server.ioc(), accept_loop(std::move(acceptor), ctx), asio::detached);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto answers = std::make_shared<std::atomic<std::int64_t>>(0);
  std::vector<std::future<void>> askers;
  if (state.range(0) > 0) {
    const NodeMessage ask = state.range(0) == 1 ? NodeMessage{NodeMessage::GetStatus{}}
                                                : NodeMessage{NodeMessage::GetChainSummary{}};
    for (int i = 0; i < 16; ++i)
      askers.push_back(asio::co_spawn(callers.ioc(), keep_asking(addr, ask, stop, answers), asio::use_future));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::int64_t answered = 0;
  std::vector<double> ms;
  const std::int64_t answers_before = answers->load();
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    answered += asio::co_spawn(clients.ioc(), ping_client(addr), asio::use_future).get();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  state.counters["counts_per_s"] = static_cast<double>(answers->load() - answers_before) / seconds;
  stop->store(true);
  for (auto& f : askers) f.get();
  if (answered != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("unanswered ping");
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  }
}
BENCHMARK(BM_PingBesideRequestsThatCountThePool)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sync and the replay of the same chain. Both report wall time and the CPU time of the whole
// process (for the sync, both nodes together); on a loaded machine the CPU figures are the steadier.

// Validation alone: the chain replayed from block 1 in memory.
void BM_ReplayChain(benchmark::State& state) { bench::replay_transfer_chain(state); }
BENCHMARK(BM_ReplayChain)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A fresh node (empty chain files, the file-backed pools) runs one sync pass against a node on
// 127.0.0.1 that holds the chain: tip survey, 128-block segments, imports with both files written.
void BM_SyncBlocks(benchmark::State& state) {
  const auto& blocks = bench::transfer_chain(static_cast<std::size_t>(state.range(0)));
  bench::bench_dir();
  install_chain_pools();
  Runtime server(2), client(2);
  auto acceptor = local_acceptor(server.ioc());
  auto addr = addr_of(acceptor);
  BlockStore source{std::make_shared<SharedChain>(blocks), std::make_shared<StateCache>()};
  auto ctx = build_node_context(acceptor.local_endpoint().port(), make_node_chain(source),
                                std::make_shared<SharedPeerBook>());
  asio::co_spawn(server.ioc(), accept_loop(std::move(acceptor), ctx), asio::detached);
  std::uint64_t imported = 0;
  double written = 0, files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BlockStore target = bench::fresh_sync_target();
    const std::uint64_t before = bench::bytes_written();
    state.ResumeTiming();
    SyncReport report;
    {
      bench::QuietStdout quiet;
      report = asio::co_spawn(client.ioc(), sync_pass(target, {addr}), asio::use_future).get();
      flush_state_checkpoints();  // the sync's last checkpoint counts
    }
    imported += report.imported;
    if (report.error) state.SkipWithError(report.error->c_str());
    written += static_cast<double>(bench::bytes_written() - before);
    files += static_cast<double>(std::filesystem::file_size(blocks_file_path()) +
                                 std::filesystem::file_size(chain_state_path()));
  }
  // Everything the process wrote (both nodes' files, the target's checkpoints) against the size of
  // the target's two files at the end.
  state.counters["written_to_files_ratio"] = files > 0 ? written / files : 0;
  if (imported != static_cast<std::uint64_t>(state.iterations()) * blocks.size())
    state.SkipWithError("blocks missing after the sync");
  state.SetItemsProcessed(static_cast<std::int64_t>(imported));
  set_chain_pools(nullptr);
}
BENCHMARK(BM_SyncBlocks)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
