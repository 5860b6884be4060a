// Chains for the benchmarks: valid chains mined against their own state and cached in the temporary
// directory between runs, a scratch data directory, and a way to keep console lines out of the report.
#pragma once
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "node/chain/chain_state.hpp"
#include "node/chain/consensus.hpp"
#include "node/chain/validation.hpp"
#include "node/crypto/group.hpp"
#include "node/chain/difficulty.hpp"
#include "node/chain/conf_block.hpp"
#include "node/privacy/txid.hpp"
#include "node/keys/address.hpp"
#include "node/keys/tx_signature.hpp"
#include "node/pools/txpool.hpp"
#include "node/chain/block_store.hpp"
#include "node/common/settings.hpp"
#include "tests/support/conf_fixture.hpp"

namespace corvane::bench {

// A transparent pool entry signed by a fresh key, as a wallet's send reaches the pool.
inline MempoolTx signed_pool_entry(std::uint64_t nonce) {
  const crypto::Scalar secret = crypto::random_scalar();
  TxSigningBody body;
  body.sender_address = address_encode(crypto::Point::base_mul(secret), false);
  body.receiver_address = address_encode(crypto::Point::base_mul(crypto::random_scalar()), false);
  body.amount = 10;
  body.fee = 500;
  body.nonce = nonce;
  body.signed_at = 1'765'000'000;
  TransparentSignature sig = sign_transparent_tx(body, secret);
  MempoolTx e = new_mempool_tx(sig.tx_id, body.sender_address, body.receiver_address, 10, 500);
  e.key_image = sig.replay_tag;
  e.sender_pubkey = body.sender_pubkey;
  e.nonce = nonce;
  e.signed_at = body.signed_at;
  e.signature = sig.signature;
  e.sig_version = kTransparentSigVersion;
  return e;
}

// A data directory of this process's own, removed when the process ends; the node's files go there.
inline std::filesystem::path bench_dir() {
    struct Dir {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("zphr-chain-bench-" + std::to_string(::getpid()));
        Dir() {
            std::filesystem::create_directories(path);
            ::setenv("ZEPHYRIUM_DATA_DIR", path.c_str(), 1);
        }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Dir dir;
    return dir.path;
}

// Nonce search over the hash state of the fixed prefix, split across threads.
inline void mine(MinedBlock& b, std::uint64_t work) {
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
inline std::vector<MinedBlock> make_chain(std::size_t count) {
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

// Bumped whenever the blocks of make_transfer_chain change, so that a stale cache is not reused.
inline constexpr const char* TRANSFER_CHAIN_VERSION = "v1";

// A valid chain of `count` blocks in which every block of the confidential era carries one
// confidential transaction: migrations of the miner's mined balance while no output is old enough
// to spend, then, from the ring-signature height on, one CLSAG transfer with a ring of 11 that
// spends one of our own outputs (an earlier transfer's change or a matured coinbase) into two.
// Generation takes minutes, so the chain is cached in the temporary directory between runs.
inline std::vector<MinedBlock> make_transfer_chain(std::size_t count) {
    const auto cache = std::filesystem::temp_directory_path() /
                       ("zphr-bench-transfer-chain-" + std::to_string(count) + "-" + TRANSFER_CHAIN_VERSION + ".json");
    if (std::filesystem::exists(cache)) {
        std::ifstream in(cache, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto blocks = read_mined_block_list_json(text);
        if (blocks && blocks->size() == count) return *blocks;
    }
    testing::ConfFixture f;
    f.state.difficulty = 0;
    std::vector<MinedBlock> blocks;
    std::unordered_set<std::uint64_t> spent;  // positions in the output index
    u128 t = static_cast<u128>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count()) -
             static_cast<u128>(count + 10) * 600'000;
    for (std::size_t i = 0; i < count; ++i) {
        const ChainState& s = f.state;
        MinedBlock b;
        b.index = static_cast<std::uint32_t>(i + 1);
        b.previous_hash = blocks.empty() ? "0" : blocks.back().hash;
        b.timestamp = t + static_cast<u128>(i) * 600'000;
        const std::uint64_t h = b.index;
        if (h >= CLSAG_HEIGHT) {
            std::size_t pick = f.owned.size();
            for (std::size_t o = 0; o < f.owned.size(); ++o) {
                const testing::OwnedOutput& w = f.owned[o];
                if (w.amount >= 3 && !spent.count(w.position) && output_mature(s.outputs[w.position], h)) {
                    pick = o;
                    break;
                }
            }
            testing::require(pick < f.owned.size(), "an output to spend");
            spent.insert(f.owned[pick].position);
            b.conf_txs.push_back(f.transfer({pick}, 1, true, 11, h).tx);
        } else if (h >= CONF_ACTIVATION_HEIGHT) {
            b.conf_txs.push_back(f.migration(180, 1, h));
        }
        std::uint64_t fees = 0;
        for (const ConfTx& c : b.conf_txs) fees += conf_tx_fee(c);
        b.fees_collected = fees;
        b.tx_count = b.conf_txs.size();
        std::uint64_t reward = max_block_reward(s.block_height, s.minted_supply);
        // Before the confidential era the reward is credited to the miner, whose balance the
        // migrations then move.
        b.data = "coinbase: miner=" + f.account + " reward=" + std::to_string(reward) + " height=" + std::to_string(h);
        if (h >= CONF_ACTIVATION_HEIGHT) {
            crypto::Scalar k = crypto::random_scalar();
            b.coinbase_output = CoinbaseOutput{crypto::point_text(crypto::Point::base_mul(crypto::random_scalar())),
                                               crypto::point_text(crypto::Point::base_mul(k)), reward + fees};
            f.made_log.push_back(testing::MadeOutput{b.coinbase_output->key, k, reward + fees, crypto::Scalar::zero()});
            b.merkle_root = block_merkle_root(b.transactions, b.conf_txs, b.coinbase_output);
        }
        mine(b, required_work(s, h));
        auto ok = validate_block(b, blocks, s);
        if (!ok) std::fprintf(stderr, "block #%llu: %s\n", static_cast<unsigned long long>(h), ok.error().c_str());
        testing::require(ok.has_value(), "a valid block");
        apply_block_to_state(f.state, b);
        f.adopt(f.state);
        blocks.push_back(std::move(b));
    }
    auto tmp = cache;
    tmp += ".tmp";
    std::ofstream(tmp, std::ios::binary) << encode_blocks(blocks);
    std::filesystem::rename(tmp, cache);
    return blocks;
}

// The transfer chain of `count` blocks, read from its cache once per process.
inline const std::vector<MinedBlock>& transfer_chain(std::size_t count) {
    static std::vector<MinedBlock> blocks;
    if (blocks.size() != count) blocks = make_transfer_chain(count);
    return blocks;
}

// Bytes this process has handed to write calls so far.
inline std::uint64_t bytes_written() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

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

// The reference side of the sync benchmarks: validation alone, the transfer chain of `state.range(0)`
// blocks replayed from block 1 in memory.
inline void replay_transfer_chain(benchmark::State& state) {
  const auto& blocks = transfer_chain(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = replay_chain(blocks, 0);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The syncing side of the sync benchmarks before each round: no blocks file, a fresh chain state at
// the difficulty the transfer chain is mined at (0), an empty chain in memory.
inline BlockStore fresh_sync_target() {
  std::error_code ec;
  std::filesystem::remove(blocks_file_path(), ec);
  ChainState fresh = new_chain_state();
  fresh.difficulty = 0;
  save_chain_state(fresh);
  return BlockStore{std::make_shared<SharedChain>(), std::make_shared<StateCache>()};
}

}  // namespace corvane::bench
