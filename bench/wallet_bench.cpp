// Opening a wallet file at the default costs beside the bare key derivation with the same costs:
// reading, decrypting and parsing should add next to nothing to the derivation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "node/wallet/wallet_file.hpp"
#include "platform/random.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::WalletFile;
using corvane::save_wallet_file;

// Used to write the file, to open it and for the bare derivation, so the two benchmarks derive
// from the same input.
constexpr std::string_view kPassword = "benchmark password";

// A fixed record, so the file holds the same wallet fields on every run.
WalletFile bench_record() {
  WalletFile w;
  w.address = "CV1-6ac5561f47f2649f0af65e0f5b24d48f6ad0c5601c82211303e5b2ac3e2a578f-A56E";
  w.scan_private = "a40ad84a1f030fad2c103830d808e8ba11bc73aae0b4ff5cb8081a86d575b006";
  w.spend_private = "913a29c1c1e63efd6291b602317302e87f4cb4a0e35f5d9f92cb0919baaa770d";
  w.balance = 1234;
  w.version = "4.0.0";
  w.seed_phrase = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  return w;
}

// A v4 wallet file in a fresh folder, removed when the benchmark ends.
struct BenchWallet {
  BenchWallet() {
    // A random name keeps parallel runs from sharing, or removing, each other's folder.
    folder = fs::temp_directory_path() / ("zphr-wallet-bench-" + std::to_string(platform::random_u64()));
    fs::create_directories(folder);
    path = folder / "wallet_bench.zphr";
    // Written once, before any timing. A failed write is only noted here, and the benchmark
    // reports it before its loop.
    ok = save_wallet_file(path, bench_record(), kPassword);
  }
  ~BenchWallet() {
    // Removal errors are dropped, since a destructor must not throw.
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder;
  fs::path path;
  bool ok = false;
};

void BM_OpenWallet_v4(benchmark::State& state) {
  BenchWallet wallet;
  if (!wallet.ok) state.SkipWithError("the wallet file could not be written");
  for (auto _ : state) {
    // Goes back to the file each time, so the reading, the derivation, the decryption and the
    // parsing are all inside the measurement.
    auto opened = corvane::migrate_wallet_file(wallet.path, kPassword);
    if (!opened) state.SkipWithError("the wallet file did not open");
    benchmark::DoNotOptimize(opened);
  }
}
// Wall time includes waiting on the disk, which CPU time would miss. The derivation below is timed
// the same way so that the two compare.
BENCHMARK(BM_OpenWallet_v4)->Name("BM_OpenWallet/v4")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Argon2id_default(benchmark::State& state) {
  // Drawn once, outside the loop: the derivation is measured, not the random source.
  std::array<std::uint8_t, 16> salt{};
  platform::random_bytes(salt);
  for (auto _ : state) {
    // A new key object per iteration, so its set-up and release count as part of the derivation.
    corvane::SecretKey key;
    if (!corvane::argon2id_derive(kPassword, salt, corvane::kWalletWriteCosts, key))
      state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_Argon2id_default)->Name("BM_Argon2id/default")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
