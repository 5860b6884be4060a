// The block file read and written through the real block records: 2,000 blocks holding
// confidential transfers of realistic size (11-member rings, two outputs, 736-byte range
// proofs as hex), beside RapidJSON's DOM parse of the same bytes.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "node/chain/chain_state.hpp"

namespace {

using namespace corvane;

std::string hex_of(std::uint64_t seed, std::size_t bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out(bytes * 2, '0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = digits[x & 15];
  }
  return out;
}

ConfTx transfer(std::uint64_t seed) {
  TransferTx t;
  t.version = 1;
  t.tx_pubkey = hex_of(seed, 32);
  t.fee = 1;
  ConfInput in;
  for (std::uint64_t m = 0; m < 11; ++m) in.ring.push_back(seed * 11 + m);
  in.key_image = hex_of(seed + 1, 32);
  in.pseudo_commitment = hex_of(seed + 2, 32);
  ClsagSig sig;
  sig.c0 = hex_of(seed + 3, 32);
  for (std::uint64_t m = 0; m < 11; ++m) sig.s.push_back(hex_of(seed + 10 + m, 32));
  sig.d = hex_of(seed + 4, 32);
  in.clsag = sig;
  t.inputs = {in};
  for (std::uint64_t o = 0; o < 2; ++o)
    t.outputs.push_back(
        ConfOutput{hex_of(seed + 30 + o, 32), hex_of(seed + 40 + o, 32), hex_of(seed + 50 + o, 8)});
  t.range_proof = hex_of(seed + 5, 736);
  return ConfTx{t};
}

std::vector<MinedBlock> make_chain(std::uint32_t count) {
  std::vector<MinedBlock> chain(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    MinedBlock& b = chain[i];
    b.index = i + 1;
    b.timestamp = 1767225600000 + json::u128{i} * 120000;
    b.merkle_root = hex_of(i, 32);
    b.data = "Block " + std::to_string(i + 1) + " reward 50";
    b.previous_hash = i ? chain[i - 1].hash : "0";
    b.hash = hex_of(i + 100000, 32);
    b.nonce = i * 7919;
    b.conf_txs = {transfer(i * 100), transfer(i * 100 + 50)};
    b.tx_count = b.conf_txs.size();
    b.fees_collected = 2;
    b.coinbase_output = CoinbaseOutput{hex_of(i + 200000, 32), hex_of(i + 300000, 32), 52};
  }
  return chain;
}

const std::string& block_file() {
  static const std::string text = [] {
    std::string out;
    write_mined_block_list_json(make_chain(2000), out);
    return out;
  }();
  return text;
}

// Reading: the timed part builds the records (or the DOM); freeing them is timed separately in
// the "with_free" runs, since the typed records own every string and the DOM frees in chunks.
template <bool kWithFree>
void BM_BlockFile_Read(benchmark::State& state) {
  const std::string& text = block_file();
  for (auto _ : state) {
    auto chain = read_mined_block_list_json(text);
    if (!chain) state.SkipWithError(chain.error().c_str());
    benchmark::DoNotOptimize(chain);
    if constexpr (!kWithFree) state.PauseTiming();
    chain = {};
    if constexpr (!kWithFree) state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["file_bytes"] = static_cast<double>(text.size());
}

template <bool kWithFree>
void BM_BlockFile_Read_rapidjson(benchmark::State& state) {
  const std::string& text = block_file();
  for (auto _ : state) {
    auto doc = std::make_unique<rapidjson::Document>();
    doc->Parse(text.data(), text.size());
    if (doc->HasParseError()) state.SkipWithError("rapidjson parse error");
    benchmark::DoNotOptimize(doc);
    if constexpr (!kWithFree) state.PauseTiming();
    doc.reset();
    if constexpr (!kWithFree) state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Writing: into one buffer kept across saves, as a store does; the "fresh_buffer" run grows a
// new buffer from 128 bytes each time, which on this machine mostly measures page faults.
template <bool kFresh>
void BM_BlockFile_Write(benchmark::State& state) {
  const auto chain = *read_mined_block_list_json(block_file());
  std::string out;
  for (auto _ : state) {
    if constexpr (kFresh) {
      std::string fresh;
      fresh.reserve(128);
      write_mined_block_list_json(chain, fresh);
      benchmark::DoNotOptimize(fresh);
      out.swap(fresh);
    } else {
      out.clear();
      write_mined_block_list_json(chain, out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

}  // namespace

BENCHMARK(BM_BlockFile_Read<false>)->Name("BM_BlockFile_Read")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockFile_Read_rapidjson<false>)
    ->Name("BM_BlockFile_Read/rapidjson")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockFile_Read<true>)->Name("BM_BlockFile_Read/with_free")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockFile_Read_rapidjson<true>)
    ->Name("BM_BlockFile_Read/rapidjson_with_free")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockFile_Write<false>)->Name("BM_BlockFile_Write")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockFile_Write<true>)->Name("BM_BlockFile_Write/fresh_buffer")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
