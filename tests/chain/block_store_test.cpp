/*
 * Checks how the chain is kept on disk and in memory: loading and repairing the block file,
 * appending at the tip, serving blocks to readers and telling the pools what changed. Blocks come
 * from a ChainBuilder, go to disk through save_blocks or as raw text, and are loaded into a
 * BlockStore that holds the shared chain and its state cache. Results are compared with
 * encode_blocks and replay_chain, so the incremental paths must equal a full recomputation. A test
 * that needs a given difficulty saves it before the load, and flushes the state checkpoints before
 * it compares the state file's bytes.
 */
#include "node/chain/block_store.hpp"
#include "node/chain/consensus.hpp"
#include "node/chain/state_checkpoint.hpp"
#include "node/chain/validation.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "node/common/store_file.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/conf_fixture.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane {
namespace {

using testing::ChainBuilder;
using testing::DataDirTest;

// Records what the chain asks of the pools.
struct FakePools : ChainPools {
    std::vector<std::pair<std::vector<std::string>, std::uint32_t>> confirmed;
    std::vector<Transaction> returned;
    std::vector<ConfTx> offered;
    int prunes = 0;
    int transparent_prunes = 0;
    // Starts true and is never set back, so one wrong order anywhere in a test is still visible at
    // its end.
    bool marked_before_transparent_prune = true;
    void prune_confpool(const ChainState&) override { ++prunes; }
    void prune_mempool(const ChainState&) override { ++transparent_prunes; }
    void mark_mempool_confirmed(const std::vector<std::string>& ids, std::uint32_t h) override {
        // The blocks' own entries are marked as included before anything is pruned.
        if (transparent_prunes > marks_seen_at_prune) marked_before_transparent_prune = false;
        confirmed.emplace_back(ids, h);
    }
    // Baseline that a test copies from transparent_prunes just before a reconcile. With a baseline
    // of 2, a prune raises the counter to 3, and a mark arriving after it sees 3 > 2 and records
    // the wrong order.
    int marks_seen_at_prune = 0;
    std::size_t return_transparent_txs(const std::vector<Transaction>& txs) override {
        returned.insert(returned.end(), txs.begin(), txs.end());
        return txs.size();
    }
    bool confpool_admit(const ConfTx& t) override {
        offered.push_back(t);
        return true;
    }
};

// Puts a FakePools behind the chain for the length of each test. The fixture keeps its own shared
// pointer to it, so that tests can read the counters the chain's calls leave behind.
class BlockStoreTest : public DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        pools = std::make_shared<FakePools>();
        set_chain_pools(pools);
    }
    void TearDown() override {
        // The pools are detached before the base class tears down, the reverse of the order in
        // SetUp, so that nothing reaches this test's pools afterwards.
        set_chain_pools(nullptr);
        DataDirTest::TearDown();
    }
    // Saves a chain-state file with this difficulty so that loads and imports use it.
    void set_difficulty(std::uint64_t d) {
        ChainState s = new_chain_state();
        s.difficulty = d;
        save_chain_state(s);
    }
    // Loads into the caller's store and returns what the load printed, because the messages are
    // part of what these tests check.
    std::string load_output(BlockStore& out) {
        ::testing::internal::CaptureStdout();
        out = load_block_store();
        return ::testing::internal::GetCapturedStdout();
    }
    std::shared_ptr<FakePools> pools;
};

// The block is taken by value and the builder is const, so the result is a sibling with the same
// parent that the builder's own chain never contains.
MinedBlock with_nonce_bump(const ChainBuilder& c, MinedBlock b) {
    // A second valid block at the same height with another time.
    b.timestamp += 1;
    c.mine(b);
    return b;
}

TEST_F(BlockStoreTest, NoFileGivesEmptyChainAndFreshStateKeepingDifficulty) {
    set_difficulty(3);
    BlockStore st;
    EXPECT_EQ(load_output(st), "Loaded 0 block(s) from disk\n");
    // An empty chain has the tip index 0 and the hash text "0", which is not a block's hash.
    EXPECT_EQ(chain_tip(*st.chain), std::make_pair(0u, std::string("0")));
    EXPECT_EQ(load_chain_state().difficulty.value, 3u);
    // Loading an empty chain must not create the block file.
    EXPECT_FALSE(std::filesystem::exists(path("zephyrium_blocks.json")));
}

