/*
 * Builds block hashes, tests them against a required work, and derives that work for each block.
 * Two regimes meet at RETARGET_HEIGHT: below it, work is a power of 16 taken from the difficulty;
 * from it on, work follows the recent blocks' timing and work. cumulative_work replays both
 * regimes over a list of blocks to obtain the chain's total.
 */
#include "node/chain/difficulty.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "node/crypto/hash.hpp"

namespace corvane {

std::string u128_to_decimal(u128 v) {
    if (v == 0) return "0";
    // The largest 128-bit value has 39 decimal digits, so 40 bytes suffice. Digits are written
    // from the end backwards.
    char buf[40];
    int pos = 40;
    while (v != 0) {
        buf[--pos] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    return std::string(buf + pos, buf + 40);
}

std::string block_hash_input(std::uint32_t index, u128 timestamp, std::string_view merkle_root,
                             std::string_view data, std::string_view previous_hash, std::uint64_t nonce) {
    // Fields are joined without separators; their order and decimal form are part of consensus,
    // since any change alters every block hash.
    std::string s;
    s.reserve(64 + merkle_root.size() + data.size() + previous_hash.size());
    s += std::to_string(index);
    s += u128_to_decimal(timestamp);
    s += merkle_root;
    s += data;
    s += previous_hash;
    s += std::to_string(nonce);
    return s;
}

std::string compute_block_hash(std::uint32_t index, u128 timestamp, std::string_view merkle_root,
                               std::string_view data, std::string_view previous_hash, std::uint64_t nonce) {
    std::string input = block_hash_input(index, timestamp, merkle_root, data, previous_hash, nonce);
    const crypto::Digest32 digest = crypto::FastSha256().update(input).finish();
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < 32; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0f];
    }
    return out;
}

bool pow_ok(std::string_view hash, std::uint64_t work) {
    if (hash.size() < 16) return false;
    // Refuses text whose 16th byte is not the end of a UTF-8 character.
    if (hash.size() > 16 && (static_cast<unsigned char>(hash[16]) & 0xC0) == 0x80) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        char c = hash[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        v = (v << 4) | d;
    }
    u128 w = work == 0 ? 1 : work;
    // Reads the first 16 hex digits as a number that may be at most U64_MAX / work. Work 256 thus
    // demands two leading zeros. The 128-bit product cannot overflow.
    return static_cast<u128>(v) * w <= static_cast<u128>(U64_MAX);
}

std::uint64_t legacy_required_work(std::uint64_t difficulty) {
    // Capped at 2, so the required work is 1, 16 or 256.
    std::uint64_t e = std::min<std::uint64_t>(difficulty, 2);
    return std::uint64_t{1} << (4 * e);
}

std::uint64_t legacy_counted_work(std::string_view hash, std::uint64_t difficulty) {
    if (hash.empty()) return 1;
    std::uint64_t z = 0;
    while (z < hash.size() && hash[z] == '0') ++z;
    // Zeros beyond the difficulty earn nothing: four zeros at difficulty 3 count as 4096. From 16
    // on the shift would reach 64 bits, so the result saturates.
    std::uint64_t c = std::min(difficulty, z);
    if (c >= 16) return U64_MAX;
    return std::uint64_t{1} << (4 * c);
}

std::uint64_t retarget_work_points(std::span<const RetargetPoint> s) {
    // The caller passes at most the last 25 samples of the window.
    std::size_t n = s.size();
    if (n < 2) return WORK_BEFORE_WINDOW;
    std::uint64_t a = n - 1;
    u128 sum = 0;
    // The first sample just marks the starting time, so n samples give n - 1 intervals and as many
    // works to average.
    for (std::size_t i = 1; i < n; ++i) sum += s[i].work;
    u128 avg = sum / a;
    // A last timestamp earlier than the first gives 0, which the clamp lifts to its lower bound.
    u128 span = s[n - 1].timestamp >= s[0].timestamp ? s[n - 1].timestamp - s[0].timestamp : 0;
    span = std::clamp<u128>(span, static_cast<u128>(a) * SPAN_MIN_MS, static_cast<u128>(a) * SPAN_MAX_MS);
    u128 target = static_cast<u128>(a) * TARGET_SPACING_MS;
    u128 prod = (avg != 0 && target > U128_MAX / avg) ? U128_MAX : avg * target;
    u128 q = prod / span;
    std::uint64_t last = s[n - 1].work;
    // One step may at most halve or double the last work: 100 can move to between 50 and 200. The
    // floor below is applied afterwards and can override this.
    u128 lower = std::max<u128>(last / 2, 1);
    u128 upper = std::max<u128>(static_cast<u128>(last) * 2, lower);
    q = std::clamp(q, lower, upper);
    if (q > static_cast<u128>(U64_MAX)) return U64_MAX;
    if (q < WORK_FLOOR) return WORK_FLOOR;
    return static_cast<std::uint64_t>(q);
}

std::string block_hash(const MinedBlock& b) {
    return compute_block_hash(b.index, b.timestamp, b.merkle_root, b.data, b.previous_hash, b.nonce);
}

std::uint64_t required_work(const ChainState& s, std::uint64_t height) {
    return height >= RETARGET_HEIGHT ? retarget_work(s.work.recent) : legacy_required_work(s.difficulty);
}

std::uint64_t counted_work(const ChainState& s, const MinedBlock& b) {
    return b.index >= RETARGET_HEIGHT ? retarget_work(s.work.recent) : legacy_counted_work(b.hash, s.difficulty);
}

// Blocks must be in chain order, because each retargeted work depends on those before it.
u128 cumulative_work(std::span<const MinedBlock> blocks, std::uint64_t difficulty) {
    u128 total = 0;
    std::vector<RetargetPoint> window;
    window.reserve(WORK_WINDOW + 1);
    for (const MinedBlock& b : blocks) {
        std::uint64_t w;
        if (b.index >= RETARGET_HEIGHT) {
            w = retarget_work_points(window);
            // Added after its own work is computed, so a block does not influence its own
            // requirement.
            window.push_back(RetargetPoint{b.timestamp, w});
            if (window.size() > WORK_WINDOW) window.erase(window.begin());
        } else {
            w = legacy_counted_work(b.hash, difficulty);
        }
        total = add_sat_u128(total, w);
    }
    return total;
}

}  // namespace corvane
