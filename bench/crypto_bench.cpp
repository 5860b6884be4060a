// Group, key and signature costs, with libsodium's Ristretto255 beside ours where it has
// the same operation. Further benchmarks of the crypto layer are added below.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "node/crypto/group.hpp"
#include "node/crypto/schnorr.hpp"
#include "node/keys.hpp"

namespace {

using corvane::crypto::Bytes32;
using corvane::crypto::Point;
using corvane::crypto::Scalar;

void BM_ScalarMul_decaf(benchmark::State& state) {
  Point p = Point::base_mul(corvane::crypto::random_scalar());
  Scalar s = corvane::crypto::random_scalar();
  for (auto _ : state) {
    p = p * s;
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ScalarMul_decaf)->Name("BM_ScalarMul/decaf");

void BM_ScalarMul_sodium(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  Bytes32 p = Point::base_mul(corvane::crypto::random_scalar()).to_bytes();
  Bytes32 s = corvane::crypto::random_scalar().to_bytes();
  for (auto _ : state) {
    if (crypto_scalarmult_ristretto255(p.data(), s.data(), p.data()) != 0) state.SkipWithError("identity");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ScalarMul_sodium)->Name("BM_ScalarMul/sodium");

void BM_BaseMul_decaf(benchmark::State& state) {
  Scalar s = corvane::crypto::random_scalar();
  for (auto _ : state) {
    Point p = Point::base_mul(s);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_BaseMul_decaf)->Name("BM_BaseMul/decaf");

void BM_BaseMul_sodium(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  Bytes32 s = corvane::crypto::random_scalar().to_bytes();
  Bytes32 out{};
  for (auto _ : state) {
    if (crypto_scalarmult_ristretto255_base(out.data(), s.data()) != 0) state.SkipWithError("identity");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BaseMul_sodium)->Name("BM_BaseMul/sodium");

void BM_KeyFromPhrase(benchmark::State& state) {
  std::vector<std::string> words(11, "abandon");
  words.push_back("about");
  for (auto _ : state) {
    corvane::Wallet w = corvane::derive_keypair_from_phrase(words);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_KeyFromPhrase)->Unit(benchmark::kMillisecond);

void BM_SchnorrVerify(benchmark::State& state) {
  Scalar x = corvane::crypto::random_scalar();
  Point p = Point::base_mul(x);
  std::vector<std::uint8_t> msg(200, 7);
  auto sig = corvane::crypto::schnorr_sign(x, msg);
  for (auto _ : state) benchmark::DoNotOptimize(corvane::crypto::schnorr_verify_message(p, msg, sig));
}
BENCHMARK(BM_SchnorrVerify);

}  // namespace

BENCHMARK_MAIN();