TEST_F(BlockStoreTest, UnparsableFileIsMovedAsideAndChainStartsEmpty) {
    set_difficulty(2);
    // The array is closed but its content does not parse, which counts as corruption. A file that
    // merely stops early is handled differently, as the cut-file test further down shows.
    write("zephyrium_blocks.json", "[{]");
    BlockStore st;
    std::string out = load_output(st);
    EXPECT_EQ(out.rfind("Corrupted block store ", 0), 0u) << out;
    EXPECT_NE(out.find("Loaded 0 block(s) from disk\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("zephyrium_blocks.json")));
    // Exactly one copy must be set aside, under a name that begins with the original one, and it
    // must hold the unreadable text byte for byte.
    int backups = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        std::string name = e.path().filename().string();
        if (name.rfind("zephyrium_blocks.json.corrupt.", 0) == 0) {
            ++backups;
            EXPECT_EQ(read(name), "[{]");
        }
    }
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(load_chain_state().difficulty.value, 2u);
}

// A path that exists but cannot be read is not a missing or a corrupt file. Starting an empty
// chain would then lose the real one, so the load throws and leaves the state file alone.
TEST_F(BlockStoreTest, UnreadableFileStopsTheLoadAndIsLeftAsItIs) {
    set_difficulty(2);
    const std::string state_before = read("zephyrium_chain.json");
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* error;
    };
    const Case cases[] = {
        {"a folder in its place",
         [&] {
             std::filesystem::create_directory(path("zephyrium_blocks.json"));
             // The file inside keeps the folder non-empty, so a rename over it cannot succeed.
             write("zephyrium_blocks.json/keep", "x");
         },
         "Is a directory"},
        {"a loop of links",
         [&] { std::filesystem::create_symlink("zephyrium_blocks.json", path("zephyrium_blocks.json")); },
         "Too many levels of symbolic links"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.make();
        try {
            BlockStore st = load_block_store();
            FAIL() << "expected the load to stop";
        } catch (const BlockStoreUnreadable& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Unable to read block store " + path("zephyrium_blocks.json").string() + ": " + k.error);
        }
        EXPECT_EQ(read("zephyrium_chain.json"), state_before);
        // remove_all deletes a link itself without following it, so this clears the path after the
        // self-referring link too.
        std::filesystem::remove_all(path("zephyrium_blocks.json"));
    }
}

TEST_F(BlockStoreTest, NormalisationSortsDropsDuplicatesAndInvalidBlocks) {
    set_difficulty(0);
    ChainBuilder c(0);
    c.extend_to(4);
    const auto& b = c.blocks;
    MinedBlock b2x = with_nonce_bump(c, b[1]);  // validates after block 1, but block 3 follows block 2
    MinedBlock bad = b[2];
    bad.data += " ";  // hash no longer matches
    struct Case {
        std::string name;
        std::vector<MinedBlock> file;
        // How many blocks survive, counted from block 1, since the kept chain is always a prefix
        // of the builder's blocks here.
        std::size_t kept;
        std::vector<std::string> messages;  // besides "Loaded"
        // Whether the load must write the file again. The file stays byte for byte as it was when
        // its blocks are already sorted and complete.
        bool rewritten;
    };
    const std::string repaired = "Local chain repaired: kept ";
    // Reordering alone rewrites the file without a "repaired" message, since no block is lost.
    // With 1 2 2' 3, block 2 is taken first, so 2' meets an expected index of 3 and goes, and 3
    // still fits on 2. When block 3 is bad, block 4 falls with it, because the chain still expects
    // index 3.
    const std::vector<Case> cases = {
        {"in order", {b[0], b[1], b[2]}, 3, {}, false},
        {"2 1 3", {b[1], b[0], b[2]}, 3, {}, true},
        {"1 2 2' 3", {b[0], b[1], b2x, b[2]}, 3,
         {"Discarding invalid local block #2 during normalization: non-contiguous index: expected 3, got 2\n",
          repaired + "3 contiguous block(s) out of 4\n"},
         true},
        {"duplicate", {b[0], b[1], b[1], b[2]}, 3, {repaired + "3 contiguous block(s) out of 4\n"}, true},
        {"invalid middle", {b[0], b[1], bad, b[3]}, 2,
         {"Discarding invalid local block #3 during normalization: hash mismatch",
          "Discarding invalid local block #4 during normalization: non-contiguous index: expected 3, got 4",
          repaired + "2 contiguous block(s) out of 4\n"},
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string original = encode_blocks(k.file);
        write("zephyrium_blocks.json", original);
        BlockStore st;
        std::string out = load_output(st);
        for (const std::string& m : k.messages) EXPECT_NE(out.find(m), std::string::npos) << out;
        // A repeated block is dropped silently: only blocks that fail validation are reported.
        EXPECT_EQ(out.find("Discarding") == std::string::npos,
                  std::none_of(k.messages.begin(), k.messages.end(),
                               [](const std::string& m) { return m.rfind("Discarding", 0) == 0; }))
            << out;
        if (k.messages.empty()) {
            EXPECT_EQ(out.find("repaired"), std::string::npos) << out;
        }
        EXPECT_NE(out.find("Loaded " + std::to_string(k.kept) + " block(s) from disk\n"), std::string::npos) << out;
        // The expected blocks are the builder's own, so keeping the sibling 2' in place of block 2
        // would fail even though the count is the same.
        std::vector<MinedBlock> kept(c.blocks.begin(), c.blocks.begin() + static_cast<std::ptrdiff_t>(k.kept));
        EXPECT_EQ(chain_blocks_since(*st.chain, 0, 1000), kept);
        EXPECT_EQ(read("zephyrium_blocks.json"), k.rewritten ? encode_blocks(kept) : original);
        EXPECT_EQ(load_chain_state().block_height, k.kept);
    }
}

TEST_F(BlockStoreTest, QueriesAndAppendAtTheTip) {
    set_difficulty(0);
    ChainBuilder c(0);
    c.extend_to(4);
    save_blocks(std::span(c.blocks).first(3));
    BlockStore st;
    load_output(st);
    // A limit of 0 still returns one block.
    EXPECT_EQ(chain_blocks_since(*st.chain, 0, 0).size(), 1u);
    EXPECT_EQ(chain_blocks_since(*st.chain, 0, 1000).size(), 3u);
    // The given index is the last one the caller already has, so asking since 2 starts at block 3.
    EXPECT_EQ(chain_blocks_since(*st.chain, 2, 10).front().index, 3u);
    EXPECT_TRUE(chain_has_block(*st.chain, c.blocks[1].hash));
    EXPECT_FALSE(chain_has_block(*st.chain, c.blocks[3].hash));
    // Three blocks at difficulty 0 add up to a work of 3, so a block without difficulty still
    // counts as one.
    EXPECT_EQ(chain_cumulative_work(*st.chain), 3u);

    // A block at a known index changes nothing and prints nothing.
    const std::string before = read("zephyrium_blocks.json");
    ::testing::internal::CaptureStdout();
    // The sibling of the tip is valid in itself, but index 3 is taken. It is ignored silently,
    // unlike the next block, which has the right index and a wrong hash and is reported.
    append_mined_block(*st.chain, *st.cache, with_nonce_bump(c, c.blocks[2]));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read("zephyrium_blocks.json"), before);

    MinedBlock wrong = c.blocks[3];
    wrong.hash = std::string(64, '0');
    ::testing::internal::CaptureStdout();
    append_mined_block(*st.chain, *st.cache, wrong);
    EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("Rejected inconsistent local block #4: hash mismatch", 0), 0u);

    ::testing::internal::CaptureStdout();
    append_mined_block(*st.chain, *st.cache, c.blocks[3]);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Block saved to disk\n");
    // The file kept from cached bytes equals a full serialisation.
    EXPECT_EQ(read("zephyrium_blocks.json"), encode_blocks(c.blocks));
    EXPECT_EQ(load_chain_state().last_block_hash, c.blocks[3].hash);
    EXPECT_EQ(chain_tip(*st.chain), std::make_pair(4u, c.blocks[3].hash));

    // A reader of the shared state keeps it as it was while blocks are appended after it.
    std::shared_ptr<const ChainState> seen;
    {
        // The chain's guard is held while the cache is asked, so the blocks cannot change between
        // the comparison and the answer. The scope then releases it, because the append below
        // needs the same lock.
        auto g = st.chain->lock();
        seen = st.cache->shared_state_for(g.blocks(), chain_state_difficulty());
    }
    ASSERT_TRUE(seen);
    // A full copy to compare with later: holding the pointer alone would not show whether the
    // append changed the state behind it.
    const ChainState copy = *seen;
    c.extend_to(5);
    ::testing::internal::CaptureStdout();
    append_mined_block(*st.chain, *st.cache, c.blocks[4]);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Block saved to disk\n");
    EXPECT_EQ(*seen, copy);
    EXPECT_EQ(load_chain_state().last_block_hash, c.blocks[4].hash);
}

