#include "node/chain/difficulty.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "node/chain/chain_state.hpp"

namespace corvane {
namespace {

struct Sample {
    std::uint64_t height;
    u128 timestamp;
    std::uint64_t work;
};

TEST(BlockHash, InputConcatenatesFieldsAndEmptyRootAddsNothing) {
    EXPECT_EQ(block_hash_input(5, 1'700'000'000'000, "", "d", "pq", 9), "51700000000000dpq9");
    EXPECT_EQ(block_hash_input(5, 1'700'000'000'000, "r", "d", "pq", 9), "51700000000000rdpq9");
    EXPECT_EQ(compute_block_hash(5, 1'700'000'000'000, "", "d", "pq", 9), "3cc8bb760c1d717da6733efa13b8d22428e98c31299eaa2a42bdd19b71954f34");
    EXPECT_EQ(u128_to_decimal(0), "0");
    u128 big = U128_MAX;
    EXPECT_EQ(u128_to_decimal(big), "340282366920938463463374607431768211455");
}

TEST(Pow, LeadingBitsTimesWork) {
    struct Case {
        std::string hash;
        std::uint64_t work;
        bool ok;
    };
    const std::vector<Case> cases = {
        {std::string(16, '0') + "ffff", U64_MAX, true},
        {std::string(16, 'f') + "00", 0, true},
        {std::string(16, 'f') + "00", 1, true},
        {std::string(16, 'f') + "00", 2, false},
        {std::string(16, 'F'), 1, true},
        {std::string(15, '0'), 1, false},
        {"00ffffffffffffff", 256, true},
        {"00ffffffffffffff", 257, false},
        {"0000000000000g00", 1, false},
        // Each digit's value decides at the edge: 0xa0 times this work is the largest that fits.
        {"00000000000000a0", U64_MAX / 0xa0, true},
        {"00000000000000A0", U64_MAX / 0xa0, true},
        {"00000000000000b0", U64_MAX / 0xa0, false},
        {"0000000000000090", U64_MAX / 0x90, true},
        {"00000000000000a0", U64_MAX / 0xa0 + 1, false},
        {std::string(15, '0') + "\xc3\xa9", 1, false},  // 16th byte does not end a character
    };
    for (const auto& c : cases) EXPECT_EQ(pow_ok(c.hash, c.work), c.ok) << c.hash << " " << c.work;
}

TEST(Work, LegacyRequiredAndCounted) {
    EXPECT_EQ(legacy_required_work(0), 1u);
    EXPECT_EQ(legacy_required_work(1), 16u);
    EXPECT_EQ(legacy_required_work(4), 256u);
    EXPECT_EQ(legacy_counted_work("00000abc", 4), 65'536u);
    EXPECT_EQ(legacy_counted_work("00abc", 4), 256u);
    EXPECT_EQ(legacy_counted_work("", 4), 1u);
    EXPECT_EQ(legacy_counted_work("1000abc", 4), 1u);  // zeros after the first digit count nothing
    EXPECT_EQ(legacy_counted_work(std::string(20, '0'), 30), U64_MAX);
    EXPECT_EQ(legacy_counted_work(std::string(20, '0'), 15), std::uint64_t{1} << 60);
    EXPECT_EQ(legacy_counted_work(std::string(20, '0'), 16), U64_MAX);  // 16 zeros: the whole range
}

TEST(Retarget, WindowSpanAndResultClamps) {
    using V = std::vector<Sample>;
    EXPECT_EQ(retarget_work(V{}), 65'536u);
    EXPECT_EQ(retarget_work(V{{70, 0, 5}}), 65'536u);
    EXPECT_EQ(retarget_work(V{{70, 0, 65'536}, {71, 120'000, 65'536}}), 65'536u);
    // 10 ms apart: the span is raised to 30 s, q = 4 w, clamped to 2 w.
    EXPECT_EQ(retarget_work(V{{70, 0, 100'000}, {71, 10, 100'000}}), 200'000u);
    // 10,000 s apart: the span is cut to 480 s, q = w / 4, clamped to w / 2.
    EXPECT_EQ(retarget_work(V{{70, 0, 100'000}, {71, 10'000'000, 100'000}}), 50'000u);
    // The floor.
    EXPECT_EQ(retarget_work(V{{70, 0, 5'000}, {71, 10'000'000, 5'000}}), 4'096u);
    // A damaged zero-work sample gives bounds 1..1 and then the floor.
    EXPECT_EQ(retarget_work(V{{70, 0, 0}, {71, 120'000, 0}}), 4'096u);
    // The upper bound saturates at 64 bits.
    EXPECT_EQ(retarget_work(V{{70, 0, U64_MAX}, {71, 1, U64_MAX}}), U64_MAX);
    // Later time smaller than the first: span 0, raised to the minimum.
    EXPECT_EQ(retarget_work(V{{70, 500'000, 100'000}, {71, 0, 100'000}}), 200'000u);
}

TEST(Retarget, OnlyTheLast25SamplesCountAndTheFirstOnlyForItsTime) {
    std::vector<Sample> s;
    for (std::uint64_t i = 0; i < 40; ++i) s.push_back({70 + i, i * 120'000, i < 15 ? 1'000'000u : 10'000u});
    // Window = samples 15..39, all work 10,000, spacing on target.
    EXPECT_EQ(retarget_work(s), 10'000u);
    // A huge work in the window's first sample is not counted.
    s[15].work = 1'000'000'000;
    EXPECT_EQ(retarget_work(s), 10'000u);
    s[16].work = 10'000 + 24 * 100;  // the average rises by 100
    EXPECT_EQ(retarget_work(s), 10'100u);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

MinedBlock at(std::uint32_t index, std::string hash, u128 ts = 0) {
    MinedBlock b;
    b.index = index;
    b.hash = std::move(hash);
    b.timestamp = ts;
    return b;
}

TEST(CumulativeWork, CountsZerosBelowRetargetAndSamplesAbove) {
    const std::vector<MinedBlock> legacy = {at(63, "00000abc"), at(64, "00abc"), at(65, "")};
    EXPECT_EQ(cumulative_work(legacy, 4), 65'536u + 256u + 1u);
    EXPECT_EQ(cumulative_work(legacy, 0), 3u);
    const std::vector<MinedBlock> retarget = {at(69, "0f", 1), at(70, "f", 1'000'000), at(71, "f", 1'120'000),
                                              at(72, "f", 1'240'000)};
    // Block 69 counts one zero; 70 and 71 come before two samples exist; 72 is retargeted on target.
    EXPECT_EQ(cumulative_work(retarget, 4), 16u + 65'536u * 3);
    std::vector<MinedBlock> sat(3, at(65, std::string(20, '0')));
    EXPECT_EQ(cumulative_work(sat, 20), static_cast<u128>(U64_MAX) * 3);
    EXPECT_EQ(block_hash(at(5, "", 1'700'000'000'000)), compute_block_hash(5, 1'700'000'000'000, "", "", "", 0));
}

// Three samples close together: the span is raised to two minimum spans, the average counts the
// last two works, and the bounds come from the last one (a case where no clamp hides them).
TEST(Retarget, AverageSpanAndBoundsOfThreeSamples) {
    const std::vector<RetargetPoint> close = {{0, 7}, {10, 1}, {20, 400'000}};
    // avg 400,001 / 2 = 200,000; span 2 x 30 s; target 2 x 120 s: q = 800,000, the upper bound exactly.
    EXPECT_EQ(retarget_work_points(close), 800'000u);
    const std::vector<RetargetPoint> spaced = {{0, 7}, {60'000, 1}, {360'000, 400'000}};
    // span 360 s over a target of 240 s: q = 200,000 x 240 / 360 = 133,333, below the lower bound.
    EXPECT_EQ(retarget_work_points(spaced), 200'000u);
}

// The retarget starts at its height exactly, for the work a block needs and the work it counts.
TEST(CumulativeWork, RetargetStartsAtItsHeight) {
    ChainState s = new_chain_state();
    s.difficulty = 2;  // 256 before the retarget; fewer than two samples give 65,536 from it
    EXPECT_EQ(required_work(s, RETARGET_HEIGHT - 1), 256u);
    EXPECT_EQ(required_work(s, RETARGET_HEIGHT), WORK_BEFORE_WINDOW);
    EXPECT_EQ(counted_work(s, at(RETARGET_HEIGHT - 1, "00f")), 256u);
    EXPECT_EQ(counted_work(s, at(RETARGET_HEIGHT, "00f")), WORK_BEFORE_WINDOW);
}

// A chain whose work moves (blocks fast and slow by turns, far above the floor): the work of a
// list counts each block against the last 25 samples only, as applying the blocks one by one does.
TEST(CumulativeWork, WindowOfMovingWorkMatchesTheAppliedState) {
    std::vector<MinedBlock> blocks;
    u128 ts = 1'700'000'000'000;
    for (std::uint32_t i = 0; i < 60; ++i) {
        ts += (i % 7 == 0) ? 900'000 : (i % 3 == 0 ? 5'000 : 70'000 + 13'000 * (i % 5));
        blocks.push_back(at(70 + i, "f", ts));
    }
    ChainState s = new_chain_state();
    std::vector<std::uint64_t> works;
    for (const MinedBlock& b : blocks) {
        works.push_back(counted_work(s, b));
        apply_block_to_state(s, b);
    }
    std::set<std::uint64_t> distinct(works.begin() + 26, works.end());
    ASSERT_GT(distinct.size(), 10u);  // the window decides: the work is not stuck at a clamp
    EXPECT_GT(*distinct.begin(), WORK_FLOOR);
    EXPECT_EQ(cumulative_work(blocks, 4), s.work.cumulative);
    // The same from the samples alone: block k sees blocks k-25 .. k-1.
    u128 total = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        std::vector<RetargetPoint> window;
        for (std::size_t j = k >= 25 ? k - 25 : 0; j < k; ++j) window.push_back({blocks[j].timestamp, works[j]});
        EXPECT_EQ(retarget_work_points(window), works[k]) << k;
        total += works[k];
    }
    EXPECT_EQ(cumulative_work(blocks, 4), total);
}

}  // namespace
}  // namespace corvane
