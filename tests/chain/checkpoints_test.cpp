#include "node/chain/consensus.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

TEST(Checkpoints, BuiltinEntriesAreAbsentAndCheckNothing) {
    auto t = builtin_checkpoints();
    ASSERT_EQ(t.size(), 4u);
    std::vector<std::uint32_t> heights;
    for (const auto& c : t) {
        heights.push_back(c.height);
        EXPECT_FALSE(c.hash.has_value());
    }
    EXPECT_EQ(heights, (std::vector<std::uint32_t>{1, 53, 60, 63}));
    EXPECT_TRUE(check_checkpoint(1, "whatever").has_value());
}

TEST(Checkpoints, InjectedTableChecksExactHash) {
    const std::string expected(64, 'a');
    const std::vector<Checkpoint> table = {{1, expected}, {53, std::nullopt}};
    ScopedCheckpoints scope(table);
    EXPECT_TRUE(check_checkpoint(1, expected).has_value());
    EXPECT_TRUE(check_checkpoint(2, "x").has_value());
    EXPECT_TRUE(check_checkpoint(53, "x").has_value());
    auto r = check_checkpoint(1, std::string(64, 'b'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "bloc #1 contraire au point de controle (attendu aaaaaaaaaaaaaaaa..., recu bbbbbbbbbbbbbbbb...)");
    // Case matters and a short hash is shown whole.
    r = check_checkpoint(1, "AB");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "bloc #1 contraire au point de controle (attendu aaaaaaaaaaaaaaaa..., recu AB...)");
}

TEST(Rewards, ScheduleAndSupplyCap) {
    struct Case {
        std::uint64_t height, minted, max;
    };
    const std::vector<Case> cases = {
        {0, 0, 65},          {209'999, 0, 65},        {210'000, 0, 32},      {420'000, 0, 16},
        {1'260'000, 0, 1},   {1'470'000, 0, 0},       {13'440'000, 0, 0},    {100, 49'999'990, 10},
        {100, 50'000'000, 0}, {100, 60'000'000, 0},   {100, 49'999'935, 65},
    };
    for (const auto& c : cases) EXPECT_EQ(max_block_reward(c.height, c.minted), c.max) << c.height << " " << c.minted;
}

TEST(CoinbaseFields, FirstMatchingTokenDecides) {
    struct Case {
        std::string data;
        std::optional<std::uint64_t> reward;
    };
    const std::vector<Case> cases = {
        {"coinbase: reward=65 height=3", 65},
        {"reward=+7", 7},
        {"coinbase:reward=65", std::nullopt},  // the prefix is not removed
        {"reward=5x reward=6", std::nullopt},   // a malformed first field makes it absent
        {"reward= reward=6", std::nullopt},
        {"rewards=1 reward=2", 2},
        {"height=3 reward=5", 5},  // another key with its '=' where this key's would be
        {" reward=5", 5},
        {"a\treward=3\u3000b", 3},
        {"x\u2003reward=18446744073709551615", 18446744073709551615ull},
        {"a\u200breward=4", std::nullopt},  // U+200B is no white space: the token starts at "a"
        {"x\U0001F0A0reward=4", std::nullopt},  // nor is a four-byte character ending in the byte A0
        {"reward=18446744073709551616", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(coinbase_u64_field(c.data, "reward"), c.reward) << c.data;
    for (const char* sep : {"\v", "\f", "\r", "\n", "\u0085", "\u00a0", "\u1680", "\u2000", "\u200a", "\u2028",
                            "\u2029", "\u202f", "\u205f"})
    {
        EXPECT_EQ(coinbase_u64_field(std::string("x") + sep + "reward=4", "reward"), 4u) << sep;
        // After the field, and as the data's last character: no byte of it joins the number.
        EXPECT_EQ(coinbase_u64_field(std::string("reward=4") + sep + "x", "reward"), 4u) << sep;
        EXPECT_EQ(coinbase_u64_field(std::string("reward=4") + sep, "reward"), 4u) << sep;
    }
    // Letters whose low bits are those of control characters split nothing.
    EXPECT_EQ(coinbase_field("coinbase: miner=MILK reward=1", "miner"), std::optional<std::string>("MILK"));
    EXPECT_EQ(coinbase_field("coinbase:reward=65 miner=CV1x", "reward"), std::optional<std::string>("65"));
    EXPECT_EQ(coinbase_field("coinbase: miner=", "miner"), std::optional<std::string>(""));
    EXPECT_EQ(coinbase_field("coinbase: x=1", "miner"), std::nullopt);
    EXPECT_EQ(coinbase_field("coinbase: nonce=1 miner=M", "miner"), std::optional<std::string>("M"));
}

TEST(ShortForms, CutAtCharacterBoundaries) {
    EXPECT_EQ(short16("0123456789abcdef0123"), "0123456789abcdef");
    EXPECT_EQ(short16("abc"), "abc");
    const std::string split = std::string(15, 'a') + "\xc3\xa9" + "zz";  // é spans bytes 16 and 17
    EXPECT_EQ(short16(split), std::string(15, 'a'));
    EXPECT_EQ(short16_or_whole(split), split);
    EXPECT_EQ(short16_or_whole("0123456789abcdef0123"), "0123456789abcdef");
}

}  // namespace
}  // namespace corvane