// An appended block that can leave the confidential pool holding what the next block no longer
// takes prunes it once against the new state: one with confidential transactions, and the last
// block before the ring signature changes kind; a block without transactions elsewhere leaves it.
TEST_F(BlockStoreTest, AppendThatChangesThePoolRulesPrunesTheConfidentialPool) {
    set_difficulty(0);
    testing::ConfFixture wallet;
    ChainBuilder c(0);
    // The wallet's account mines the blocks, so that it has rewards to move in the migration
    // below.
    c.miner = wallet.account;
    c.extend_to(59);
    ASSERT_TRUE(save_blocks(c.blocks));
    save_chain_state(c.state);
    BlockStore st;
    load_output(st);
    // Counting starts from whatever the load has already caused, so only prunes made by appends
    // are measured.
    int expected = pools->prunes;
    // Appends one block and checks the running total, which catches a missing prune as well as a
    // second one for the same block.
    auto append = [&](MinedBlock b, bool prunes) {
        ::testing::internal::CaptureStdout();
        append_mined_block(*st.chain, *st.cache, b);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Block saved to disk\n");
        if (prunes) ++expected;
        EXPECT_EQ(pools->prunes, expected) << "block #" << b.index;
    };
    MinedBlock plain = c.draft();
    c.mine(plain);
    ASSERT_TRUE(c.push(plain).has_value());
    append(plain, false);

    wallet.adopt(c.state);
    MinedBlock conf = c.draft({}, {wallet.migration(100, 2, 1)});
    c.mine(conf);
    ASSERT_TRUE(c.push(conf).has_value());
    append(conf, true);
    EXPECT_EQ(chain_tip(*st.chain).first, 61u);

    // Stops when the next index is CLSAG_HEIGHT - 1, so the block drafted after the loop is the
    // last one before the signature kind changes.
    while (c.next_index() + 1 < CLSAG_HEIGHT) {
        MinedBlock b = c.draft();
        c.mine(b);
        ASSERT_TRUE(c.push(b).has_value());
        append(b, false);
    }
    MinedBlock last_mlsag = c.draft();
    c.mine(last_mlsag);
    ASSERT_TRUE(c.push(last_mlsag).has_value());
    // This block carries no transactions, so the prune can come only from its height.
    append(last_mlsag, true);
    EXPECT_EQ(chain_tip(*st.chain).first, CLSAG_HEIGHT - 1);
}

