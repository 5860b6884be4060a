// Test blocks mined against the state of the blocks before them.
#pragma once

#include <sodium.h>

#include <chrono>
#include <optional>
#include <vector>

#include "node/chain/chain_state.hpp"
#include "node/chain/consensus.hpp"
#include "node/chain/validation.hpp"
#include "node/crypto/group.hpp"
#include "node/chain/difficulty.hpp"
#include "node/chain/conf_block.hpp"
#include "node/privacy/txid.hpp"

namespace corvane::testing {

inline u128 now_ms() {
    return static_cast<u128>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
}

inline std::string random_point_text() { return crypto::point_text(crypto::Point::base_mul(crypto::random_scalar())); }

inline CoinbaseOutput random_coinbase(std::uint64_t amount) {
    return CoinbaseOutput{random_point_text(), random_point_text(), amount};
}

// Mines test blocks against the state of the blocks so far: the nonce is searched until the
// hash meets the work the state requires.
struct ChainBuilder {
    std::vector<MinedBlock> blocks;
    ChainState state;
    u128 base_ms;
    u128 spacing_ms = 600'000;
    std::string miner = "CV1-test-miner";

    explicit ChainBuilder(std::uint64_t difficulty = 0, std::size_t expected_blocks = 200) {
        state = new_chain_state();
        state.difficulty = difficulty;
        base_ms = now_ms() - static_cast<u128>(expected_blocks + 5) * spacing_ms;
    }

    std::uint32_t next_index() const { return blocks.empty() ? 1 : blocks.back().index + 1; }

    // An unmined block at the next height with the given contents; a coinbase output is added from
    // the activation height on, and the content root whenever something is carried.
    MinedBlock draft(std::vector<Transaction> txs = {}, std::vector<ConfTx> conf = {}) const {
        MinedBlock b;
        b.index = next_index();
        b.previous_hash = blocks.empty() ? "0" : blocks.back().hash;
        b.timestamp = blocks.empty() ? base_ms : blocks.back().timestamp + spacing_ms;
        std::uint64_t reward = max_block_reward(state.block_height, state.minted_supply);
        b.data = "coinbase: miner=" + miner + " reward=" + std::to_string(reward) + " height=" + std::to_string(b.index);
        std::uint64_t fees = 0;
        for (const auto& t : txs) fees += t.fee;
        for (const auto& t : conf) fees += conf_tx_fee(t);
        b.fees_collected = fees;
        b.tx_count = txs.size() + conf.size();
        b.transactions = std::move(txs);
        b.conf_txs = std::move(conf);
        if (b.index >= CONF_ACTIVATION_HEIGHT) b.coinbase_output = random_coinbase(reward + fees);
        seal_root(b);
        return b;
    }

    static void seal_root(MinedBlock& b) {
        if (!b.transactions.empty() || !b.conf_txs.empty() || b.coinbase_output)
            b.merkle_root = block_merkle_root(b.transactions, b.conf_txs, b.coinbase_output);
        else
            b.merkle_root.clear();
    }

    // Searches the nonce for the work the current state requires.
    void mine(MinedBlock& b) const { mine_for(b, required_work(state, b.index)); }

    static void mine_for(MinedBlock& b, std::uint64_t work) {
        mine_until(b, [work](const std::string& h) { return pow_ok(h, work); });
    }

    // Nonce search with the hash state of the fixed prefix computed once.
    template <class Accept>
    static void mine_until(MinedBlock& b, Accept accept) {
        std::string prefix = block_hash_input(b.index, b.timestamp, b.merkle_root, b.data, b.previous_hash, 0);
        prefix.pop_back();
        crypto_hash_sha256_state base;
        crypto_hash_sha256_init(&base);
        crypto_hash_sha256_update(&base, reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size());
        static constexpr char hex[] = "0123456789abcdef";
        std::string h(64, '0');
        for (std::uint64_t nonce = 0;; ++nonce) {
            crypto_hash_sha256_state st = base;
            std::string n = std::to_string(nonce);
            crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(n.data()), n.size());
            unsigned char d[32];
            crypto_hash_sha256_final(&st, d);
            for (int i = 0; i < 32; ++i) {
                h[2 * i] = hex[d[i] >> 4];
                h[2 * i + 1] = hex[d[i] & 15];
            }
            if (accept(h)) {
                b.nonce = nonce;
                b.hash = h;
                return;
            }
        }
    }

    // Mines a block whose hash has exactly `zeros` leading zeros (below the retarget height the
    // counted work follows the zeros, up to the difficulty).
    static void mine_zeros(MinedBlock& b, std::size_t zeros) {
        mine_until(b, [zeros](const std::string& h) {
            std::size_t z = 0;
            while (z < h.size() && h[z] == '0') ++z;
            return z == zeros;
        });
    }

    // Validates, applies and keeps a block; returns the validation message on failure.
    Result<void> push(MinedBlock b) {
        if (auto ok = validate_block(b, blocks, state); !ok) return ok;
        apply_block_to_state(state, b);
        blocks.push_back(std::move(b));
        return {};
    }

    void extend_to(std::uint32_t height) {
        while (next_index() <= height) {
            MinedBlock b = draft();
            mine(b);
            auto r = push(std::move(b));
            ASSERT_TRUE(r.has_value()) << r.error();
        }
    }
};

// A branch on a copy of `base` cut at `fork_height`, with `count` blocks of `zeros` leading zeros
// paying another miner.
inline std::vector<MinedBlock> branch_of(const ChainBuilder& base, std::size_t fork_height, std::size_t count,
                                         std::size_t zeros, u128 time_shift = 7) {
    ChainBuilder c = base;
    auto r = replay_chain(std::span(base.blocks).first(fork_height), base.state.difficulty);
    EXPECT_TRUE(r.has_value());
    c.state = *r;
    c.blocks.resize(fork_height);
    c.miner = "CV1-other-miner";
    std::vector<MinedBlock> out;
    for (std::size_t i = 0; i < count; ++i) {
        MinedBlock b = c.draft();
        b.timestamp += time_shift;
        ChainBuilder::mine_zeros(b, zeros);
        EXPECT_TRUE(c.push(b).has_value());
        out.push_back(b);
    }
    return out;
}

}  // namespace corvane::testing
