// Consensus constants of the chain: activation heights, the checkpoint table, the reward
// schedule and the miner's fields carried in a block's `data` text.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "node/chain/chain_state.hpp"
#include "platform/result.hpp"

namespace corvane {

inline constexpr std::uint64_t SIGNATURES_HEIGHT = 54;        // signed transfers, fee sum
// Confidential era: from this block height transparent transfers are refused (in blocks and by the
// pool), a stealth coinbase output is required and confidential transactions may be chosen and
// accepted; chain summaries announce it as the privacy activation height.
inline constexpr std::uint64_t CONF_ACTIVATION_HEIGHT = 60;
inline constexpr std::uint64_t OUTPUT_UNIQUE_HEIGHT = 64;     // unique keys, maturity 60
inline constexpr std::uint64_t CLSAG_HEIGHT = 80;
inline constexpr std::uint64_t MAX_SUPPLY = 50'000'000;
inline constexpr std::uint64_t HALVING_INTERVAL = 210'000;
inline constexpr std::uint64_t BASE_REWARD = 65;
inline constexpr std::uint64_t FUTURE_LIMIT_MS = 120'000;

struct Checkpoint {
    std::uint32_t height;
    // Expected block hash; absent until this network's own block at that height is known.
    std::optional<std::string> hash;
};

// The compiled-in table: heights 1, 53, 60 and 63.
std::span<const Checkpoint> builtin_checkpoints();
// The table in force (the built-in one unless a test installed another).
std::span<const Checkpoint> active_checkpoints();

// Installs another table for the lifetime of the object (tests); not for concurrent use.
class ScopedCheckpoints {
public:
    explicit ScopedCheckpoints(std::span<const Checkpoint> table);
    ~ScopedCheckpoints();
    ScopedCheckpoints(const ScopedCheckpoints&) = delete;
    ScopedCheckpoints& operator=(const ScopedCheckpoints&) = delete;

private:
    std::span<const Checkpoint> previous_;
};

Result<void> check_checkpoint(std::uint32_t height, std::string_view hash);

// Largest reward a block may claim after `block_height` blocks that minted `minted_supply`.
std::uint64_t base_reward(std::uint64_t block_height);
std::uint64_t max_block_reward(std::uint64_t block_height, std::uint64_t minted_supply);

// Reads "key=<u64>" from the first white-space token that starts with "key="; a malformed value
// counts as absent. No "coinbase:" prefix is removed.
std::optional<std::uint64_t> coinbase_u64_field(std::string_view data, std::string_view key);
// Text variant: a leading "coinbase:" of a token is ignored.
std::optional<std::string> coinbase_field(std::string_view data, std::string_view key);

// First 16 bytes of a text when they end a character, the whole text when shorter, otherwise the
// longest shorter prefix that ends a character.
std::string short16(std::string_view text);
// Like short16, but the whole text when the 16-byte cut would split a character.
std::string short16_or_whole(std::string_view text);

}  // namespace corvane