TEST_F(BlockStoreTest, AppendsKeepTheStateFileEqualToAFullSerialisation) {
    // Past the confidential activation height each block adds an output record to the state.
    set_difficulty(0);
    ChainBuilder c(0);
    c.extend_to(CONF_ACTIVATION_HEIGHT + 4);
    // Serves as a count and as an index: blocks 1 to CONF_ACTIVATION_HEIGHT - 1 are saved first,
    // and c.blocks[first] is then the block at the activation height, the first one appended.
    const std::size_t first = CONF_ACTIVATION_HEIGHT - 1;
    save_blocks(std::span(c.blocks).first(first));
    BlockStore st;
    load_output(st);
    ino_t inode = 0;
    ::testing::internal::CaptureStdout();
    for (std::size_t i = first; i < c.blocks.size(); ++i) {
        // Refused blocks in between must leave the remembered state usable for the next append.
        append_mined_block(*st.chain, *st.cache, c.blocks[i - 1]);
        MinedBlock wrong = c.blocks[i];
        wrong.hash = std::string(64, '0');
        append_mined_block(*st.chain, *st.cache, wrong);
        append_mined_block(*st.chain, *st.cache, c.blocks[i]);

        // The blocks are replayed from the start as an independent answer, so an error that builds
        // up in the incrementally updated state cannot hide.
        auto replayed = replay_chain(std::span(c.blocks).first(i + 1), 0);
        ASSERT_TRUE(replayed) << replayed.error();
        std::string full;
        write_chain_state_json(*replayed, full);
        EXPECT_EQ(load_chain_state(), *replayed) << "after block #" << i + 1;  // before the checkpoint too
        // The state file may lag behind the appends, so it has to be flushed before its bytes are
        // compared.
        flush_state_checkpoints();
        ASSERT_EQ(read("zephyrium_chain.json"), full) << "after block #" << i + 1;
        EXPECT_EQ(read("zephyrium_blocks.json"), encode_blocks(std::span(c.blocks).first(i + 1)));
        // The first save of a run writes the file whole; the later ones append to that same file.
        struct stat now {};
        ASSERT_EQ(::stat(path("zephyrium_blocks.json").c_str(), &now), 0);
        // The inode recorded after the first append must stay the same. A save through a temporary
        // file and a rename would put a new inode at this path.
        if (i == first) inode = now.st_ino;
        EXPECT_EQ(now.st_ino, inode) << "after block #" << i + 1;
    }
    ::testing::internal::GetCapturedStdout();
    // Five blocks were appended, from the activation height to four above it, and each one adds at
    // least one output. Fewer would mean that the loop never tested a growing output list.
    EXPECT_GE(load_chain_state().outputs.size(), 5u);
}

TEST_F(BlockStoreTest, StateCacheAnswersOnlyForTheChainAndDifficultyItHolds) {
    ChainBuilder c(0);
    c.extend_to(3);
    std::vector<MinedBlock> other = c.blocks;
    other[2] = with_nonce_bump(c, other[2]);
    ChainState s = new_chain_state();
    s.difficulty = 0;
    // An arbitrary mark that shows the returned copy is the remembered state and not a newly built
    // one.
    s.minted_supply = 7;
    StateCache cache;
    struct Ask {
        // The four questions are the same chain, a shorter prefix, a chain of equal length with
        // another last block, and the same chain at another difficulty. Only the first may hit, so
        // length alone is not enough to match.
        std::span<const MinedBlock> blocks;
        std::uint64_t difficulty;
        bool hit;
    } asks[] = {{c.blocks, 0, true}, {std::span(c.blocks).first(2), 0, false}, {other, 0, false}, {c.blocks, 1, false}};
    for (const Ask& a : asks) {
        // Remembered again in every round, because a successful take leaves the cache empty. For
        // the same reason the take comes after the two reads.
        cache.remember_state(c.blocks, s);
        auto copy = cache.cached_state_for(a.blocks, a.difficulty);
        EXPECT_EQ(copy.has_value(), a.hit) << a.blocks.size() << " " << a.difficulty;
        if (copy) {
            EXPECT_EQ(copy->minted_supply, 7u);
        }
        EXPECT_EQ(cache.shared_state_for(a.blocks, a.difficulty) != nullptr, a.hit);
        EXPECT_EQ(cache.take_state_for(a.blocks, a.difficulty).has_value(), a.hit);
        EXPECT_EQ(cache.latest_state() == nullptr, a.hit);  // a take empties it, a miss leaves it
    }
}

