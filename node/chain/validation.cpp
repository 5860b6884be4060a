/*
 * Decides whether a block may follow its predecessors, stopping at the first rule that fails and
 * returning that rule's message. validate_block settles the block's place, hash, proof of work,
 * time, reward and Merkle root before it looks at transactions. Transparent transfers then go to
 * check_transparent_block_txs and confidential ones to validate_conf_block, both judged against
 * the state before the block. The claimed fee total is compared with the included fees last.
 */
#include "node/chain/validation.hpp"

#include <fmt/format.h>

#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "node/chain/conf_block.hpp"
#include "node/chain/consensus.hpp"
#include "node/chain/difficulty.hpp"
#include "node/keys/tx_signature.hpp"
#include "node/privacy/txid.hpp"

namespace corvane {

namespace {

// An override lasts until nullopt replaces it and leaves other threads on the system clock.
thread_local std::optional<std::int64_t> t_now_ms;  // validation_testing
const std::string kFirstPrevious = "0";
}  // namespace

// The state is not updated between transfers, so coins received in this block cannot be spent in
// it.
Result<void> check_transparent_block_txs(const ChainState& s, std::span<const Transaction> txs, std::uint64_t h,
                                         Proofs proofs) {
    if (h >= CONF_ACTIVATION_HEIGHT && !txs.empty())
        return fail(fmt::format("transferts transparents desactives a partir de la hauteur {} (utiliser une migration)",
                                CONF_ACTIVATION_HEIGHT));
    std::unordered_set<std::string> seen;
    std::unordered_map<std::string, std::uint64_t> spending;
    for (const Transaction& t : txs) {
        const std::string id = short16(t.tx_id);
        if (h >= SIGNATURES_HEIGHT && proofs == Proofs::verify) {
            auto v = verify_tx_signature(t);
            if (!v) return fail(fmt::format("TX {}... rejetee: {}", id, v.error()));
        }
        // insert catches a repeat within the block, spent_key_images one from earlier blocks; an
        // empty key image is compared with neither.
        if (!t.key_image.empty()) {
            if (!seen.insert(t.key_image).second) return fail(fmt::format("double-spend/rejeu dans le bloc: TX {}...", id));
            if (s.spent_key_images.count(t.key_image) != 0)
                return fail(fmt::format("rejeu: key image de la TX {}... deja depensee", id));
        }
        // Spending adds up per sender_address: with a balance of 100, two transfers of 60 pass at
        // 60 and fail at 120. Saturation keeps an overflowing sum from wrapping to a small one
        // that the balance would cover.
        std::uint64_t total = add_sat_u64(t.amount, t.fee);
        std::uint64_t& running = spending[t.sender_address];
        running = add_sat_u64(running, total);
        if (total > 0) {
            std::uint64_t bal = balance_with_aliases(s, t.sender_address);
            if (bal < running)
                return fail(fmt::format("insufficient balance for TX {}...: sender has {} ZPHR, needs {} ZPHR", id, bal,
                                        running));
        }
    }
    return {};
}

Result<void> validate_block(const MinedBlock& b, std::span<const MinedBlock> prev, const ChainState& s, Proofs proofs) {
    const std::size_t n = prev.size();
    std::uint32_t e = 1;
    // The first block has index 1; the expected index stays at UINT32_MAX instead of wrapping to
    // 0.
    if (n > 0) e = prev[n - 1].index == UINT32_MAX ? UINT32_MAX : prev[n - 1].index + 1;
    if (b.index != e) return fail(fmt::format("non-contiguous index: expected {}, got {}", e, b.index));
    const std::string& p = n > 0 ? prev[n - 1].hash : kFirstPrevious;
    if (b.previous_hash != p) return fail(fmt::format("invalid prev_hash: expected {}, got {}", p, b.previous_hash));
    // Recomputing first ties b.hash to the header fields, so the checkpoint and work checks below
    // judge this block's contents, not a merely claimed hash.
    std::string computed = block_hash(b);
    if (computed != b.hash) return fail(fmt::format("hash mismatch: computed {}, claimed {}", computed, b.hash));
    if (auto c = check_checkpoint(b.index, b.hash); !c) return c;
    std::uint64_t w = required_work(s, b.index);
    // A work of 65536 is 2^16, so the hash's leading 64 bits must stay below 2^48: sixteen zero
    // bits in front.
    if (!pow_ok(b.hash, w))
        return fail(fmt::format("insufficient PoW for difficulty {} (work {} required at height {})", s.difficulty.value, w,
                                b.index));
    std::int64_t now_ms = t_now_ms ? *t_now_ms
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
    // A negative clock counts as 0; cast directly it would become a huge unsigned limit that lets
    // nearly any timestamp pass.
    u128 limit = static_cast<u128>(now_ms < 0 ? 0 : now_ms) + FUTURE_LIMIT_MS;
    if (b.timestamp > limit) return fail("timestamp too far in the future");
    if (n > 0 && b.timestamp <= prev[n - 1].timestamp) return fail("timestamp not strictly increasing");
    auto r = coinbase_u64_field(b.data, "reward");
    if (!r) return fail("missing reward field in coinbase data");
    std::uint64_t max = max_block_reward(s.block_height, s.minted_supply);
    if (*r > max) return fail(fmt::format("reward {} exceeds expected max {}", *r, max));
    if (add_sat_u64(s.minted_supply, *r) > MAX_SUPPLY) return fail("reward would exceed max supply");
    if (auto hf = coinbase_u64_field(b.data, "height"); hf && *hf != b.index)
        return fail(fmt::format("coinbase height mismatch: claimed {}, block index {}", *hf, b.index));
    // The root is part of the hashed header, so matching it binds transactions and coinbase output
    // to b.hash. Without a root nothing would, hence an empty one is accepted only when the block
    // carries none of them.
    if (!b.merkle_root.empty()) {
        std::string root = block_merkle_root(b.transactions, b.conf_txs, b.coinbase_output);
        if (root != b.merkle_root)
            return fail(fmt::format("Merkle root mismatch: computed {}..., claimed {}...", short16_or_whole(root),
                                    short16_or_whole(b.merkle_root)));
    } else if (!b.transactions.empty() || !b.conf_txs.empty() || b.coinbase_output) {
        return fail("legacy block (no merkle root) cannot carry transactions");
    }
    if (auto t = check_transparent_block_txs(s, b.transactions, b.index, proofs); !t) return t;
    if (b.index >= CONF_ACTIVATION_HEIGHT) {
        if (!b.coinbase_output) return fail("post-activation block without stealth coinbase output");
        // The amount passed is the reward plus the claimed fees; the claim itself is compared with
        // the included fees further down.
        if (auto c = check_coinbase_output(*b.coinbase_output, add_sat_u64(*r, b.fees_collected)); !c) return c;
    } else if (!b.conf_txs.empty() || b.coinbase_output) {
        return fail(fmt::format("confidential elements before activation height {}", CONF_ACTIVATION_HEIGHT));
    }
    if (auto c = validate_conf_block(s, b.conf_txs, b.index, proofs); !c) return c;
    if (auto c = check_coinbase_output_unique(s, b.coinbase_output ? &*b.coinbase_output : nullptr, b.conf_txs, b.index);
        !c)
        return c;
    if (b.index >= SIGNATURES_HEIGHT) {
        std::uint64_t sum = 0;
        for (const Transaction& t : b.transactions) sum = add_sat_u64(sum, t.fee);
        for (const ConfTx& t : b.conf_txs) sum = add_sat_u64(sum, conf_tx_fee(t));
        if (sum != b.fees_collected)
            return fail(fmt::format("fees_collected {} != sum of included fees {}", b.fees_collected, sum));
    }
    return {};
}

namespace validation_testing {
void set_now_ms(std::optional<std::int64_t> now_ms) { t_now_ms = now_ms; }
}  // namespace validation_testing

}  // namespace corvane
