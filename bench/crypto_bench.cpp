// Group, key and signature costs, with libsodium's Ristretto255 beside ours where it has
// the same operation. Further benchmarks of the crypto layer are added below.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "node/crypto/group.hpp"
#include "node/crypto/msm.hpp"
#include "node/crypto/rangeproof.hpp"
#include "node/crypto/schnorr.hpp"
#include "node/keys/keys.hpp"
#include "node/chain/conf_block.hpp"
#include "node/privacy/clsag.hpp"
#include "node/privacy/mlsag.hpp"
#include "node/privacy/scan.hpp"
#include "node/privacy/tx_build.hpp"
#include "node/privacy/txid.hpp"
#include "tests/privacy/fixtures.hpp"

namespace {

using corvane::crypto::Bytes32;
using corvane::crypto::Point;
using corvane::crypto::Scalar;

// Setup stays outside the loop, so the timing covers the multiplication alone. Each product
// becomes the next operand, which keeps the compiler from computing one result and reusing it.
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
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure and several benchmarks may each call it. An error raised before the loop leaves it
  // with zero iterations.
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  Bytes32 p = Point::base_mul(corvane::crypto::random_scalar()).to_bytes();
  Bytes32 s = corvane::crypto::random_scalar().to_bytes();
  for (auto _ : state) {
    // libsodium works on 32-byte encodings, so its figure includes decoding the point and encoding
    // the product, while the decaf loop keeps a Point between rounds. The output overwrites the
    // input to chain the rounds as the decaf side does. A nonzero return means an invalid encoding
    // or an identity result.
    if (crypto_scalarmult_ristretto255(p.data(), s.data(), p.data()) != 0) state.SkipWithError("identity");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ScalarMul_sodium)->Name("BM_ScalarMul/sodium");

// The base-point case: the scalar is fixed and nothing feeds back, so DoNotOptimize is what keeps
// the repeated result from being dropped.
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
    // The product is written as an encoding, so this side pays for one encoding per round but,
    // unlike the variable-point call, has no input point to decode.
    if (crypto_scalarmult_ristretto255_base(out.data(), s.data()) != 0) state.SkipWithError("identity");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BaseMul_sodium)->Name("BM_BaseMul/sodium");

// Eleven times "abandon" followed by "about" is a well-formed BIP39 phrase: the last word carries
// the checksum bits, so it can't be swapped for an arbitrary word. The list is built once and only
// the derivation is timed.
void BM_KeyFromPhrase(benchmark::State& state) {
  std::vector<std::string> words(11, "abandon");
  words.push_back("about");
  for (auto _ : state) {
    corvane::Wallet w = corvane::derive_keypair_from_phrase(words);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_KeyFromPhrase)->Unit(benchmark::kMillisecond);

// Key, message and signature are made once before the loop. The message is 200 bytes, so the cost
// of hashing it is part of the figure.
void BM_SchnorrVerify(benchmark::State& state) {
  Scalar x = corvane::crypto::random_scalar();
  Point p = Point::base_mul(x);
  std::vector<std::uint8_t> msg(200, 7);
  auto sig = corvane::crypto::schnorr_sign(x, msg);
  for (auto _ : state) benchmark::DoNotOptimize(corvane::crypto::schnorr_verify_message(p, msg, sig));
}
BENCHMARK(BM_SchnorrVerify);

// Multi-scalar multiplication and range proofs. Their goals are ratios to
// BM_ScalarMul/decaf above, measured in the same run.
void BM_Msm(benchmark::State& state) {
  // The vectors are parallel: s[i] multiplies p[i], so both need n entries. Drawing independent
  // random points and scalars avoids a special case such as repeated bases. The sizes double from
  // 64 to 4096, seven in all, to show how the cost per term changes with n.
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<Scalar> s;
  std::vector<Point> p;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(corvane::crypto::random_scalar());
    p.push_back(Point::base_mul(corvane::crypto::random_scalar()));
  }
  for (auto _ : state) benchmark::DoNotOptimize(corvane::crypto::msm(s, p));
}
BENCHMARK(BM_Msm)->RangeMultiplier(2)->Range(64, 4096)->Unit(benchmark::kMicrosecond);

// Holds `count` independent proofs, each over m amounts with one fresh mask per amount. The
// verifying benchmarks build it before their loops, so proving time stays out of their figures.
struct RangeFixture {
  std::vector<corvane::crypto::RangeProofOutput> proofs;
  explicit RangeFixture(std::size_t m, std::size_t count = 1) {
    for (std::size_t k = 0; k < count; ++k) {
      std::vector<std::uint64_t> amounts;
      std::vector<Scalar> masks;
      for (std::size_t i = 0; i < m; ++i) {
        // One random byte spreads the amounts and i separates those of the same proof: byte 200 at
        // i = 1 gives 200 * 1000003 + 1 = 200000601. The largest byte gives about 255 million, far
        // from overflowing 64 bits.
        amounts.push_back(corvane::crypto::random_scalar().to_bytes()[0] * 1000003ULL + i);
        masks.push_back(corvane::crypto::random_scalar());
      }
      // The result is dereferenced unchecked, so m must be a count the prover accepts; the
      // benchmarks here use 1, 2 and 16.
      proofs.push_back(*corvane::crypto::range_proof_prove(amounts, masks));
    }
  }
};