// A state file written after another block of the same height (another writer, another branch) is
// not this chain's state: the next append rebuilds it from the blocks.
TEST_F(BlockStoreTest, AStateFileOfAnotherBlockAtTheSameHeightIsNotTaken) {
    set_difficulty(0);
    ChainBuilder c(0);
    c.extend_to(4);
    save_blocks(std::span(c.blocks).first(3));
    BlockStore st;
    load_output(st);
    flush_state_checkpoints();
    ChainState foreign = load_chain_state_file();
    ASSERT_EQ(foreign.block_height, 3u);
    // The height still agrees with the chain, so the hash of the last block is all that tells this
    // file apart.
    foreign.last_block_hash = std::string(64, 'e');
    // An invented balance that would show up in the final comparison if the foreign state were
    // used as the base for block 4.
    foreign.balances["CVT-nobody"] = 12345;
    save_chain_state(foreign);
    // Without this the append would find the right state in memory and never have to judge the
    // file.
    st.cache->clear();
    ::testing::internal::CaptureStdout();
    append_mined_block(*st.chain, *st.cache, c.blocks[3]);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(chain_tip_index(*st.chain), 4u);
    flush_state_checkpoints();
    auto replayed = replay_chain(c.blocks, 0);
    ASSERT_TRUE(replayed) << replayed.error();
    EXPECT_EQ(load_chain_state_file(), *replayed);
}

TEST_F(BlockStoreTest, WhatTheFileHoldsForAnAddress) {
    // Without a block file the answer is empty, not an error.
    EXPECT_TRUE(chain_activity_for_address("CV1-a").transfers.empty());
    ChainBuilder c(0);
    c.extend_to(2);
    Transaction self;
    self.tx_id = "tx-self";
    // The miner pays itself in this transfer, which must be listed once although the address
    // matches on both sides. The second transfer then leaves the same address for another one.
    self.sender_address = self.receiver_address = "CV1-test-miner";
    self.amount = 1;
    Transaction out = self;
    out.tx_id = "tx-out";
    out.receiver_address = "CV1-a";
    MinedBlock b = c.draft({self, out});
    c.mine(b);
    ASSERT_TRUE(c.push(b).has_value());
    save_blocks(c.blocks);
    auto mine = chain_activity_for_address("CV1-test-miner");
    ASSERT_EQ(mine.transfers.size(), 2u);
    EXPECT_EQ(mine.transfers[0].first.tx_id, "tx-self");
    EXPECT_EQ(mine.transfers[0].second, 3u);
    // Every block's reward and fees, as the chain state credits them (all blocks are this miner's).
    ASSERT_EQ(mine.rewards.size(), 3u);
    // The rewards listed for the miner must add up to everything the replayed state minted plus
    // all fees, which holds because this one address mined all three blocks.
    std::uint64_t paid = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(mine.rewards[i].index, i + 1);
        paid += mine.rewards[i].amount;
    }
    auto state = replay_chain(c.blocks, 0);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(paid, state->minted_supply + state->total_fees);
    auto theirs = chain_activity_for_address("CV1-a");
    ASSERT_EQ(theirs.transfers.size(), 1u);
    EXPECT_EQ(theirs.transfers[0].first.tx_id, "tx-out");
    EXPECT_TRUE(theirs.rewards.empty());
    // An array that is opened and never closed holds no whole block, so the query gives an empty
    // answer and does not fail.
    write("zephyrium_blocks.json", "[");
    EXPECT_TRUE(chain_activity_for_address("CV1-a").transfers.empty());
}

TEST_F(BlockStoreTest, MinedBlockWhoseSaveFailsIsNotKept) {
    set_difficulty(0);
    ChainBuilder c(0);
    c.extend_to(3);
    BlockStore st;
    load_output(st);
    append_mined_block(*st.chain, *st.cache, c.blocks[0]);
    // Brings the state file up to block 1 before its bytes are taken as the reference.
    flush_state_checkpoints();
    const std::string blocks_before = read("zephyrium_blocks.json");
    const std::string state_before = read("zephyrium_chain.json");
    store_testing::Hooks hooks;
    hooks.fail_at = store_testing::Step::write;
    store_testing::set_hooks(&hooks);
    ::testing::internal::CaptureStdout();
    append_mined_block(*st.chain, *st.cache, c.blocks[1]);
    std::string out = ::testing::internal::GetCapturedStdout();
    // The hooks are a local object registered by address, so they are removed before the checks.
    // The later append also needs writes to work again.
    store_testing::set_hooks(nullptr);
    EXPECT_NE(out.find("Failed to save blocks "), std::string::npos) << out;
    EXPECT_NE(out.find("Block #2 not added: the chain could not be saved\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Block saved to disk"), std::string::npos) << out;
    // The block must be missing from memory as well, or the chain would run ahead of its file.
    EXPECT_EQ(chain_tip_index(*st.chain), 1u);
    EXPECT_EQ(read("zephyrium_blocks.json"), blocks_before);
    // Flushed once more to show that no state for the refused block was left waiting to be
    // written.
    flush_state_checkpoints();
    EXPECT_EQ(read("zephyrium_chain.json"), state_before);
    // The disk works again: the same block is taken and both files hold it.
    ::testing::internal::CaptureStdout();
    append_mined_block(*st.chain, *st.cache, c.blocks[1]);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(chain_tip_index(*st.chain), 2u);
    EXPECT_EQ(read("zephyrium_blocks.json"), encode_blocks(std::span(c.blocks).first(2)));
    EXPECT_EQ(load_chain_state().block_height, 2u);
}

