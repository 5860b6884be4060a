// The update file check: a prehashed minisign verification of a 64 MB file beside hashing the same
// bytes with BLAKE2b-512, the work it cannot avoid. Goal: the check within 1.05 of the hash.
#include <sodium.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "app/minisign.hpp"

namespace {

// 64 * 1,048,576 = 67,108,864 bytes.
constexpr std::size_t kSize = std::size_t{64} << 20;

// Filled on the first call and then shared, so both benchmarks read the very same buffer.
const std::vector<std::uint8_t>& file_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kSize);
    // A fixed seed gives the same bytes on every run.
    randombytes_buf_deterministic(b.data(), b.size(), std::array<unsigned char, randombytes_SEEDBYTES>{}.data());
    return b;
  }();
  return bytes;
}

struct Signed {
  nimbo::MinisignPublicKey key;
  nimbo::MinisignSignature sig;
};

// A key pair and a prehashed signature made the way minisign makes them.
const Signed& signed_file() {
  static const Signed s = [] {
    // A negative result is the only failure; sodium_init returns 1 when the library was already
    // set up.
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    Signed out;
    crypto_sign_keypair(out.key.key.data(), secret.data());
    out.key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    out.sig.prehashed = true;
    // The signature names its key by this id, so it has to equal the id in the public key.
    out.sig.key_id = out.key.key_id;
    out.sig.trusted_comment = "timestamp:1\tversion:0.1.6";
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // In prehashed form the signature covers the 64-byte BLAKE2b-512 digest, not the file itself.
    crypto_generichash(digest.data(), digest.size(), file_bytes().data(), file_bytes().size(), nullptr, 0);
    crypto_sign_detached(out.sig.signature.data(), nullptr, digest.data(), digest.size(), secret.data());
    // The global signature covers the file signature followed by the trusted comment, which binds
    // the two together. The file signature must therefore exist first.
    std::vector<std::uint8_t> global(out.sig.signature.begin(), out.sig.signature.end());
    global.insert(global.end(), out.sig.trusted_comment.begin(), out.sig.trusted_comment.end());
    crypto_sign_detached(out.sig.global_signature.data(), nullptr, global.data(), global.size(), secret.data());
    return out;
  }();
  return s;
}

void BM_VerifyMinisign(benchmark::State& state) {
  // Both are fetched before the loop, so key making, signing and filling the buffer stay out of
  // the timing.
  const auto& s = signed_file();
  const auto& bytes = file_bytes();
  for (auto _ : state) {
    auto ok = nimbo::verify_minisign(s.key, s.sig, bytes);
    if (!ok) state.SkipWithError(ok.error().c_str());
    benchmark::DoNotOptimize(ok);
  }
  // Counting the file's bytes here and in BM_Blake2b gives two rates that can be divided directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Blake2b(benchmark::State& state) {
  const auto& bytes = file_bytes();
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  for (auto _ : state) {
    // Same digest length and no key, as in signed_file(), so this is the same hash that the
    // signature was made over.
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(BM_VerifyMinisign)->Name("BM_VerifyMinisign/64MB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blake2b)->Name("BM_Blake2b/64MB")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
