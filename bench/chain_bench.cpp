// Chain costs: replaying and loading a chain, validating a block of confidential transfers against
// verifying them one by one, and appending blocks to a long chain (the miner's path and a peer's)
// against writing the same bytes and against copying a file of the chain's size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "bench/chain_fixture.hpp"
#include "node/chain/state_checkpoint.hpp"
#include "node/common/settings.hpp"
#include "node/records/conf_tx.hpp"
#include "platform/memory.hpp"
#include "tests/support/conf_fixture.hpp"

namespace corvane {
namespace {

using bench::bench_dir;
using bench::make_chain;
using bench::QuietStdout;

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

// Start-up of a node over the files it left: the block file and the chain state of those blocks.
void write_node_files(const std::vector<MinedBlock>& blocks) {
    bench_dir();
    auto s = replay_chain(blocks, 0);
    if (!s) std::abort();
    save_chain_state(*s);
    save_blocks(blocks);
}

template <bool Transfers>
void BM_StartUp(benchmark::State& st) {
    const auto n = static_cast<std::size_t>(st.range(0));
    write_node_files(Transfers ? bench::transfer_chain(n) : make_chain(n));
    QuietStdout quiet;
    for (auto _ : st) {
        BlockStore s = load_block_store();
        if (chain_tip_index(*s.chain) != n) st.SkipWithError("blocks were dropped");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_StartUp<false>)->Name("BM_StartUp/empty_blocks")->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StartUp<true>)->Name("BM_StartUp/one_transfer_each")->Arg(2'000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Blocks appended one after another to a chain of 10,000 or 50,000, by the miner's path and by the
// peer's (import_segment), beside writing the same bytes (the block's text and the state file) to a new
// file with one flush: what an append cannot go below.
constexpr std::size_t kChain = 10'000;
constexpr std::size_t kAppended = 150;

template <bool FromPeer>
void BM_AppendBlock(benchmark::State& st) {
    const auto length = static_cast<std::size_t>(st.range(0));
    auto blocks = make_chain(length + kAppended);
    const std::vector<MinedBlock> base(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(length));
    write_store(base);
    QuietStdout quiet;
    BlockStore store = load_block_store();
    std::size_t next = length;
    const auto before = std::filesystem::file_size(blocks_file_path());
    const std::uint64_t written_before = bench::bytes_written();
    for (auto _ : st) {
        if (FromPeer)
            benchmark::DoNotOptimize(import_segment(*store.chain, *store.cache, {blocks[next]}));
        else
            append_mined_block(*store.chain, *store.cache, blocks[next]);
        ++next;
    }
    flush_state_checkpoints();
    const double appended = static_cast<double>(next - length);
    if (chain_tip_index(*store.chain) != next) st.SkipWithError("a block was not taken");
    st.counters["block_bytes"] = static_cast<double>(std::filesystem::file_size(blocks_file_path()) - before) / appended;
    // Both files, the state checkpoints written behind the chain included.
    st.counters["written_per_block"] = static_cast<double>(bench::bytes_written() - written_before) / appended;
    st.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(blocks_file_path()));
    st.counters["state_bytes"] = static_cast<double>(std::filesystem::file_size(chain_state_path()));
}
BENCHMARK(BM_AppendBlock<false>)
    ->Name("BM_AppendBlock/miner")
    ->Arg(kChain)
    ->Arg(50'000)
    ->Iterations(kAppended)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendBlock<true>)
    ->Name("BM_AppendBlock/peer")
    ->Arg(kChain)
    ->Arg(50'000)
    ->Iterations(kAppended)
    ->Unit(benchmark::kMillisecond);

void BM_WriteSameBytes(benchmark::State& st) {
    auto blocks = make_chain(kChain + 1);
    write_store(std::vector<MinedBlock>(blocks.begin(), blocks.begin() + kChain));
    {
        QuietStdout quiet;
        (void)load_block_store();  // writes the state file of the chain
    }
    std::string bytes;
    write_mined_block_json(blocks.back(), bytes);
    {
        std::ifstream in(chain_state_path(), std::ios::binary);
        bytes.append((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    const auto dst = bench_dir() / "same_bytes.json";
    for (auto _ : st) {
        std::FILE* f = std::fopen(dst.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fflush(f);
        ::fsync(::fileno(f));
        std::fclose(f);
    }
    st.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMillisecond);

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Resident memory after 45 blocks imported on threads of their own (as the blocking pool runs
// them), beside the memory at serving: as the imports leave it, and once the free pages are given
// back the way the node does after an import.
void BM_ImportMemory(benchmark::State& st) {
    platform::bound_allocator_arenas();
    auto blocks = make_chain(kChain + 45);
    write_store(std::vector<MinedBlock>(blocks.begin(), blocks.begin() + kChain));
    QuietStdout quiet;
    for (auto _ : st) {
        BlockStore store = load_block_store();
        platform::give_back_free_memory();
        const std::size_t serving = resident_bytes();
        for (std::size_t i = kChain; i < blocks.size(); ++i) {
            std::thread([&, i] { (void)import_segment(*store.chain, *store.cache, {blocks[i]}); }).join();
        }
        const std::size_t after = resident_bytes();
        platform::give_back_free_memory();
        const std::size_t trimmed = resident_bytes();
        st.counters["serving_MiB"] = static_cast<double>(serving) / (1 << 20);
        st.counters["after_imports_ratio"] = static_cast<double>(after) / static_cast<double>(serving);
        st.counters["given_back_ratio"] = static_cast<double>(trimmed) / static_cast<double>(serving);
        if (chain_tip_index(*store.chain) != blocks.size()) st.SkipWithError("a block was not taken");
    }
}
BENCHMARK(BM_ImportMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CopyFile(benchmark::State& st) {
    auto blocks = make_chain(kChain);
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
