/*
 * Checks two sides of the chain state: how it is loaded, repaired, set aside and written as a JSON
 * file, and how balances, blocks and output records change it in memory. The file tests plant a
 * text in the test directory, load it, then compare both the returned state and what is left on
 * disk. The block tests apply hand-made blocks to a new state, so each expected total follows from
 * the numbers in the block. The serialisation test joins the two sides by changing one state step
 * by step and comparing its file text with a complete write.
 */
#include "node/chain/chain_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "node/chain/consensus.hpp"
#include "node/chain/difficulty.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane {
namespace {

using testing::DataDirTest;

// The fields stand without their enclosing braces so that a test can wrap, cut or alter them
// first. The supply lies above the cap of 50,000,000 and the hash is three spaces, the two values
// a load has to repair.
const std::string kScalars =
    R"("block_height": 3, "minted_supply": 60000000, "difficulty": 2, "last_block_hash": "   ", )"
    R"("last_block_time": 5, "total_tx_count": 0, "total_fees": 0)";

class ChainStateFile : public DataDirTest {};

TEST_F(ChainStateFile, MissingFileGivesAFreshStateThatIsWritten) {
    ::testing::internal::CaptureStdout();
    ChainState s = load_chain_state();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // a first start is no failure
    EXPECT_EQ(s.block_height, 0u);
    EXPECT_EQ(s.difficulty.value, 4u);
    EXPECT_EQ(s.last_block_hash, "0");
    ASSERT_TRUE(std::filesystem::exists(path("zephyrium_chain.json")));
    EXPECT_EQ(load_chain_state().last_block_time, s.last_block_time);
}

// The repair happens in the returned state only: supply 60,000,000 comes back as 50,000,000 and a
// blank hash as "0", while the file keeps its bytes. Absent outputs are no error and give an empty
// list.
TEST_F(ChainStateFile, LoadRepairsSupplyAndBlankHashWithoutRewriting) {
    // Unicode white space as well: ideographic space, no-break space, em space.
    for (const char* blank : {"", "   ", "\u3000\u00a0\u2003", "\xe3\x80\x80\xc2\xa0\xe2\x80\x83"}) {
        std::string text = "{" + kScalars + "}";
        // The pattern is a quote, three spaces and a quote, hence the length 5. It occurs once in
        // the scalars, as the value of the last block hash.
        text.replace(text.find("\"   \""), 5, std::string("\"") + blank + "\"");
        write("zephyrium_chain.json", text);
        ChainState s = load_chain_state();
        EXPECT_EQ(s.minted_supply, 50'000'000u);
        EXPECT_EQ(s.last_block_hash, "0");
        EXPECT_EQ(s.difficulty.value, 2u);
        EXPECT_TRUE(s.outputs.empty());
        EXPECT_EQ(read("zephyrium_chain.json"), text);
    }
}

TEST_F(ChainStateFile, UnparsableOrIncompleteFileIsMovedAsideAndReplaced) {
    std::string no_difficulty = "{" + kScalars + "}";
    // The 17 characters are the field together with its comma and space, so the rest is still
    // valid JSON. This case therefore fails for the missing field and not for its syntax.
    no_difficulty.erase(no_difficulty.find("\"difficulty\": 2, "), 17);
    for (const std::string& text : {std::string("{"), no_difficulty}) {
        // Starting from an empty directory keeps the file set aside in the previous pass out of
        // the count below.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        write("zephyrium_chain.json", text);
        ChainState s = load_chain_state();
        EXPECT_EQ(s.difficulty.value, 4u);
        int corrupt = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            std::string name = e.path().filename().string();
            if (name.rfind("zephyrium_chain.json.corrupt.", 0) == 0) {
                ++corrupt;
                EXPECT_EQ(read(name), text);
                // The prefix is 29 characters long, so the rest of the name is its numeric suffix.
                // The lower bound rules out a small running counter.
                EXPECT_GT(std::stoll(name.substr(29)), 1'700'000'000);
            }
        }
        EXPECT_EQ(corrupt, 1) << text;
        // This load reads the replacement, which has to parse and carry the default difficulty.
        EXPECT_EQ(load_chain_state().difficulty.value, 4u);
    }
}

// The difficulty is read again once the file was replaced by another writer.
TEST_F(ChainStateFile, DifficultyFollowsAFileWrittenElsewhere) {
    ChainState s = new_chain_state();
    s.difficulty = 3;
    save_chain_state(s);
    EXPECT_EQ(chain_state_difficulty(), 3u);
    std::string text = read("zephyrium_chain.json");
    const auto at = text.find("\"difficulty\": 3");
    ASSERT_NE(at, std::string::npos);
    // The quoted name, colon and space take 14 characters, so this index is the digit itself.
    // Swapping one digit for another keeps the file size, so a change of size alone cannot reveal
    // the new content.
    text[at + 14] = '5';
    std::filesystem::remove(path("zephyrium_chain.json"));
    write("zephyrium_chain.json", text);
    EXPECT_EQ(chain_state_difficulty(), 5u);
}

TEST_F(ChainStateFile, ResetKeepsTheDifficulty) {
    ChainState s = new_chain_state();
    s.difficulty = 7;
    s.block_height = 9;
    // Crediting zero still creates an entry. That gives the reset something to clear and shows
    // that a zero balance survives saving and loading.
    credit_balance(s, "a", 0);
    save_chain_state(s);
    EXPECT_EQ(load_chain_state().balances.count("a"), 1u);
    reset_chain_state_file();
    ChainState r = load_chain_state();
    EXPECT_EQ(r.difficulty.value, 7u);
    EXPECT_EQ(r.block_height, 0u);
    EXPECT_TRUE(r.balances.empty());
}

// The relation is one-way: the full form sees and spends the coins of both forms, the short form
// only its own. With 5 and 7 held, the full form has 12 and the short form 7.
TEST(Balances, AliasesAddAndDebitFullFormFirst) {
    const std::string full = "CV1-0123456789abcdef0123456789abcdef01234567ABCD";
    const std::string short_form = full.substr(0, 16);
    const std::vector<AccountAlias> table = {{full, short_form}};
    ScopedAliases scope(table);
    auto make = [&] {
        ChainState s = new_chain_state();
        credit_balance(s, full, 5);
        credit_balance(s, short_form, 7);
        return s;
    };
    ChainState s = make();
    EXPECT_EQ(balance_with_aliases(s, full), 12u);
    EXPECT_EQ(balance_with_aliases(s, short_form), 7u);
    // The debit of 9 takes all 5 from the full form and the remaining 4 from the short form, which
    // leaves 3.
    EXPECT_TRUE(debit_balance(s, full, 9));
    EXPECT_EQ(s.balances[full], 0u);
    EXPECT_EQ(s.balances[short_form], 3u);
    s = make();
    // One more than the joint 12 is refused as a whole: neither entry may change, so the total has
    // to be known before anything is taken.
    EXPECT_FALSE(debit_balance(s, full, 13));
    EXPECT_EQ(s.balances[full], 5u);
    EXPECT_EQ(s.balances[short_form], 7u);
    EXPECT_FALSE(debit_balance(s, short_form, 8));

    // Only one of the two forms holds coins, or the alias holds the last one.
    ChainState only_alias = new_chain_state();
    credit_balance(only_alias, short_form, 7);
    EXPECT_TRUE(debit_balance(only_alias, full, 7));
    EXPECT_EQ(only_alias.balances[short_form], 0u);
    EXPECT_EQ(only_alias.balances.count(full), 0u);  // nothing taken from it: no entry made
    ChainState only_full = new_chain_state();
    credit_balance(only_full, full, 5);
    EXPECT_EQ(balance_with_aliases(only_full, full), 5u);
    EXPECT_EQ(balance_with_aliases(only_full, "CV1-nobody"), 0u);
    ChainState last_coin = new_chain_state();
    credit_balance(last_coin, full, 5);
    credit_balance(last_coin, short_form, 1);
    EXPECT_TRUE(debit_balance(last_coin, full, 6));
    EXPECT_EQ(balance_with_aliases(last_coin, full), 0u);
}

// Adding 5 to the largest value would wrap to 4, and taking 3 from nothing would wrap to a huge
// balance. Both are clamped instead, at the maximum and at zero.
TEST(Balances, CreditsSaturateAndTakeNeverWraps) {
    ChainState s = new_chain_state();
    credit_balance(s, "x", 0);
    EXPECT_EQ(s.balances.count("x"), 1u);
    credit_balance(s, "x", U64_MAX);
    credit_balance(s, "x", 5);
    EXPECT_EQ(s.balances["x"], U64_MAX);
    take_from_balance(s, "y", 3);
    EXPECT_EQ(s.balances["y"], 0u);
}

// Applying hand-made blocks below the confidential era: reward and fee to the miner named in the
// data, the totals, the block time in whole seconds and the transfers.
TEST(ApplyBlock, MinerTotalsTimeAndTransfers) {
    auto block = [](std::uint32_t index, std::string data) {
        MinedBlock b;
        b.index = index;
        b.hash = "00ab" + std::to_string(index);
        b.data = std::move(data);
        // Block times are in milliseconds. The 999 shows that the conversion to seconds cuts off:
        // rounding would give 1,700,000,001.
        b.timestamp = 1'700'000'000'999;
        return b;
    };
    struct Case {
        const char* what;
        std::string data;
        std::string miner;  // the account credited with reward and fees
    };
    // The miner name runs from the equals sign to the next space, and other white space belongs to
    // it. An empty name is an account of its own, distinct from "unknown", which stands in when
    // the field is absent.
    const Case cases[] = {
        {"miner after the coinbase token", "coinbase:miner=CV1x reward=5", "CV1x"},
        {"miner field later in the data", "coinbase: reward=5 miner=CV1y", "CV1y"},
        {"no miner field", "coinbase: reward=5", "unknown"},
        {"empty miner name", "coinbase:miner= reward=5", ""},
        {"a tab does not split", "coinbase:miner=CV1z\tx reward=5", "CV1z\tx"},
        {"nor does a line feed", "miner=CV1w\nx reward=5", "CV1w\nx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChainState s = new_chain_state();
        MinedBlock b = block(3, c.data);
        b.fees_collected = 2;
        b.tx_count = 4;
        apply_block_to_state(s, b);
        ASSERT_EQ(s.balances.size(), 1u);
        EXPECT_EQ(s.balances.count(c.miner), 1u);
        // Reward 5 and fees 2 go to the miner together, but only the reward counts as minted,
        // since fees are coins that already exist.
        EXPECT_EQ(s.balances[c.miner], 7u);
        EXPECT_EQ(s.minted_supply, 5u);
        EXPECT_EQ(s.last_block_time, 1'700'000'000);
        EXPECT_EQ(s.last_block_hash, "00ab3");
        // The height goes up by one from the state's own value and does not take over the block's
        // index of 3.
        EXPECT_EQ(s.block_height, 1u);
    }

    // A zero credit still names the miner; totals add up over blocks.
    ChainState s = new_chain_state();
    MinedBlock first = block(1, "coinbase: reward=0");
    first.tx_count = 2;
    first.fees_collected = 1;
    apply_block_to_state(s, first);
    EXPECT_EQ(s.balances.at("unknown"), 1u);
    MinedBlock second = block(2, "coinbase:miner=CV1m reward=0");
    second.tx_count = 3;
    second.fees_collected = 4;
    second.timestamp = 1'700'000'123'456;
    Transaction zero;  // amount 0, fee 1: the sender pays, nobody receives
    zero.sender_address = "unknown";
    zero.receiver_address = "CV1r0";
    zero.fee = 1;
    Transaction paid;
    paid.sender_address = "CV1m";
    paid.receiver_address = "CV1r1";
    paid.amount = 1;  // the smallest amount reaches its receiver
    second.transactions = {zero, paid};
    apply_block_to_state(s, second);
    // The count adds the blocks' declared 2 and 3, not the lengths of their transaction lists,
    // which are 0 and 2. Fees likewise add the declared 1 and 4.
    EXPECT_EQ(s.total_tx_count, 5u);
    EXPECT_EQ(s.total_fees, 5u);
    EXPECT_EQ(s.last_block_time, 1'700'000'123);
    EXPECT_EQ(s.balances.at("unknown"), 0u);
    EXPECT_EQ(s.balances.count("CV1r0"), 0u);
    EXPECT_EQ(s.balances.at("CV1r1"), 1u);
    // The miner enters this block without coins, gets the 4 in fees and pays 1, which leaves 3.
    // The credit has to come before the transfers, or there would be nothing to debit.
    EXPECT_EQ(s.balances.at("CV1m"), 3u);
}

// Rewards credited to an account are those of the blocks below the confidential height; from
// there on the reward is a stealth output.
TEST(ApplyBlock, TransparentPayoutsStopAtTheConfidentialHeight) {
    std::vector<MinedBlock> blocks;
    // The three heights straddle the boundary: two below it, which pay 5 plus 1 in fees each, and
    // the activation height itself, which must not be listed.
    for (std::uint64_t h = CONF_ACTIVATION_HEIGHT - 2; h <= CONF_ACTIVATION_HEIGHT; ++h) {
        MinedBlock b;
        b.index = static_cast<std::uint32_t>(h);
        b.data = "coinbase: miner=CV1p reward=5";
        b.fees_collected = 1;
        blocks.push_back(b);
    }
    const auto paid = transparent_payouts_to(blocks, "CV1p");
    ASSERT_EQ(paid.size(), 2u);
    EXPECT_EQ(paid[0].index, CONF_ACTIVATION_HEIGHT - 2);
    EXPECT_EQ(paid[1].index, CONF_ACTIVATION_HEIGHT - 1);
    EXPECT_EQ(paid[1].amount, 6u);
}

// The minted supply stops at 50,000,000 exactly: the block that reaches the cap mints its whole
// reward, the next mints nothing.
TEST(ApplyBlock, SupplyStopsAtTheCap) {
    ChainState s = new_chain_state();
    // 49,999,995 leaves room for exactly one reward of 5, so the first block lands on the cap and
    // the second, with the same data, must add nothing.
    s.minted_supply = 50'000'000 - 5;
    MinedBlock b;
    b.index = 3;
    b.data = "coinbase:miner=CV1x reward=5";
    apply_block_to_state(s, b);
    EXPECT_EQ(s.minted_supply, 50'000'000u);
    b.index = 4;
    apply_block_to_state(s, b);
    EXPECT_EQ(s.minted_supply, 50'000'000u);
    EXPECT_EQ(max_block_reward(s.block_height, s.minted_supply), 0u);
}

// The key set is an index over the output records and must match them. A record appended directly
// to the list leaves it behind, and the next lookup has to bring it level before answering.
TEST(OutputIndex, KeysFollowRecordsAndAreRebuiltWhenOutOfStep) {
    ChainState s = new_chain_state();
    OutputRecord r;
    r.key = "k1";
    add_output_record(s, r);
    EXPECT_TRUE(output_key_on_chain(s, "k1"));
    OutputRecord k2;
    k2.key = "k2";
    s.outputs.push_back(k2);  // as after a load: the key set is out of step
    EXPECT_TRUE(output_key_on_chain(s, "k2"));
    EXPECT_FALSE(output_key_on_chain(s, "k9"));
    r.key = "k3";
    add_output_record(s, r);
    // Three keys show that k2 entered the set through the rebuild, although it never passed
    // through add_output_record.
    EXPECT_EQ(s.output_keys.size(), 3u);
    EXPECT_TRUE(output_key_on_chain(s, "k2"));
}


// The steps run in order on one state, so text kept from an earlier call would show up as a
// difference as soon as it went stale.
TEST(ChainStateText, FileTextEqualsAFullSerialisationWhateverChanged) {
    auto record = [](std::string key, std::optional<std::uint64_t> amount) {
        OutputRecord r;
        r.key = std::move(key);
        r.commitment = "c-" + r.key;
        // The embedded quote has to be escaped in the JSON, so both ways of writing must escape
        // alike.
        r.tx_pubkey = "p\"" + r.key;
        r.amount = amount;
        r.coinbase = amount.has_value();
        return r;
    };
    ChainState s = new_chain_state();
    s.balances["CV1-a"] = 7;
    struct Step {
        const char* what;
        std::function<void(ChainState&)> change;
    };
    // Several steps change a record but not the number of records, so comparing counts cannot tell
    // old from new. The amounts include both 0 and none, which must stay distinct.
    const std::vector<Step> steps = {
        {"no records", [](ChainState&) {}},
        {"first records", [&](ChainState& t) { t.outputs = {record("a", 5), record("b", std::nullopt), record("c", 0)}; }},
        {"one more", [&](ChainState& t) { t.outputs.push_back(record("d", 9)); }},
        {"nothing changed", [](ChainState&) {}},
        {"a middle record changed", [](ChainState& t) { t.outputs[1].index = 4; }},
        {"the first record changed", [](ChainState& t) { t.outputs[0].amount.reset(); }},
        {"last two dropped, one added", [&](ChainState& t) {
             t.outputs.resize(2);
             t.outputs.push_back(record("e", 1));
         }},
        {"another chain", [&](ChainState& t) { t.outputs = {record("x", 3)}; }},
        {"scalars and balances only", [](ChainState& t) {
             // The records stay as they were while fields around them change, so unchanged outputs
             // do not mean unchanged text.
             t.block_height = 9;
             t.spent_key_images.insert("ki");
         }},
        {"all records gone", [](ChainState& t) { t.outputs.clear(); }},
        {"records again", [&](ChainState& t) { t.outputs = {record("a", 5), record("b", std::nullopt)}; }},
    };
    for (const Step& step : steps) {
        step.change(s);
        std::string full;
        write_chain_state_json(s, full);
        EXPECT_EQ(chain_state_file_text(s), full) << step.what;
    }
}
}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST_F(ChainStateFile, DifficultyFollowsTheFileEvenWhenChangedOutsideTheProcess) {
    ChainState s = new_chain_state();
    s.difficulty = 3;
    save_chain_state(s);
    EXPECT_EQ(chain_state_difficulty(), 3u);
    // Another writer (an operator editing the setting) replaces the file.
    std::string text;
    s.difficulty = 5;
    write_chain_state_json(s, text);
    // The trailing space is harmless to the parser and makes the text one byte longer than the
    // plain serialisation.
    write("zephyrium_chain.json", text + " ");
    EXPECT_EQ(chain_state_difficulty(), 5u);
    // With a file that does not parse, the answer is the default 4 and not the 5 read just before.
    write("zephyrium_chain.json", "{");
    EXPECT_EQ(chain_state_difficulty(), 4u);
}

}  // namespace
}  // namespace corvane