TEST_F(BlockStoreTest, BlocksSinceStopsAtTheByteBudget) {
    set_difficulty(0);
    ChainBuilder c(0);
    c.extend_to(5);
    BlockStore st;
    load_output(st);
    for (const MinedBlock& b : c.blocks) append_mined_block(*st.chain, *st.cache, b);
    // Encodes a single block as an array and takes off the two brackets, which leaves the bytes
    // the block itself uses in the file.
    auto size_of = [&](std::size_t i) { return encode_blocks(std::span(c.blocks).subspan(i, 1)).size() - 2; };
    // Blocks 2 and 3 with their comma fit exactly; one byte less leaves block 2 alone.
    const std::size_t two = size_of(1) + 1 + size_of(2);
    struct Case {
        std::size_t budget;
        std::size_t count;
    };
    // Asking since block 1 leaves blocks 2 to 5, so no budget limit gives 4. A budget too small
    // for even one block still gives block 2, so a reader that asks again from its last block
    // keeps advancing.
    for (const Case& k : {Case{SIZE_MAX, 4}, Case{two, 2}, Case{two - 1, 1}, Case{0, 1}}) {
        auto got = chain_blocks_since(*st.chain, 1, 512, k.budget);
        ASSERT_EQ(got.size(), k.count) << k.budget;
        EXPECT_EQ(got.front().index, 2u);
    }
    EXPECT_EQ(chain_blocks_since(*st.chain, 1, 2).size(), 2u);  // the count limit still holds
}

TEST_F(BlockStoreTest, HolderThatFailsPoisonsTheChainLock) {
    SharedChain chain;
    try {
        // The guard must be a named variable: a temporary would release the lock before the throw.
        // Its destructor then runs while the exception unwinds, and that marks the lock as
        // poisoned for the next holder.
        auto g = chain.lock();
        throw std::runtime_error("task failed");
    } catch (const std::runtime_error&) {
    }
    try {
        chain_tip_index(chain);
        FAIL() << "expected a poisoned lock";
    } catch (const PoisonedLock& e) {
        EXPECT_STREQ(e.what(), "shared chain mutex poisoned");
    }
}

// Imported blocks prune the confidential pool when one of them can change what the next block
// takes: key images spent, balances moved, or the ring signature about to change kind.
TEST_F(BlockStoreTest, ReconcilePrunesTheConfidentialPoolWhenABlockCanChangeItsRules) {
    Transaction t;
    t.tx_id = "txreal";
    struct Case {
        const char* name;
        std::uint32_t index;
        std::vector<Transaction> txs;
        std::vector<ConfTx> conf;
        // The two flags are separate because the pools follow different rules. The change of
        // signature kind concerns the confidential pool alone, and the closing of transparent
        // transfers the transparent one alone. A block that carries either kind of transaction
        // prunes both.
        bool prunes;
        bool transparent_prunes;
    };
    const std::vector<Case> cases = {
        {"coinbase only", 70, {}, {}, false, false},
        {"a transparent transfer", 30, {t}, {}, true, true},
        {"a confidential transaction", 70, {}, {ConfTx{}}, true, true},
        {"the last block before the signature changes", static_cast<std::uint32_t>(CLSAG_HEIGHT - 1), {}, {}, true,
         false},
        {"the first block after it", static_cast<std::uint32_t>(CLSAG_HEIGHT), {}, {}, false, false},
        {"the last block before transparent transfers close", static_cast<std::uint32_t>(CONF_ACTIVATION_HEIGHT - 1),
         {}, {}, false, true},
        {"the first block after it", static_cast<std::uint32_t>(CONF_ACTIVATION_HEIGHT), {}, {}, false, false},
    };
    for (const Case& k : cases) {
        // These blocks are never mined or validated, so just the fields that matter to the
        // reconcile are filled in.
        MinedBlock b;
        b.index = k.index;
        b.transactions = k.txs;
        b.tx_count = k.txs.size();
        b.conf_txs = k.conf;
        const int before = pools->prunes;
        const int transparent_before = pools->transparent_prunes;
        // Takes a new baseline for this block, otherwise prunes from earlier cases would look as
        // if they had come before its marks.
        pools->marks_seen_at_prune = pools->transparent_prunes;
        reconcile_pools_after_blocks(std::span(&b, 1));
        EXPECT_EQ(pools->prunes - before, k.prunes ? 1 : 0) << k.name;
        EXPECT_EQ(pools->transparent_prunes - transparent_before, k.transparent_prunes ? 1 : 0) << k.name;
    }
    EXPECT_TRUE(pools->marked_before_transparent_prune);
}

