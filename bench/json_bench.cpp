// Reading and writing a block-file-sized compact array of typed records, beside the DOM parse
// and writer of two JSON libraries on the same bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>
#include <vector>

#include "node/json/record.hpp"

// Heap accounting for the peak-memory figure: live bytes and their high-water mark.
// Counted only while the peak-memory run is on, so the timed runs pay nothing for it.
namespace heap {
// Read by both allocation operators on every call, so a relaxed load keeps the switched-off cost
// to one flag test.
std::atomic<bool> counting{false};
// May go below zero, since a block allocated before counting began is still subtracted when it is
// freed during it.
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};
void add(std::int64_t n) {
  if (!counting.load(std::memory_order_relaxed)) return;
  // fetch_add returns the value before the change, so n is added again to get the total this call
  // produced.
  const std::int64_t now = live.fetch_add(n) + n;
  std::int64_t p = peak.load();
  // Raises the peak without a lock. A failed exchange reloads p, so the loop ends once this total
  // is stored or another thread has stored one at least as high. Frees pass a negative n and can't
  // lower the peak.
  while (now > p && !peak.compare_exchange_weak(p, now)) {
  }
}
}  // namespace heap

// Replaces the global operator for the whole program, and the default array form forwards here
// too, so allocations inside the JSON code are seen without changing it. Memory that a library
// takes from malloc directly isn't counted.
void* operator new(std::size_t n) {
  void* p = std::malloc(n);
  if (!p) throw std::bad_alloc();
  // Counts the usable size rather than n, because delete can ask for the same number later and the
  // two then cancel exactly.
  if (heap::counting.load(std::memory_order_relaxed)) heap::add(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // The size has to be read before free, after which the pointer may no longer be queried.
  if (heap::counting.load(std::memory_order_relaxed)) heap::add(-static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
// The size argument is ignored: the unsized form subtracts the usable size, which is what new
// added.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {
namespace json = corvane::json;

// Innermost of three nested record types: a block holds transactions and a transaction holds
// inputs, so one read exercises vectors of records at two depths.
struct BenchInput {
  std::string commitment;
  std::vector<std::string> ring;
  std::string key_image;
  std::optional<std::string> signature;
};
// Ties JSON names to members for one type; the Tag parameter is what separates this overload from
// those of the other records. A new member needs a field here as well to take part in reading and
// writing.
constexpr auto json_record(json::Tag<BenchInput>) {
  using json::field;
  return json::record("BenchInput", field("commitment", &BenchInput::commitment), field("ring", &BenchInput::ring),
                      field("key_image", &BenchInput::key_image),
                      field("signature", &BenchInput::signature).optional_with_default().omit_absent());
}

struct BenchTx {
  std::string tx_id;
  std::string sender;
  std::string receiver;
  std::uint64_t amount = 0;
  std::uint64_t fee = 0;
  // Signed, unlike the amounts, and filled with negative values so that the minus sign is
  // exercised too.
  std::int64_t signed_at = 0;
  std::vector<BenchInput> inputs;
  std::string range_proof;
};
constexpr auto json_record(json::Tag<BenchTx>) {
  using json::field;
  return json::record("BenchTx", field("tx_id", &BenchTx::tx_id), field("sender", &BenchTx::sender),
                      field("receiver", &BenchTx::receiver), field("amount", &BenchTx::amount),
                      field("fee", &BenchTx::fee), field("signed_at", &BenchTx::signed_at).defaulted(),
                      field("inputs", &BenchTx::inputs).defaulted(), field("range_proof", &BenchTx::range_proof));
}

struct BenchBlock {
  std::uint32_t index = 0;
  // A 128-bit integer, so the typed reader and writer also handle a number wider than 64 bits.
  json::u128 timestamp = 0;
  std::string previous_hash;
  std::string hash;
  std::uint64_t nonce = 0;
  std::uint32_t difficulty = 0;
  std::vector<BenchTx> transactions;
  // Set on odd blocks only, so half of the records leave it absent.
  std::optional<std::string> coinbase;
};
constexpr auto json_record(json::Tag<BenchBlock>) {
  using json::field;
  return json::record("BenchBlock", field("index", &BenchBlock::index), field("timestamp", &BenchBlock::timestamp),
                      field("previous_hash", &BenchBlock::previous_hash), field("hash", &BenchBlock::hash),
                      field("nonce", &BenchBlock::nonce), field("difficulty", &BenchBlock::difficulty),
                      field("transactions", &BenchBlock::transactions).defaulted(),
                      field("coinbase", &BenchBlock::coinbase).optional_with_default().omit_absent());
}

// Deterministic filler text: the same seed and length give the same string, which keeps the file
// identical from run to run. Each character takes the low four bits of the next xorshift state.
std::string hex(std::uint64_t seed, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s(n, '0');
  // A zero state would stay zero under xorshift and yield only '0' characters. Adding 1 makes even
  // seed 0 start from a nonzero state.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = digits[x & 15];
  }
  return s;
}

// One seed runs through all blocks and is advanced for each string, so no two strings start from
// the same generator state.
std::vector<BenchBlock> make_blocks(std::size_t count) {
  std::vector<BenchBlock> blocks(count);
  std::uint64_t seed = 1;
  for (std::size_t b = 0; b < count; ++b) {
    BenchBlock& blk = blocks[b];
    blk.index = static_cast<std::uint32_t>(b);
    blk.timestamp = 1700000000000ULL + b * 60000;
    blk.previous_hash = hex(seed++, 64);
    blk.hash = hex(seed++, 64);
    blk.nonce = seed * 7919;
    blk.difficulty = 4;
    if (b % 2) blk.coinbase = hex(seed++, 64);
    // Every fourth block carries two transactions: 20,000 blocks give 5,000 * 2 + 15,000 = 25,000
    // transactions.
    const int txs = b % 4 == 0 ? 2 : 1;
    for (int t = 0; t < txs; ++t) {
      BenchTx tx;
      tx.tx_id = hex(seed++, 64);
      tx.sender = "ZPHR" + hex(seed++, 40);
      tx.receiver = "ZPHR" + hex(seed++, 40);
      tx.amount = seed * 1000;
      tx.fee = 10;
      tx.signed_at = -static_cast<std::int64_t>(seed);
      BenchInput in;
      in.commitment = hex(seed++, 64);
      for (int r = 0; r < 3; ++r) in.ring.push_back(hex(seed++, 64));
      in.key_image = hex(seed++, 64);
      in.signature = hex(seed++, 128);
      tx.inputs.push_back(std::move(in));
      // The longest string by far: 1100 of the 1700 characters in a transaction's strings, so long
      // string runs weigh heavily in the throughput figures.
      tx.range_proof = hex(seed++, 1100);
      blk.transactions.push_back(std::move(tx));
    }
  }
  return blocks;
}

const std::string& file_text() {
  // Built on the first call and kept until exit, so all the benchmarks work on the same bytes.
  // They call it ahead of their loops, which keeps generation out of the timing.
  static const std::string text = json::to_compact(make_blocks(20000));
  return text;
}

void BM_Read_ours(benchmark::State& state) {
  const std::string& text = file_text();
  for (auto _ : state) {
    auto blocks = json::from_json<std::vector<BenchBlock>>(text);
    if (!blocks) state.SkipWithError(blocks.error().c_str());
    benchmark::DoNotOptimize(blocks);
    // Freeing the result is not part of reading (for any side).
    state.PauseTiming();
    // Assigning an empty value destroys the records while the clock is stopped.
    blocks = {};
    state.ResumeTiming();
  }
  // The total of bytes over all rounds, from which the library reports bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_Read_rapidjson(benchmark::State& state) {
  const std::string& text = file_text();
  for (auto _ : state) {
    // Held by pointer so that reset() can release the whole document, its allocator included,
    // during the pause.
    auto doc = std::make_unique<rapidjson::Document>();
    // The form taking a pointer and a length leaves the text untouched, unlike RapidJSON's in-situ
    // parsing, so the shared text can be read again in the next round.
    doc->Parse(text.data(), text.size());
    if (doc->HasParseError()) state.SkipWithError("parse error");
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Read_nlohmann(benchmark::State& state) {
  const std::string& text = file_text();
  for (auto _ : state) {
    // Malformed text would throw here, which is why no error branch follows.
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    doc = nullptr;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Write_ours(benchmark::State& state) {
  const std::string& text = file_text();
  // Parsed once before timing, so only serialisation is measured. The dereference relies on the
  // text being what to_compact produced.
  const auto blocks = *json::from_json<std::vector<BenchBlock>>(text);
  for (auto _ : state) {
    std::string out = json::to_compact(blocks);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Write_rapidjson(benchmark::State& state) {
  const std::string& text = file_text();
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  for (auto _ : state) {
    // A new buffer each round, so growing the output is timed here as it is for the string on our
    // side.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // Accept walks the document and sends each value to the writer as an event.
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Peak heap growth of one typed read (records included), against the file size.
void BM_Read_ours_peak_memory(benchmark::State& state) {
  const std::string& text = file_text();
  double ratio = 0;
  for (auto _ : state) {
    // The order matters: file_text() has already run, both totals are cleared, and only then is
    // counting switched on. It goes off again right after the read, so neither building the text
    // nor destroying the records is counted.
    heap::live.store(0);
    heap::peak.store(0);
    heap::counting.store(true);
    auto blocks = json::from_json<std::vector<BenchBlock>>(text);
    heap::counting.store(false);
    benchmark::DoNotOptimize(blocks);
    // Peak bytes per byte of text: a 50 MB file with a peak of 100 MB gives 2.0.
    ratio = static_cast<double>(heap::peak.load()) / static_cast<double>(text.size());
  }
  state.counters["peak_over_file"] = ratio;
}

}  // namespace

BENCHMARK(BM_Read_ours)->Name("BM_Read/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_rapidjson)->Name("BM_Read/rapidjson")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_nlohmann)->Name("BM_Read/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_ours)->Name("BM_Write/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_rapidjson)->Name("BM_Write/rapidjson")->Unit(benchmark::kMillisecond);
// One iteration is enough, since the figure of interest is the counter and not the time.
BENCHMARK(BM_Read_ours_peak_memory)->Name("BM_Read/ours_peak_memory")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
