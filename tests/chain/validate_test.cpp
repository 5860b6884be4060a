/*
 * Tests validate_block by the exact message that each kind of invalid block draws, and by the
 * limits at which a block is still accepted. The usual path is to grow a chain with ChainBuilder,
 * draft the next block, change one thing in the block or in a copy of the state, and validate it
 * against the builder's blocks. A change to hashed content has to be followed by sealing the root
 * and mining again, otherwise an earlier check hides the one under test. Clock and checkpoint
 * table are replaced for single tests and put back afterwards.
 */
#include <gtest/gtest.h>

#include <functional>

#include "node/chain/chain_state.hpp"
#include "node/chain/consensus.hpp"
#include "node/chain/validation.hpp"
#include "node/chain/conf_block.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/conf_fixture.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane {
namespace {

using testing::ChainBuilder;

// One invalid block: built from a valid draft at the builder's next height, then validated
// against the builder's chain and state (which the case may also change).
struct BadBlock {
    std::string name;
    std::uint32_t height;  // the builder is extended to height - 1 first
    // Receives a copy of the builder's state, so a changed balance or difficulty does not reach
    // the next case.
    std::function<void(MinedBlock&, ChainState&, const ChainBuilder&)> spoil;
    // A function rather than a fixed string, because some messages contain hashes or keys that
    // exist only once the block has been spoiled.
    std::function<std::string(const MinedBlock&, const ChainBuilder&)> message;
};

Transaction transfer(const std::string& from, const std::string& to, std::uint64_t amount, std::uint64_t fee,
                     const std::string& key_image = "") {
    Transaction t;
    // Every transfer gets the same id and no signature. The tests below height 54 rely on unsigned
    // transfers being accepted there.
    t.tx_id = "tx" + std::string(40, 'a');
    t.sender_address = from;
    t.receiver_address = to;
    t.amount = amount;
    t.fee = fee;
    t.key_image = key_image;
    return t;
}

// The order matters: the root is part of what the block hash covers, so sealing it after mining
// would leave a stale hash.
void remine(MinedBlock& b, const ChainBuilder& c) {
    ChainBuilder::seal_root(b);
    c.mine(b);
}

std::string text(std::string s) { return s; }

TEST(ValidateBlock, EachRefusalGivesItsMessage) {
    // The address that the builder pays its rewards to, so transfers from it are covered by a
    // balance.
    const std::string miner = "CV1-test-miner";
    // Messages show the first 16 characters of an id: "tx" and 14 of its 40 letters.
    const std::string tid = "tx" + std::string(14, 'a');  // short form of the test transfers
    const std::vector<BadBlock> cases = {
        {"first block previous hash", 1, [](MinedBlock& b, ChainState&, const ChainBuilder&) { b.previous_hash = "00"; },
         [](const MinedBlock&, const ChainBuilder&) { return text("invalid prev_hash: expected 0, got 00"); }},
        {"first block index", 1, [](MinedBlock& b, ChainState&, const ChainBuilder&) { b.index = 2; },
         [](const MinedBlock&, const ChainBuilder&) { return text("non-contiguous index: expected 1, got 2"); }},
        {"same time as the first block", 2,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             b.timestamp = c.blocks.back().timestamp;
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("timestamp not strictly increasing"); }},
        {"index gap", 5, [](MinedBlock& b, ChainState&, const ChainBuilder&) { b.index = 7; },
         [](const MinedBlock&, const ChainBuilder&) { return text("non-contiguous index: expected 5, got 7"); }},
        {"claimed hash", 5, [](MinedBlock& b, ChainState&, const ChainBuilder&) { b.hash = "ab"; },
         [](const MinedBlock& b, const ChainBuilder&) {
             return "hash mismatch: computed " + block_hash(b) + ", claimed ab";
         }},
        {"proof of work", 5,
         [](MinedBlock& b, ChainState& s, const ChainBuilder&) {
             // The limit is raised only in the state, after the block was drafted. A first digit
             // other than 0 makes the leading 64 bits at least 2^60, and times the required 256
             // that is 2^68, which no longer fits in 64 bits.
             s.difficulty = 4;
             ChainBuilder::mine_until(b, [](const std::string& h) { return h[0] != '0'; });
         },
         [](const MinedBlock&, const ChainBuilder&) {
             return text("insufficient PoW for difficulty 4 (work 256 required at height 5)");
         }},
        {"future time", 5,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             // The limit is 120,000 ms ahead. The extra five seconds keep the block in the future
             // although the real clock moves on while it is mined and checked.
             b.timestamp = testing::now_ms() + 125'000;
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("timestamp too far in the future"); }},
        {"same time as parent", 5,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             b.timestamp = c.blocks.back().timestamp;
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("timestamp not strictly increasing"); }},
        {"reward behind the prefix", 5,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             // Without a space after the colon, reward=65 is not found as a field of its own,
             // although the text is there.
             b.data = "coinbase:reward=65 height=5";
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("missing reward field in coinbase data"); }},
        {"reward too high", 5,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             b.data = "coinbase: reward=66";
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("reward 66 exceeds expected max 65"); }},
        {"supply", 5,
         [](MinedBlock& b, ChainState& s, const ChainBuilder& c) {
             // One coin above the cap, so even a reward of 0 is refused. A supply exactly at the
             // cap still allows a reward of 0, as the boundary test shows.
             s.minted_supply = 50'000'001;
             b.data = "coinbase: reward=0";
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("reward would exceed max supply"); }},
        {"height field", 5,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             b.data += " height=9";
             // The draft already names height=5, so both fields have to say 9, whichever of them
             // is read. If the draft had no such field, replace would throw on the failed search.
             b.data.replace(b.data.find("height=5"), 8, "height=9");
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("coinbase height mismatch: claimed 9, block index 5"); }},
        {"root mismatch", 5,
         [miner](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             b.transactions = {transfer(miner, "CV1-b", 1, 0)};
             b.merkle_root = std::string(64, 'f');
             // Mines directly instead of calling remine, which would seal the correct root over
             // the false one. The next case does the same to keep its root empty.
             c.mine(b);
         },
         [](const MinedBlock& b, const ChainBuilder&) {
             return "Merkle root mismatch: computed " + block_merkle_root(b.transactions, b.conf_txs, b.coinbase_output).substr(0, 16) +
                    "..., claimed ffffffffffffffff...";
         }},
        {"legacy block with transactions", 5,
         [miner](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             b.transactions = {transfer(miner, "CV1-b", 1, 0)};
             b.merkle_root.clear();
             c.mine(b);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("legacy block (no merkle root) cannot carry transactions"); }},
        {"key image twice in the block", 5,
         [miner](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             // Neither image is on the chain yet; the clash is between the two transfers of this
             // block. The case after it puts the image into the spent set instead.
             b.transactions = {transfer(miner, "CV1-b", 1, 0, "ki"), transfer(miner, "CV1-c", 1, 0, "ki")};
             remine(b, c);
         },
         [tid](const MinedBlock&, const ChainBuilder&) { return "double-spend/rejeu dans le bloc: TX " + tid + "..."; }},
        {"key image spent on the chain", 5,
         [miner](MinedBlock& b, ChainState& s, const ChainBuilder& c) {
             s.spent_key_images.insert("ki");
             b.transactions = {transfer(miner, "CV1-b", 1, 0, "ki")};
             remine(b, c);
         },
         [tid](const MinedBlock&, const ChainBuilder&) { return "rejeu: key image de la TX " + tid + "... deja depensee"; }},
        {"running sum above the balance", 5,
         [](MinedBlock& b, ChainState& s, const ChainBuilder& c) {
             s.balances["CV1-a"] = 10;
             // Each transfer fits the balance of 10 alone. The second one fails because needs add
             // up over the block: 6 + 5 = 11.
             b.transactions = {transfer("CV1-a", "CV1-b", 6, 0), transfer("CV1-a", "CV1-c", 5, 0)};
             remine(b, c);
         },
         [tid](const MinedBlock&, const ChainBuilder&) {
             return "insufficient balance for TX " + tid + "...: sender has 10 ZPHR, needs 11 ZPHR";
         }},
        {"unsigned transfer from 54", 54,
         [miner](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             b.transactions = {transfer(miner, "CV1-b", 1, 0)};
             remine(b, c);
         },
         [tid](const MinedBlock&, const ChainBuilder&) { return "TX " + tid + "... rejetee: transaction non signee"; }},
        {"fee sum from 54", 54,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             // The block has no transactions, so the true sum is 0. Below height 54 such a
             // difference is accepted, which the last test checks.
             b.fees_collected = 3;
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("fees_collected 3 != sum of included fees 0"); }},
        {"coinbase output before 60", 59,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             // Height 59 is the last one before activation, so a well-formed output is refused for
             // its height alone.
             b.coinbase_output = testing::random_coinbase(65);
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("confidential elements before activation height 60"); }},
        {"transparent transfer from 60", 60,
         [miner](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             b.transactions = {transfer(miner, "CV1-b", 1, 0)};
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) {
             return text("transferts transparents desactives a partir de la hauteur 60 (utiliser une migration)");
         }},
        {"no coinbase output from 60", 60,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             b.coinbase_output.reset();
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("post-activation block without stealth coinbase output"); }},
        {"coinbase transaction key", 60,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             b.coinbase_output->tx_pubkey = std::string(64, '0');
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("coinbase : cle publique de transaction invalide"); }},
        {"coinbase output key", 60,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             b.coinbase_output->key = "zz";
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) { return text("coinbase : cle de sortie invalide"); }},
        {"coinbase amount", 60,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             // One below the 65 due. The amount has to equal reward plus fees, so claiming less is
             // refused too.
             b.coinbase_output->amount = 64;
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder&) {
             return text("coinbase : montant 64 different de recompense + frais 65");
         }},
        {"coinbase key already on the chain", 64,
         [](MinedBlock& b, ChainState&, const ChainBuilder& c) {
             // Height 64 puts this on a chain whose last block, 63, already has a coinbase output
             // to copy the key from.
             b.coinbase_output->key = c.blocks.back().coinbase_output->key;
             remine(b, c);
         },
         [](const MinedBlock&, const ChainBuilder& c) {
             return "cle de sortie " + c.blocks.back().coinbase_output->key.substr(0, 16) + "... deja presente sur la chaine";
         }},
    };
    // One builder serves all cases above height 1 and can only grow, so the table has to stay in
    // ascending order of height. A case placed after a higher one would be drafted at the wrong
    // index.
    ChainBuilder c(0);
    for (const BadBlock& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.height == 1) {
            ChainBuilder fresh(0);
            MinedBlock b = fresh.draft();
            ChainState s = fresh.state;
            fresh.mine(b);
            // The height 1 cases do not mine again after the change. They still get their own
            // messages, because previous hash and index are checked before the block hash.
            k.spoil(b, s, fresh);
            auto r = validate_block(b, fresh.blocks, s);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), k.message(b, fresh));
            continue;
        }
        c.extend_to(k.height - 1);
        MinedBlock b = c.draft();
        c.mine(b);
        ChainState s = c.state;
        // The untouched block has to pass first, which ties the refusal below to the change made
        // by the case.
        ASSERT_TRUE(validate_block(b, c.blocks, s).has_value());
        k.spoil(b, s, c);
        auto r = validate_block(b, c.blocks, s);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), k.message(b, c));
    }
}