TEST_F(BlockStoreTest, ReconcileConfirmsOnlyTransactionsTheBlockCarries) {
    MinedBlock b;
    b.index = 7;
    b.tx_count = 5;
    Transaction t;
    t.tx_id = "txreal";
    struct Case {
        // The coinbase text may list transaction ids, but it is only text. An id named there and
        // not carried is not confirmed, and a carried transaction is confirmed even when the list
        // is "-".
        std::string data;
        std::vector<Transaction> txs;
        std::vector<std::string> marked;
    };
    const std::vector<Case> cases = {
        {"coinbase: txids=-", {t}, {"txreal"}},
        {"coinbase: txids=txother|txreal", {t}, {"txreal"}},
        {"coinbase: txids=txother", {}, {}},
        {"coinbase: reward=1", {}, {}},
    };
    for (const Case& k : cases) {
        // Emptied for each case, so that one entry at most can belong to the block under test.
        pools->confirmed.clear();
        b.data = k.data;
        b.transactions = k.txs;
        reconcile_pools_after_blocks(std::span(&b, 1));
        if (k.marked.empty()) {
            EXPECT_TRUE(pools->confirmed.empty()) << k.data;
        } else {
            ASSERT_EQ(pools->confirmed.size(), 1u) << k.data;
            EXPECT_EQ(pools->confirmed[0].first, k.marked);
            EXPECT_EQ(pools->confirmed[0].second, 7u);
        }
    }
}

// Kills at moments spread over appends, whole rewrites and state writes: each restart loads the
// chain with nothing set aside and the files in agreement.
TEST_F(BlockStoreTest, ProcessKilledWhileAppendingLeavesLoadableFiles) {
    set_difficulty(0);
    ChainBuilder c(0, 400);
    c.extend_to(40);
    for (int run = 0; run < 60; ++run) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child starts with a copy of the parent's pools and detaches them, so it
            // exercises the chain and its files alone.
            set_chain_pools(nullptr);
            std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
            (void)quiet;
            BlockStore st = load_block_store();
            // The child never leaves this loop on its own. It ends by SIGKILL, so it cannot run on
            // into the parent's checks or the fixture's teardown.
            for (;;) {
                // Half the runs take the blocks as a peer's segments of eight.
                if (run % 2 == 0) {
                    for (const MinedBlock& b : c.blocks) append_mined_block(*st.chain, *st.cache, b);
                } else {
                    // Forty blocks make five segments of eight. The std::min keeps the end inside
                    // the vector if the number of blocks stops being a multiple of eight.
                    for (std::size_t i = 0; i < c.blocks.size(); i += 8)
                        (void)import_segment(*st.chain, *st.cache,
                                             std::vector<MinedBlock>(c.blocks.begin() + static_cast<std::ptrdiff_t>(i),
                                                                     c.blocks.begin() + static_cast<std::ptrdiff_t>(
                                                                                            std::min(i + 8, c.blocks.size()))));
                }
                // Start over so that the loop keeps writing until it is killed.
                st.chain->lock().replace({}, 0);
                // The state held in the cache belongs to the blocks just removed from memory, so
                // it is dropped with them before the next round starts from block 1.
                st.cache->clear();
            }
        }
        // Waits up to a second for the first block file, since a kill before that would leave
        // nothing to load. Later runs go straight on, because the folder keeps the files of the
        // run before.
        for (int i = 0; i < 200 && !std::filesystem::exists(path("zephyrium_blocks.json")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Spreads the kills in a repeatable way between 500 and 25,499 microseconds: run 0 waits
        // 500, run 1 waits 8,419, and run 4 wraps round to 7,176.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + (run * 7919) % 25'000));
        ::kill(child, SIGKILL);
        // The child is reaped before the load, so no writer is still alive when the files are
        // read.
        int status = 0;
        ::waitpid(child, &status, 0);
        BlockStore st;
        std::string out = load_output(st);
        ASSERT_EQ(out.find("Corrupted"), std::string::npos) << run << ": " << out;
        ASSERT_EQ(out.find("Discarding"), std::string::npos) << run << ": " << out;
        const std::uint32_t tip = chain_tip_index(*st.chain);
        // A block file was already there and is never set aside, so at least block 1 must survive.
        // The checks below then compare the state file and the block file with this tip.
        ASSERT_GE(tip, 1u) << run;
        ASSERT_EQ(load_chain_state().block_height, tip) << run;
        ASSERT_EQ(read("zephyrium_blocks.json"), encode_blocks(std::span(c.blocks).first(tip))) << run;
    }
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".corrupt."), std::string::npos) << e.path();
}