// Amounts and masks are fixed before the loop, so each round proves the same statement and the
// spread between rounds comes from the prover alone.
void BM_RangeProve(benchmark::State& state) {
  const auto m = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint64_t> amounts(m, 123456789);
  std::vector<Scalar> masks;
  for (std::size_t i = 0; i < m; ++i) masks.push_back(corvane::crypto::random_scalar());
  for (auto _ : state) benchmark::DoNotOptimize(corvane::crypto::range_proof_prove(amounts, masks));
}
BENCHMARK(BM_RangeProve)->Arg(1)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_RangeVerify(benchmark::State& state) {
  RangeFixture f(static_cast<std::size_t>(state.range(0)));
  const auto& p = f.proofs[0];
  // One check before timing, so that a proof that fails is reported instead of having the time of
  // a rejection measured.
  if (!corvane::crypto::range_proof_verify(p.proof, p.commitments)) state.SkipWithError("bad proof");
  for (auto _ : state) benchmark::DoNotOptimize(corvane::crypto::range_proof_verify(p.proof, p.commitments));
}
BENCHMARK(BM_RangeVerify)->Arg(1)->Arg(2)->Arg(16)->Unit(benchmark::kMicrosecond);

// Time per proof in a batch of 64 two-output proofs ("per_proof", seconds).
void BM_RangeVerifyBatch(benchmark::State& state) {
  RangeFixture f(2, 64);
  std::vector<corvane::crypto::RangeProofClaim> claims;
  for (const auto& p : f.proofs) claims.push_back({p.proof, p.commitments});
  // The batch call returns a collection, and an empty one means that no claim failed.
  if (!corvane::crypto::range_proof_verify_batch(claims).empty()) state.SkipWithError("bad batch");
  for (auto _ : state) benchmark::DoNotOptimize(corvane::crypto::range_proof_verify_batch(claims));
  // The rate counter multiplies 64 by the iterations and divides by the time, and kInvert turns
  // proofs per second into seconds per proof. A batch taking 32 ms gives 64 / 0.032 = 2000 per
  // second, reported as 0.0005.
  state.counters["per_proof"] =
      benchmark::Counter(64, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RangeVerifyBatch)->Name("BM_RangeVerifyBatch/64x2")->Unit(benchmark::kMillisecond);

// Ring signatures at the sizes a transfer uses; compare with BM_ScalarMul/decaf.
struct BenchRing {
  // Parallel arrays: keys[i] and offsets[i] belong to the same ring member.
  std::vector<Point> keys, offsets;
  // The discrete logarithms of keys[real] and offsets[real], the two secrets that signing needs.
  Scalar x, z;
  std::size_t real = 0;
};

// Only the member at `real` has its secrets kept; the scalars behind the others are discarded
// after their points are made. The real position is the middle one: 5 for a ring of 11, 8 for a
// ring of 16.
BenchRing bench_ring(std::size_t n) {
  BenchRing r;
  r.x = corvane::crypto::random_scalar();
  r.z = corvane::crypto::random_scalar();
  r.real = n / 2;
  for (std::size_t i = 0; i < n; ++i) {
    r.keys.push_back(Point::base_mul(i == r.real ? r.x : corvane::crypto::random_scalar()));
    r.offsets.push_back(Point::base_mul(i == r.real ? r.z : corvane::crypto::random_scalar()));
  }
  return r;
}

void BM_ClsagSign(benchmark::State& state) {
  BenchRing r = bench_ring(static_cast<std::size_t>(state.range(0)));
  corvane::crypto::Digest32 msg{};
  for (auto _ : state) {
    auto sig = corvane::clsag_sign(msg, r.keys, r.offsets, r.x, r.z, r.real);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_ClsagSign)->Arg(11);

void BM_ClsagVerify(benchmark::State& state) {
  BenchRing r = bench_ring(static_cast<std::size_t>(state.range(0)));
  corvane::crypto::Digest32 msg{};
  // Signing happens once here, and value() throws if it failed, so the loop starts with a
  // signature to check. The key image travels beside the signature and must be passed to the
  // verifier with it.
  auto sig = corvane::clsag_sign(msg, r.keys, r.offsets, r.x, r.z, r.real).value();
  for (auto _ : state) {
    if (!corvane::clsag_verify(msg, r.keys, r.offsets, sig.key_image, sig.sig)) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_ClsagVerify)->Arg(11)->Arg(16);

// Uses the same ring builder and size 11 as the CLSAG run, so the two verification times can be
// compared directly.
void BM_MlsagVerify(benchmark::State& state) {
  BenchRing r = bench_ring(static_cast<std::size_t>(state.range(0)));
  corvane::crypto::Digest32 msg{};
  auto sig = corvane::mlsag_sign(msg, r.keys, r.offsets, r.x, r.z, r.real).value();
  for (auto _ : state) {
    if (!corvane::mlsag_verify(msg, r.keys, r.offsets, sig.key_image, sig.sig)) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_MlsagVerify)->Arg(11);


// Everything a node checks for one transfer of two inputs (rings of 11) and two
// outputs: the block checks of a one-transaction list (identifier, output checks,
// range proof, ring members from the index, both rings, the commitment balance).
void BM_TransferVerify(benchmark::State& state) {
  using namespace corvane;
  WalletKeys sender = testing::random_wallet();
  ChainState chain;
  chain.block_height = 90;
  // Twenty outputs of other owners give each ring of 11 more than the ten other members it needs.
  for (int i = 0; i < 20; ++i) chain.outputs.push_back(testing::foreign_record(10));
  // The two own outputs hold 6 and 5, while the transfer needs 9 plus a fee of 1. Neither covers
  // 10 alone, so both are spent, leaving 1 as change.
  chain.outputs.push_back(testing::paying_record(testing::address_of(sender), 6, 0, 10));
  chain.outputs.push_back(testing::paying_record(testing::address_of(sender), 5, 0, 10));
  auto tx = build_conf_transfer(sender, chain, testing::address_of(testing::random_wallet()), 9, 1, false);
  // Guards the benchmark's name: a transfer with another input count would measure something else.
  // The return is needed because tx is dereferenced below.
  if (!tx || tx->inputs.size() != 2) {
    state.SkipWithError("build");
    return;
  }
  // The records were pushed straight into chain.outputs, so the keys derived from them are rebuilt
  // before validation, once the list is final.
  rebuild_output_keys(chain);
  const ConfTx wrapped[1] = {ConfTx{*tx}};
  for (auto _ : state) {
    // Height 91 is the block after the chain's 90. The chain isn't advanced between rounds, so the
    // same transfer is checked against the same state each time.
    if (!validate_conf_block(chain, wrapped, 91)) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_TransferVerify)->Name("BM_TransferVerify/2in2out")->Unit(benchmark::kMillisecond);

// A wallet scanning an output index of 100,000 records laid out as the chain lays
// them out: the two outputs of each transaction side by side under one tx_pubkey,
// one record in a thousand the wallet's own. BM_ScanOutputsDistinct gives every
// record its own tx_pubkey (the worst case, one a·R per record).
corvane::ChainState scan_chain(const corvane::WalletKeys& wallet, std::size_t n, bool pairs) {
  using namespace corvane;
  // A pool of 512 records that is repeated to fill the index, which keeps setup short: 100,000
  // records need only 512 foreign ones built.
  std::vector<OutputRecord> foreign;
  for (int i = 0; i < 256; ++i) {
    OutputRecord a = testing::foreign_record(5);
    OutputRecord b = testing::foreign_record(5);
    if (pairs) {
      // Neighbours become outputs 0 and 1 of one transaction. They must stay adjacent in the pool
      // for a scan to meet the shared key twice in a row.
      b.tx_pubkey = a.tx_pubkey;
      b.index = 1;
    }
    foreign.push_back(a);
    foreign.push_back(b);
  }
  ChainState chain;
  chain.block_height = 100;
  chain.outputs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Own records sit at 0, 1000, 2000 and so on, each replacing a pool record. Both 1000 and the
    // pool size are even, so it is the first of a pair that is replaced: at 1000 pool entry 488 is
    // skipped, and its partner 489 follows at 1001.
    if (i % 1000 == 0)
      chain.outputs.push_back(testing::paying_record(testing::address_of(wallet), 3, 0, 5));
    else
      chain.outputs.push_back(foreign[i % foreign.size()]);
  }
  return chain;
}

void scan_bench(benchmark::State& state, bool pairs) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  corvane::WalletKeys wallet = corvane::testing::random_wallet();
  corvane::ChainState chain = scan_chain(wallet, n, pairs);
  for (auto _ : state) {
    auto found = corvane::scan_owned_outputs(chain, wallet);
    // Rounds up, because record 0 is already an own one: 100,000 records hold 100, and 1001 would
    // hold 2. A scan that misses or invents an output is reported as an error.
    if (found.size() != (n + 999) / 1000) state.SkipWithError("scan");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_ScanOutputs(benchmark::State& state) { scan_bench(state, true); }
void BM_ScanOutputsDistinct(benchmark::State& state) { scan_bench(state, false); }
// A fixed single iteration: one pass already covers 100,000 records, so the library doesn't search
// for a repeat count.
BENCHMARK(BM_ScanOutputs)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScanOutputsDistinct)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
