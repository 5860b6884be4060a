// Pool and miner costs: nonces per second of the miner's search beside OpenSSL's SHA-256 and the
// portable one of the same bytes, one full SHA-256 of a header of the same size, and one admission
// into each pool at a realistic size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/chain_fixture.hpp"
#include "node/keys/address.hpp"
#include "node/chain/chain_state.hpp"
#include "node/pools/confpool.hpp"
#include "node/crypto/group.hpp"
#include "node/crypto/rangeproof.hpp"
#include "node/crypto/schnorr.hpp"
#include "node/chain/difficulty.hpp"
#include "node/pools/miner.hpp"
#include "node/privacy/txid.hpp"
#include "node/keys/tx_signature.hpp"
#include "node/pools/txpool.hpp"
#include "platform/random.hpp"

namespace {

using namespace corvane;
using crypto::Point;
using crypto::Scalar;

// A header of about 400 bytes: index, millisecond time, root, coinbase data, previous hash.
std::string header_prefix() {
  const std::string data =
      "coinbase:miner=CV1-" + std::string(60, '7') + " reward=65 fees=12 txs=3 height=1234 txids=tx" +
      std::string(40, 'a') + "|tx" + std::string(40, 'b') + "|ct" + std::string(40, 'c') + " merkle=0123456789abcdef";
  std::string p = block_hash_input(1234, 1'765'000'000'000ULL, std::string(64, 'e'), data, std::string(64, 'f'), 0);
  // The text was built with nonce 0, so it ends in the single digit '0'. Dropping that digit
  // leaves the prefix that the benchmarks continue with their own nonce digits.
  p.pop_back();
  return p;
}

// The search object takes in the prefix once, outside the loop, so an iteration costs one nonce
// check and nothing for the header before it.
void BM_MineNonces(benchmark::State& state) {
  const std::string prefix = header_prefix();
  const NonceSearch search(prefix);
  // From 1,000,000 the nonce keeps seven digits for the first 9,000,000 iterations. The two peer
  // checks below start at the same value, so that all three hash inputs of the same length.
  std::uint64_t nonce = 1'000'000;
  for (auto _ : state) benchmark::DoNotOptimize(search.meets(nonce++, 65'536));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // The 7 is the digit count of the starting nonce, which the prefix itself does not hold.
  state.counters["header_bytes"] = static_cast<double>(prefix.size() + 7);
}
BENCHMARK(BM_MineNonces);

// Hashes the whole text from the first byte on each iteration, with no saved prefix state, so the
// gap to the nonce checks shows what that state is worth.
void BM_Sha256(benchmark::State& state) {
  std::string text = header_prefix() + "1000000";
  // Forces the exact length asked for: a shorter header is padded with 'x' and a longer one is
  // cut, so the figure belongs to 400 bytes whatever length the prefix has.
  text.resize(static_cast<std::size_t>(state.range(0)), 'x');
  unsigned char d[crypto_hash_sha256_BYTES];
  for (auto _ : state) {
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Sha256)->Arg(400);

// The peer of the nonce check: OpenSSL's SHA-256 of the same bytes from the same prefix state, as
// a digest object copied per nonce (the miner's own check copies the low-level state instead).
void BM_NonceCheckOpenSslEvp(benchmark::State& state) {
  const std::string prefix = header_prefix();
  // Fetched once before the loop, which keeps the algorithm lookup out of the timed work.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* base = EVP_MD_CTX_new();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(base, md, nullptr);
  EVP_DigestUpdate(base, prefix.data(), prefix.size());
  std::uint64_t nonce = 1'000'000;
  unsigned char d[32];
  unsigned int len = 0;
  for (auto _ : state) {
    const std::string digits = std::to_string(nonce++);
    // Finalising ends a context for further input, so base is never finalised itself: each nonce
    // works on a copy that starts just after the prefix.
    EVP_MD_CTX_copy_ex(ctx, base);
    EVP_DigestUpdate(ctx, digits.data(), digits.size());
    EVP_DigestFinal_ex(ctx, d, &len);
    benchmark::DoNotOptimize(d);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_CTX_free(base);
  EVP_MD_free(md);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_NonceCheckOpenSslEvp);

// The search as it was, for the ratio: libsodium's portable SHA-256 from the prefix state, one
// digit per division.
void BM_NonceCheckPortable(benchmark::State& state) {
  const std::string prefix = header_prefix();
  crypto_hash_sha256_state base;
  crypto_hash_sha256_init(&base);
  crypto_hash_sha256_update(&base, reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size());
  std::uint64_t next = 1'000'000;
  for (auto _ : state) {
    std::uint64_t nonce = next++;
    // Twenty places hold the longest 64-bit number, 18446744073709551615.
    char digits[20];
    std::size_t n = 0;
    // Digits come out lowest first and are stored from the end of the buffer backwards. For
    // 1000000 they fill places 19 down to 13, n ends at 7 and the text starts at digits + 13.
    // Testing after the step lets nonce 0 still give one digit.
    do {
      digits[sizeof digits - 1 - n] = static_cast<char>('0' + nonce % 10);
      nonce /= 10;
      ++n;
    } while (nonce != 0);
    // A plain struct copy restores the state after the prefix and leaves base unchanged for the
    // next nonce.
    crypto_hash_sha256_state st = base;
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(digits + sizeof digits - n), n);
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, d);
    std::uint64_t v = 0;
    // Reads the first eight digest bytes as a big-endian number, so the leading zeros of the hash
    // make it small.
    for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
    // The product is taken in 128 bits because it can pass 64. At difficulty 65,536 the test holds
    // for v up to 2^48 - 1, that is when the top 16 bits are zero, about one nonce in 65,536.
    benchmark::DoNotOptimize(static_cast<unsigned __int128>(v) * 65'536 <= UINT64_MAX);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_NonceCheckPortable);

// A private data directory and silenced standard output while the pools print their lines.
struct Sandbox {
  std::filesystem::path dir;
  int saved_stdout = -1;
  Sandbox() {
    // The random suffix keeps two runs on one machine out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("zphr-pool-bench-" + std::to_string(platform::random_u64()));
    std::filesystem::create_directories(dir);
    ::setenv("ZEPHYRIUM_DATA_DIR", dir.c_str(), 1);
  }
  void quiet() {
    // Text still buffered belongs to the real output, so it is flushed before descriptor 1 is
    // pointed elsewhere.
    std::fflush(stdout);
    saved_stdout = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  void loud() {
    // The pools' buffered lines must go out while descriptor 1 still leads to /dev/null, or they
    // would show up after the switch.
    std::fflush(stdout);
    if (saved_stdout >= 0) ::dup2(saved_stdout, 1), ::close(saved_stdout);
    // Marks the output as restored, so that a second call, such as the destructor's after an
    // explicit loud(), does not touch a closed descriptor.
    saved_stdout = -1;
  }
  ~Sandbox() {
    loud();
    ::unsetenv("ZEPHYRIUM_DATA_DIR");
    // The error-code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_MempoolAdmit(benchmark::State& state) {
  Sandbox box;
  // One below the argument, which must be at least 1: for 10,000 the pool holds 9,999 entries and
  // the timed admission brings it to 10,000.
  const std::size_t size = static_cast<std::size_t>(state.range(0)) - 1;
  std::vector<MempoolTx> pool;
  const MempoolTx model = bench::signed_pool_entry(1);
  // The fillers copy one signed entry, which saves signing thousands. Their ids and key images are
  // made distinct so that they do not repeat each other.
  for (std::size_t i = 0; i < size; ++i) {
    MempoolTx e = model;
    e.tx_id = "tx" + std::to_string(i);
    e.key_image = "ki" + std::to_string(i);
    pool.push_back(e);
  }
  const MempoolTx fresh = bench::signed_pool_entry(2);
  // The pool admits only what the sender's confirmed balance covers.
  ChainState chain = new_chain_state();
  chain.balances[fresh.sender] = 1'000'000;
  save_chain_state(chain);
  box.quiet();
  for (auto _ : state) {
    if (!mempool_admit(pool, fresh)) state.SkipWithError("refused");
    // Takes the admitted entry off again, so the next iteration meets the same pool size and does
    // not find fresh already there.
    pool.pop_back();
  }
  box.loud();
}
BENCHMARK(BM_MempoolAdmit)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// Builds a complete signed migration of 100 plus a fee of 1, with two hidden outputs. The account
// passed in is not checked against the secret here.
ConfTx migration(const Scalar& secret, const std::string& account, std::uint64_t nonce) {
  MigrationTx m;
  m.version = 1;
  m.account = account;
  m.sender_pubkey = crypto::point_text(Point::base_mul(secret));
  m.nonce = nonce;
  m.signed_at = 1'765'000'000;
  m.amount = 100;
  m.fee = 1;
  m.tx_pubkey = crypto::point_text(Point::base_mul(crypto::random_scalar()));
  // The two outputs must add up to m.amount: 50 + 50 = 100.
  const std::vector<std::uint64_t> amounts = {50, 50};
  const std::vector<Scalar> masks = {crypto::random_scalar(), crypto::random_scalar()};
  for (std::size_t i = 0; i < 2; ++i)
    m.outputs.push_back(ConfOutput{crypto::point_text(Point::base_mul(crypto::random_scalar())),
                                   crypto::point_text(crypto::commit(amounts[i], masks[i])), "0011223344556677"});
  // Proves the same amounts under the same masks as the commitments above; other masks would give
  // a proof that does not belong to these outputs.
  auto proof = crypto::range_proof_prove(amounts, masks);
  static constexpr char hex[] = "0123456789abcdef";
  // Two hex digits per byte, high half first: 0xa7 becomes "a7".
  for (std::uint8_t b : proof->proof) m.range_proof += {hex[b >> 4], hex[b & 15]};
  // The two commitments add up to a commitment to 100 under the sum of their masks, so publishing
  // that sum ties the outputs to the public amount.
  m.blinding_excess = crypto::scalar_text(masks[0] + masks[1]);
  // The signed message is derived from m, so signing comes after the other fields are filled in.
  auto sig = crypto::schnorr_sign(secret, migration_signing_message(m));
  for (std::uint8_t b : sig) m.signature += {hex[b >> 4], hex[b & 15]};
  return ConfTx{m};
}

// One migration admitted into a file of 500 pending transactions of the same size.
void BM_ConfpoolAdmit(benchmark::State& state) {
  Sandbox box;
  const Scalar secret = crypto::random_scalar();
  // Derived from the same secret that signs the migration, so the address and sender_pubkey belong
  // together.
  const std::string account = address_encode(Point::base_mul(secret), false);
  ChainState s = new_chain_state();
  s.block_height = 64;
  credit_balance(s, account, 1'000'000);
  save_chain_state(s);
  // One migration serves all 500 entries under different ids, so only one filler range proof has
  // to be made.
  const ConfTx filler = migration(crypto::random_scalar(), "CV1-other", 1);
  std::vector<PoolEntry> pool;
  for (int i = 0; i < 500; ++i) pool.push_back(PoolEntry{"ct" + std::to_string(i), filler, 1'765'000'000});
  const ConfTx fresh = migration(secret, account, 2);
  for (auto _ : state) {
    // Each admission leaves fresh in the pool file. Rewriting the 500 entries, untimed, keeps the
    // next one from meeting a duplicate or a growing file.
    state.PauseTiming();
    (void)confpool_save(pool);
    state.ResumeTiming();
    if (confpool_admit(fresh).kind != ConfAdmission::Kind::accepted) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_ConfpoolAdmit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
