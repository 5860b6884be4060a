// Chain costs: replaying and loading a chain, validating a block of confidential transfers against
// verifying them one by one, and appending a block to a long chain against copying a file of the
// same size.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "node/chain_state.hpp"
#include "node/checkpoints.hpp"
#include "node/config.hpp"
#include "node/crypto/group.hpp"
#include "node/difficulty.hpp"
#include "node/privacy/tx.hpp"
#include "node/storage.hpp"
#include "node/conf_block.hpp"
#include "node/privacy/txid.hpp"
#include "tests/node/conf_fixture.hpp"

namespace corvane {
namespace {

std::filesystem::path bench_dir() {
    static std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("zphr-chain-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        ::setenv("ZEPHYRIUM_DATA_DIR", d.c_str(), 1);
        return d;
    }();
    return dir;
}

// Nonce search over the hash state of the fixed prefix, split across threads.
void mine(MinedBlock& b, std::uint64_t work) {
    std::string prefix = block_hash_input(b.index, b.timestamp, b.merkle_root, b.data, b.previous_hash, 0);
    prefix.pop_back();
    crypto_hash_sha256_state base;
    crypto_hash_sha256_init(&base);
    crypto_hash_sha256_update(&base, reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size());
    const unsigned threads = 4;
    std::atomic<std::uint64_t> found{U64_MAX};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            static constexpr char hex[] = "0123456789abcdef";
            char h[64];
            for (std::uint64_t n = t; n < found.load(std::memory_order_relaxed); n += threads) {
                crypto_hash_sha256_state st = base;
                std::string s = std::to_string(n);
                crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(s.data()), s.size());
                unsigned char d[32];
                crypto_hash_sha256_final(&st, d);
                for (int i = 0; i < 8; ++i) {
                    h[2 * i] = hex[d[i] >> 4];
                    h[2 * i + 1] = hex[d[i] & 15];
                }
                if (pow_ok(std::string_view(h, 16), work)) {
                    std::uint64_t cur = found.load();
                    while (n < cur && !found.compare_exchange_weak(cur, n)) {
                    }
                    return;
                }
            }
        });
    for (auto& th : pool) th.join();
    b.nonce = found.load();
    b.hash = block_hash(b);
}

// A valid chain of empty blocks (a stealth coinbase output from the activation height on).
std::vector<MinedBlock> make_chain(std::size_t count) {
    const auto cache = bench_dir().parent_path() / ("zphr-bench-chain-" + std::to_string(count) + ".json");
    if (std::filesystem::exists(cache)) {
        std::ifstream in(cache, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto blocks = read_mined_block_list_json(text);
        if (blocks && blocks->size() == count && replay_chain(*blocks, 0)) return *blocks;
    }
    std::vector<MinedBlock> blocks;
    ChainState s = new_chain_state();
    s.difficulty = 0;
    u128 t = static_cast<u128>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count()) -
             static_cast<u128>(count + 10) * 600'000;
    for (std::size_t i = 0; i < count; ++i) {
        MinedBlock b;
        b.index = static_cast<std::uint32_t>(i + 1);
        b.previous_hash = blocks.empty() ? "0" : blocks.back().hash;
        b.timestamp = t + static_cast<u128>(i) * 600'000;
        std::uint64_t reward = max_block_reward(s.block_height, s.minted_supply);
        b.data = "coinbase: miner=CV1-bench reward=" + std::to_string(reward) + " height=" + std::to_string(b.index);
        if (b.index >= CONF_ACTIVATION_HEIGHT) {
            auto p = [] { return crypto::point_text(crypto::Point::base_mul(crypto::random_scalar())); };
            b.coinbase_output = CoinbaseOutput{p(), p(), reward};
            b.merkle_root = block_merkle_root(b.transactions, b.conf_txs, b.coinbase_output);
        }
        mine(b, required_work(s, b.index));
        apply_block_to_state(s, b);
        blocks.push_back(std::move(b));
    }
    std::ofstream(cache, std::ios::binary) << encode_blocks(blocks);
    return blocks;
}

// Ten CLSAG transfers with rings of 11 over an index of 40 outputs, at a height past CLSAG activation.
struct TransferBlock {
    ChainState state;
    std::vector<ConfTx> txs;
};
const TransferBlock& transfer_block() {
    static const TransferBlock b = [] {
        testing::ConfFixture f;
        f.add_outputs(40, 100, 1);
        TransferBlock out;
        for (std::size_t i = 0; i < 10; ++i) out.txs.push_back(f.transfer({i}, 2, true, 11, 85).tx);
        out.state = f.state;
        return out;
    }();
    return b;
}

void BM_ValidateBlock(benchmark::State& st) {
    const TransferBlock& b = transfer_block();
    for (auto _ : st) {
        auto r = validate_conf_block(b.state, b.txs, 85);
        if (!r) st.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_ValidateBlock)->ArgName("transfers")->Arg(10)->Unit(benchmark::kMillisecond);

// The same ten transfers, each verified on its own as a single-transaction list.
void BM_ValidateSingleTransfers(benchmark::State& st) {
    const TransferBlock& b = transfer_block();
    for (auto _ : st) {
        for (const ConfTx& t : b.txs) {
            auto r = validate_conf_block(b.state, std::span(&t, 1), 85);
            if (!r) st.SkipWithError(r.error().c_str());
        }
    }
}
BENCHMARK(BM_ValidateSingleTransfers)->ArgName("transfers")->Arg(10)->Unit(benchmark::kMillisecond);

void BM_ReplayChain(benchmark::State& st) {
    auto blocks = make_chain(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        auto r = replay_chain(blocks, 0);
        if (!r) st.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_ReplayChain)->Arg(1000)->Unit(benchmark::kMillisecond);

// Sends our console lines to /dev/null while a benchmark loop runs; the report is written afterwards.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

void write_store(const std::vector<MinedBlock>& blocks) {
    bench_dir();
    ChainState s = new_chain_state();
    s.difficulty = 0;
    save_chain_state(s);
    save_blocks(blocks);
}

void BM_LoadBlockStore(benchmark::State& st) {
    auto blocks = make_chain(static_cast<std::size_t>(st.range(0)));
    write_store(blocks);
    QuietStdout quiet;
    for (auto _ : st) {
        BlockStore s = load_block_store();
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_LoadBlockStore)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AppendBlock(benchmark::State& st) {
    auto blocks = make_chain(static_cast<std::size_t>(st.range(0)));
    MinedBlock last = blocks.back();
    blocks.pop_back();
    write_store(blocks);
    QuietStdout quiet;
    BlockStore store = load_block_store();
    ChainState before = *store.cache->cached_state_for(blocks, 0);
    // The first append fills the kept bytes of the old blocks.
    append_mined_block(*store.chain, *store.cache, last);
    for (auto _ : st) {
        st.PauseTiming();
        store.chain->lock().replace(blocks, blocks.size());
        store.cache->remember_state(blocks, before);
        st.ResumeTiming();
        append_mined_block(*store.chain, *store.cache, last);
    }
    st.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(blocks_file_path()));
}
BENCHMARK(BM_AppendBlock)->ArgName("chain")->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CopyFile(benchmark::State& st) {
    auto blocks = make_chain(10000);
    write_store(blocks);
    const auto src = blocks_file_path();
    const auto dst = bench_dir() / "copy.json";
    for (auto _ : st) {
        std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
        std::FILE* f = std::fopen(dst.c_str(), "rb+");
        ::fsync(::fileno(f));
        std::fclose(f);
    }
    st.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(src));
}
BENCHMARK(BM_CopyFile)->Name("BM_CopyFile/same_size")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
