/*
 * Holds the checkpoint table in force, computes the block reward, and reads the fields that miners
 * write into a block's data text. Field lookup splits the text into words with a small UTF-8
 * decoder, so that Unicode white space separates words as ASCII spaces do. The active table is the
 * one piece of changeable state; the rest depends on arguments and constants.
 */
#include "node/chain/consensus.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "node/chain/difficulty.hpp"
#include "node/common/settings.hpp"

namespace corvane {

namespace {

// An entry without a hash constrains nothing: check_checkpoint passes over it.
const std::array<Checkpoint, 4> kBuiltin = {{
    {1, std::nullopt},
    {53, std::nullopt},
    {60, std::nullopt},
    {63, std::nullopt},
}};

// A view, not a copy: an installed table must stay alive as long as it is active.
std::span<const Checkpoint> g_active{kBuiltin};

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at s[i]; invalid bytes count as one code point each.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The leading bits give the sequence length: 0xE2 starts three bytes. A stray continuation
    // byte falls through to 1.
    std::size_t need = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (need == 1 || i + need > s.size()) {
        len = 1;
        return c;
    }
    // The mask keeps the lead byte's payload bits. For C2 A0, 0x1F leaves 2, and shifting in 0x20
    // gives 0xA0, the no-break space.
    char32_t cp = c & (0x7F >> need);
    for (std::size_t k = 1; k < need; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if (!is_continuation(d)) {
            len = 1;
            return c;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    len = need;
    return cp;
}

bool is_coinbase_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::vector<std::string_view> split_coinbase_words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        std::size_t len;
        char32_t cp = decode_at(s, i, len);
        if (is_coinbase_white_space(cp)) {
            // Skips empty words between adjacent separators.
            if (i > start) out.push_back(s.substr(start, i - start));
            start = i + len;
        }
        i += len;
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

std::optional<std::uint64_t> parse_u64_plus(std::string_view v) { return parse_plus_digits(v, UINT64_MAX); }

}  // namespace

std::span<const Checkpoint> builtin_checkpoints() { return kBuiltin; }
std::span<const Checkpoint> active_checkpoints() { return g_active; }

ScopedCheckpoints::ScopedCheckpoints(std::span<const Checkpoint> table) : previous_(g_active) { g_active = table; }
// Nested scopes must end in reverse order for the right table to return.
ScopedCheckpoints::~ScopedCheckpoints() { g_active = previous_; }

Result<void> check_checkpoint(std::uint32_t height, std::string_view hash) {
    for (const Checkpoint& cp : g_active) {
        if (cp.height != height || !cp.hash) continue;
        if (hash == *cp.hash) return {};
        return fail("bloc #" + std::to_string(height) + " contraire au point de controle (attendu " +
                    cp.hash->substr(0, 16) + "..., recu " + short16(hash) + "...)");
    }
    return {};
}

std::uint64_t base_reward(std::uint64_t h) {
    // Shifting a 64-bit value by 64 or more is undefined, hence the early return. The reward is 65
    // up to height 209,999, then 32, then 16.
    if (h >= 64 * HALVING_INTERVAL) return 0;
    return BASE_REWARD >> (h / HALVING_INTERVAL);
}

std::uint64_t max_block_reward(std::uint64_t block_height, std::uint64_t minted_supply) {
    std::uint64_t base = base_reward(block_height);
    if (add_sat_u64(minted_supply, base) <= MAX_SUPPLY) return base;
    // Pays out just the remainder near the limit: with 49,999,990 minted and a base of 65, the
    // result is 10.
    return minted_supply >= MAX_SUPPLY ? 0 : MAX_SUPPLY - minted_supply;
}

std::optional<std::uint64_t> coinbase_u64_field(std::string_view data, std::string_view key) {
    for (std::string_view tok : split_coinbase_words(data)) {
        // The size test keeps the index in range, and requiring '=' stops a longer key with the
        // same beginning from matching.
        if (tok.size() > key.size() && tok.substr(0, key.size()) == key && tok[key.size()] == '=')
            return parse_u64_plus(tok.substr(key.size() + 1));
    }
    return std::nullopt;
}

std::optional<std::string> coinbase_field(std::string_view data, std::string_view key) {
    static constexpr std::string_view prefix = "coinbase:";
    for (std::string_view tok : split_coinbase_words(data)) {
        if (tok.substr(0, prefix.size()) == prefix) tok.remove_prefix(prefix.size());
        if (tok.size() > key.size() && tok.substr(0, key.size()) == key && tok[key.size()] == '=')
            return std::string(tok.substr(key.size() + 1));
    }
    return std::nullopt;
}

std::string short16(std::string_view text) {
    if (text.size() <= 16) return std::string(text);
    // Steps back to a character's first byte: one covering bytes 15 to 17 is left out, giving 15
    // bytes.
    std::size_t k = 16;
    while (k > 0 && is_continuation(static_cast<unsigned char>(text[k]))) --k;
    return std::string(text.substr(0, k));
}

std::string short16_or_whole(std::string_view text) {
    if (text.size() <= 16) return std::string(text);
    if (is_continuation(static_cast<unsigned char>(text[16]))) return std::string(text);
    return std::string(text.substr(0, 16));
}

}  // namespace corvane