// The limits themselves are allowed: a timestamp exactly two minutes ahead of the clock, and a
// reward that brings the supply to exactly 50,000,000.
TEST(ValidateBlock, BoundariesAreInclusive) {
    ChainBuilder c(0);
    c.extend_to(4);
    const auto now = static_cast<std::int64_t>(testing::now_ms());
    // A fixed clock makes the limit exact to the millisecond: 120,000 ahead passes and 120,001
    // does not.
    validation_testing::set_now_ms(now);
    struct Case {
        const char* what;
        std::int64_t ahead_ms;
        std::uint64_t minted;
        std::uint64_t reward;
        std::string error;  // empty: valid
    };
    // Near the cap the permitted reward shrinks to what is left: with MAX_SUPPLY - 5 minted, 5 is
    // valid and 6 is refused as above the maximum of 5.
    const Case cases[] = {
        {"two minutes ahead", 120'000, 0, 65, ""},
        {"one millisecond more", 120'001, 0, 65, "timestamp too far in the future"},
        {"supply reaches the cap", 0, MAX_SUPPLY - 5, 5, ""},
        {"supply passes the cap", 0, MAX_SUPPLY - 5, 6, "reward 6 exceeds expected max 5"},
        {"supply at the cap", 0, MAX_SUPPLY, 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ChainState s = c.state;
        s.minted_supply = k.minted;
        MinedBlock b = c.draft();
        b.timestamp = static_cast<u128>(now + k.ahead_ms);
        b.data = "coinbase: miner=" + c.miner + " reward=" + std::to_string(k.reward) + " height=5";
        remine(b, c);
        auto r = validate_block(b, c.blocks, s);
        EXPECT_EQ(r ? std::string() : r.error(), k.error);
    }
    // A clock before 1970 counts as 1970: the limit is two minutes after it.
    validation_testing::set_now_ms(-5);
    // The limit is 0 + 120,000, so 120,001 is one too many. A clock of -5 read as an unsigned
    // number would be huge and let this block through.
    MinedBlock early = c.draft();
    early.timestamp = 120'001;
    remine(early, c);
    auto r = validate_block(early, c.blocks, c.state);
    EXPECT_EQ(r ? std::string() : r.error(), "timestamp too far in the future");
    // Returns to the real clock, since the setting is global and would outlast this test.
    validation_testing::set_now_ms(std::nullopt);
}

// A block's confidential transactions are checked as part of the block: one that its account
// cannot pay makes the whole block invalid, with the transaction's own reason.
TEST(ValidateBlock, AnInvalidConfidentialTransactionRefusesTheBlock) {
    testing::ConfFixture wallet;
    ChainBuilder c(0);
    c.miner = wallet.account;
    c.extend_to(CONF_ACTIVATION_HEIGHT + 2);
    wallet.adopt(c.state);
    // The account can pay 100. The other amount is 13,000, more than the 62 x 65 = 4,030 that all
    // rewards so far add up to.
    for (const std::uint64_t amount : {100u, 65u * 200}) {
        MinedBlock b = c.draft({}, {wallet.migration(amount, 2, 1)});
        remine(b, c);
        auto block = validate_block(b, c.blocks, c.state);
        // Checks the same transactions without the block around them, to show that the block check
        // gives the same verdict and the same reason.
        auto alone = validate_conf_block(c.state, b.conf_txs, b.index);
        EXPECT_EQ(alone.has_value(), amount == 100u) << (alone ? "" : alone.error());
        EXPECT_EQ(block.has_value(), alone.has_value()) << amount;
        if (!block && !alone) {
            EXPECT_EQ(block.error(), alone.error());
        }
    }
}

// A sender may spend its whole balance in one block, one coin more is refused.
TEST(ValidateBlock, ASenderMaySpendItsWholeBalance) {
    ChainBuilder c(0);
    c.extend_to(4);
    for (const std::uint64_t balance : {11u, 10u}) {
        ChainState s = c.state;
        s.balances["CV1-a"] = balance;
        MinedBlock b = c.draft();
        b.transactions = {transfer("CV1-a", "CV1-b", 6, 0), transfer("CV1-a", "CV1-c", 5, 0)};
        remine(b, c);
        // The transfers need 6 + 5 = 11 together, so a balance of 11 is used up exactly and 10 is
        // one short.
        EXPECT_EQ(validate_block(b, c.blocks, s).has_value(), balance == 11) << balance;
    }
}

TEST(ValidateBlock, CheckpointsOfAnInjectedTable) {
    ChainBuilder c(0);
    c.extend_to(2);
    MinedBlock b = c.draft();
    c.mine(b);
    // The chain has two blocks, so the draft is block 3, the height this entry pins.
    const std::vector<Checkpoint> table = {{3, std::string(64, 'a')}};
    {
        // The inner braces end this scope before the matching table is installed, so the two
        // tables are not active together.
        ScopedCheckpoints scope(table);
        auto r = validate_block(b, c.blocks, c.state);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "bloc #3 contraire au point de controle (attendu aaaaaaaaaaaaaaaa..., recu " +
                                 b.hash.substr(0, 16) + "...)");
    }
    const std::vector<Checkpoint> matching = {{3, b.hash}};
    ScopedCheckpoints scope(matching);
    EXPECT_TRUE(validate_block(b, c.blocks, c.state).has_value());
}

TEST(ValidateBlock, FeesBelow54AreNotComparedAndBalanceSumsPerSender) {
    ChainBuilder c(0);
    c.extend_to(52);
    MinedBlock b = c.draft({transfer("CV1-test-miner", "CV1-b", 6, 1), transfer("CV1-test-miner", "CV1-c", 5, 1)});
    // The included fees are 2, but at height 53 the claim of 99 is not compared with them.
    b.fees_collected = 99;
    remine(b, c);
    ASSERT_TRUE(c.push(b).has_value());
    EXPECT_EQ(c.state.balances["CV1-b"], 6u);
    // 53 rewards of 65 plus the claimed 99, minus (6 + 1) + (5 + 1) = 13 spent, gives 3,531. The
    // miner is credited with the claimed fees, not with the 2 actually paid.
    EXPECT_EQ(c.state.balances["CV1-test-miner"], 65u * 53 + 99 - 13);
}

}  // namespace
}  // namespace corvane
