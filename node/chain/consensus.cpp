#include "node/chain/consensus.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "node/chain/conf_block.hpp"
#include "node/chain/difficulty.hpp"
#include "node/privacy/txid.hpp"
#include "node/keys/tx_signature.hpp"

namespace corvane {

namespace {

const std::array<Checkpoint, 4> kBuiltin = {{
    {1, std::nullopt},
    {53, std::nullopt},
    {60, std::nullopt},
    {63, std::nullopt},
}};

std::span<const Checkpoint> g_active{kBuiltin};

const std::string kFirstPrevious = "0";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at s[i]; invalid bytes count as one code point each.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t need = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (need == 1 || i + need > s.size()) {
        len = 1;
        return c;
    }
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

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        std::size_t len;
        char32_t cp = decode_at(s, i, len);
        if (is_white_space(cp)) {
            if (i > start) out.push_back(s.substr(start, i - start));
            start = i + len;
        }
        i += len;
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

std::optional<std::uint64_t> parse_u64_plus(std::string_view v) {
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    for (char c : v)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t out = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return out;
}

}  // namespace

std::span<const Checkpoint> builtin_checkpoints() { return kBuiltin; }
std::span<const Checkpoint> active_checkpoints() { return g_active; }

ScopedCheckpoints::ScopedCheckpoints(std::span<const Checkpoint> table) : previous_(g_active) { g_active = table; }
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
    if (h >= 64 * HALVING_INTERVAL) return 0;
    return BASE_REWARD >> (h / HALVING_INTERVAL);
}

std::uint64_t max_block_reward(std::uint64_t block_height, std::uint64_t minted_supply) {
    std::uint64_t base = base_reward(block_height);
    if (add_sat_u64(minted_supply, base) <= MAX_SUPPLY) return base;
    return minted_supply >= MAX_SUPPLY ? 0 : MAX_SUPPLY - minted_supply;
}

std::optional<std::uint64_t> coinbase_u64_field(std::string_view data, std::string_view key) {
    for (std::string_view tok : split_white_space(data)) {
        if (tok.size() > key.size() && tok.substr(0, key.size()) == key && tok[key.size()] == '=')
            return parse_u64_plus(tok.substr(key.size() + 1));
    }
    return std::nullopt;
}

std::optional<std::string> coinbase_field(std::string_view data, std::string_view key) {
    static constexpr std::string_view prefix = "coinbase:";
    for (std::string_view tok : split_white_space(data)) {
        if (tok.substr(0, prefix.size()) == prefix) tok.remove_prefix(prefix.size());
        if (tok.size() > key.size() && tok.substr(0, key.size()) == key && tok[key.size()] == '=')
            return std::string(tok.substr(key.size() + 1));
    }
    return std::nullopt;
}

std::string short16(std::string_view text) {
    if (text.size() <= 16) return std::string(text);
    std::size_t k = 16;
    while (k > 0 && is_continuation(static_cast<unsigned char>(text[k]))) --k;
    return std::string(text.substr(0, k));
}

std::string short16_or_whole(std::string_view text) {
    if (text.size() <= 16) return std::string(text);
    if (is_continuation(static_cast<unsigned char>(text[16]))) return std::string(text);
    return std::string(text.substr(0, 16));
}

Result<void> check_transparent_block_txs(const ChainState& s, std::span<const Transaction> txs, std::uint64_t h) {
    if (h >= CONF_ACTIVATION_HEIGHT && !txs.empty())
        return fail(fmt::format("transferts transparents desactives a partir de la hauteur {} (utiliser une migration)",
                                CONF_ACTIVATION_HEIGHT));
    std::unordered_set<std::string> seen;
    std::unordered_map<std::string, std::uint64_t> spending;
    for (const Transaction& t : txs) {
        const std::string id = short16(t.tx_id);
        if (h >= SIGNATURES_HEIGHT) {
            auto v = verify_tx_signature(t);
            if (!v) return fail(fmt::format("TX {}... rejetee: {}", id, v.error()));
        }
        if (!t.key_image.empty()) {
            if (!seen.insert(t.key_image).second) return fail(fmt::format("double-spend/rejeu dans le bloc: TX {}...", id));
            if (s.spent_key_images.count(t.key_image) != 0)
                return fail(fmt::format("rejeu: key image de la TX {}... deja depensee", id));
        }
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

Result<void> validate_block(const MinedBlock& b, std::span<const MinedBlock> prev, const ChainState& s) {
    const std::size_t n = prev.size();
    std::uint32_t e = 1;
    if (n > 0) e = prev[n - 1].index == UINT32_MAX ? UINT32_MAX : prev[n - 1].index + 1;
    if (b.index != e) return fail(fmt::format("non-contiguous index: expected {}, got {}", e, b.index));
    const std::string& p = n > 0 ? prev[n - 1].hash : kFirstPrevious;
    if (b.previous_hash != p) return fail(fmt::format("invalid prev_hash: expected {}, got {}", p, b.previous_hash));
    std::string computed = block_hash(b);
    if (computed != b.hash) return fail(fmt::format("hash mismatch: computed {}, claimed {}", computed, b.hash));
    if (auto c = check_checkpoint(b.index, b.hash); !c) return c;
    std::uint64_t w = required_work(s, b.index);
    if (!pow_ok(b.hash, w))
        return fail(fmt::format("insufficient PoW for difficulty {} (work {} required at height {})", s.difficulty.value, w,
                                b.index));
    std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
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
    if (!b.merkle_root.empty()) {
        std::string root = block_merkle_root(b.transactions, b.conf_txs, b.coinbase_output);
        if (root != b.merkle_root)
            return fail(fmt::format("Merkle root mismatch: computed {}..., claimed {}...", short16_or_whole(root),
                                    short16_or_whole(b.merkle_root)));
    } else if (!b.transactions.empty() || !b.conf_txs.empty() || b.coinbase_output) {
        return fail("legacy block (no merkle root) cannot carry transactions");
    }
    if (auto t = check_transparent_block_txs(s, b.transactions, b.index); !t) return t;
    if (b.index >= CONF_ACTIVATION_HEIGHT) {
        if (!b.coinbase_output) return fail("post-activation block without stealth coinbase output");
        if (auto c = check_coinbase_output(*b.coinbase_output, add_sat_u64(*r, b.fees_collected)); !c) return c;
    } else if (!b.conf_txs.empty() || b.coinbase_output) {
        return fail(fmt::format("confidential elements before activation height {}", CONF_ACTIVATION_HEIGHT));
    }
    if (auto c = validate_conf_block(s, b.conf_txs, b.index); !c) return c;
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

}  // namespace corvane
