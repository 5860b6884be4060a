// Block hash, proof of work, required and counted work, and the retarget that aims at one
// block every two minutes from height 70. All arithmetic saturates or is clamped: nothing fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "node/chain/chain_state.hpp"

namespace corvane {

using u128 = unsigned __int128;

inline constexpr std::uint64_t RETARGET_HEIGHT = 70;
inline constexpr std::size_t WORK_WINDOW = 25;
inline constexpr std::uint64_t TARGET_SPACING_MS = 120'000;
inline constexpr std::uint64_t SPAN_MIN_MS = 30'000;
inline constexpr std::uint64_t SPAN_MAX_MS = 480'000;
inline constexpr std::uint64_t WORK_FLOOR = 4'096;
inline constexpr std::uint64_t WORK_BEFORE_WINDOW = 65'536;
inline constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
inline constexpr u128 U128_MAX = ~static_cast<u128>(0);

std::string u128_to_decimal(u128 v);
inline u128 add_sat_u128(u128 a, u128 b) { return a > U128_MAX - b ? U128_MAX : a + b; }
inline std::uint64_t add_sat_u64(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }

// The text that is hashed: index, timestamp, root, data, previous hash and nonce with no separators.
std::string block_hash_input(std::uint32_t index, u128 timestamp, std::string_view merkle_root,
                             std::string_view data, std::string_view previous_hash, std::uint64_t nonce);
// SHA-256 of block_hash_input as 64 lowercase hex digits.
std::string compute_block_hash(std::uint32_t index, u128 timestamp, std::string_view merkle_root,
                               std::string_view data, std::string_view previous_hash, std::uint64_t nonce);

// The leading 64 bits of the hash times the work (0 counts as 1) must fit in 64 bits.
bool pow_ok(std::string_view hash, std::uint64_t work);

// Work required below the retarget height: 16^min(difficulty, 2).
std::uint64_t legacy_required_work(std::uint64_t difficulty);
// Work counted for a block below the retarget height: 16^min(difficulty, leading zeros of its hash).
std::uint64_t legacy_counted_work(std::string_view hash, std::uint64_t difficulty);

struct RetargetPoint {
    u128 timestamp;
    std::uint64_t work;
};
std::uint64_t retarget_work_points(std::span<const RetargetPoint> samples);

// Required work for the next block from the recent samples (oldest first). Any sample type with
// `timestamp` and `work` members serves.
template <class Samples>
std::uint64_t retarget_work(const Samples& samples) {
    std::size_t n = std::size(samples);
    std::size_t first = n >= WORK_WINDOW ? n - WORK_WINDOW : 0;
    RetargetPoint pts[WORK_WINDOW];
    std::size_t k = 0;
    std::size_t i = 0;
    for (const auto& s : samples) {
        if (i++ < first) continue;
        pts[k++] = RetargetPoint{static_cast<u128>(s.timestamp), static_cast<std::uint64_t>(s.work)};
    }
    return retarget_work_points(std::span<const RetargetPoint>(pts, k));
}

// The hash of a block's header fields.
std::string block_hash(const MinedBlock& block);
// Work a block at `height` must meet, judged against the state of its predecessors.
std::uint64_t required_work(const ChainState& state, std::uint64_t height);
// Work counted for a block when it is applied to the state of its predecessors.
std::uint64_t counted_work(const ChainState& state, const MinedBlock& block);
// Saturating 128-bit sum of the counted work of a block list (oldest first).
u128 cumulative_work(std::span<const MinedBlock> blocks, std::uint64_t difficulty);

}  // namespace corvane