// A block file cut anywhere in its last append keeps the blocks before the cut, is written back
// whole, and no copy is set aside; its readers take the same prefix.
TEST_F(BlockStoreTest, ACutBlockFileKeepsItsWholeBlocks) {
    set_difficulty(0);
    ChainBuilder c(0);
    c.extend_to(6);
    const std::string full = encode_blocks(c.blocks);
    const std::size_t five = encode_blocks(std::span(c.blocks).first(5)).size() - 1;  // where block 6 starts, its comma
    struct Cut {
        // Length of the text that is kept. At full.size() - 1 only the closing bracket is missing,
        // so all six blocks are whole. One byte less also cuts the end of block 6 and leaves five.
        // The last case adds zero bytes after the cut, and they must not count as corruption.
        std::size_t at;
        std::string filler;  // what a stop can leave after the written bytes
        std::size_t kept;
    } cuts[] = {
        {five, "", 5},          {five + 1, "", 5},    {five + 40, "", 5},
        {full.size() - 2, "", 5}, {full.size() - 1, "", 6}, {five + 30, std::string(100, '\0'), 5},
    };
    for (const Cut& cut : cuts) {
        write("zephyrium_blocks.json", full.substr(0, cut.at) + cut.filler);
        // The parser is checked on the damaged text first, because the load that follows writes
        // the file back whole.
        auto read_back = read_block_file_text(read("zephyrium_blocks.json"));
        ASSERT_TRUE(read_back) << cut.at;
        // False even when all six blocks are kept, since the array was never closed.
        EXPECT_FALSE(read_back->whole);
        EXPECT_EQ(read_back->blocks.size(), cut.kept) << cut.at;
        BlockStore st;
        std::string out = load_output(st);
        EXPECT_NE(out.find("a write was interrupted; keeping its " + std::to_string(cut.kept) + " whole block(s)"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Corrupted"), std::string::npos) << out;
        EXPECT_EQ(chain_tip_index(*st.chain), cut.kept);
        EXPECT_EQ(read("zephyrium_blocks.json"), encode_blocks(std::span(c.blocks).first(cut.kept))) << cut.at;
    }
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".corrupt."), std::string::npos) << e.path();
    // A file that closes its array and still does not parse is set aside as before.
    EXPECT_FALSE(read_block_file_text(full.substr(0, five) + ",{\"index\":6}]"));
}

// At start-up the blocks up to the block the chain-state file was written after are checked again
// in everything but their proofs, and only while the state they give is the file's; the blocks
// after it, and every block when the file does not match, are verified in full.
TEST_F(BlockStoreTest, StartUpTrustsOnlyTheProofsItsOwnStateFileVouchesFor) {
    testing::ConfFixture f;
    ChainBuilder c(0);
    c.miner = f.account;  // the migration below moves the rewards
    c.extend_to(CONF_ACTIVATION_HEIGHT - 1);
    // The last state before the forged block, kept to serve below as a state file that is older
    // than that block.
    const ChainState before_bad = c.state;
    ConfTx forged = f.migration(100, 1, 7);
    std::string& sig = std::get<MigrationTx>(forged.body).signature;
    // The character becomes '0', or '1' if it was '0' already, so the signature is certain to
    // change while its length stays the same.
    sig[10] = sig[10] == '0' ? '1' : '0';
    MinedBlock bad = c.draft({}, {forged});
    c.mine(bad);
    // Both checks are needed: full validation refuses the block and trusting the proofs accepts
    // it, so nothing but the proof is wrong and the cases below depend on that difference alone.
    ASSERT_FALSE(validate_block(bad, c.blocks, c.state));  // only its signature is wrong
    ASSERT_TRUE(validate_block(bad, c.blocks, c.state, Proofs::trust));
    // The block is applied and added by hand because full validation refuses it. The builder then
    // continues on top of it, which gives the forged block two valid successors.
    apply_block_to_state(c.state, bad);
    c.blocks.push_back(bad);
    c.extend_to(CONF_ACTIVATION_HEIGHT + 2);
    // This state still names the right tip block and differs by a single unit in one balance, so
    // matching the height and the hash is not enough for the proofs to be trusted.
    ChainState altered = c.state;
    altered.balances[f.account] += 1;
    ChainState fresh = new_chain_state();
    fresh.difficulty = 0;
    struct Case {
        std::string name;
        ChainState state_file;
        // Either the whole chain stays, or it ends just below CONF_ACTIVATION_HEIGHT, where the
        // forged block sits. Its two successors then go with it.
        std::size_t kept;
    } cases[] = {
        {"the file names the tip and matches", c.state, c.blocks.size()},
        {"the file was written before the forged block", before_bad, before_bad.block_height},
        {"the file names the tip but its state differs", altered, before_bad.block_height},
        {"a fresh file", fresh, before_bad.block_height},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Both files are written again for each case, because a load that drops blocks changes
        // them.
        write("zephyrium_blocks.json", encode_blocks(c.blocks));
        save_chain_state(k.state_file);
        BlockStore st;
        const std::string out = load_output(st);
        EXPECT_EQ(chain_tip_index(*st.chain), k.kept) << out;
        // The forged block must be reported exactly when blocks were dropped, so a silent loss
        // fails here as well as a false report.
        EXPECT_EQ(out.find("Discarding invalid local block #" + std::to_string(CONF_ACTIVATION_HEIGHT)) != std::string::npos,
                  k.kept < c.blocks.size())
            << out;
        EXPECT_EQ(load_chain_state().block_height, k.kept);
    }
}

}  // namespace
}  // namespace corvane
