/*
 * Runs import_segment against a block store loaded from real files in a per-test data directory,
 * then checks the returned outcome, the console text, the chain in memory and the bytes on disk. A
 * test builds a chain with ChainBuilder, writes all or part of it through store_of, and offers a
 * segment that extends it, forks from it or has to be refused. The fork tests steer the choice of
 * chain through the number of leading zero digits mined into each hash, because one more counted
 * zero multiplies a block's work by 16. CountingPools is registered for the length of each test
 * and records what the import hands to the transaction pools.
 */
#include <gtest/gtest.h>

#include "node/chain/block_store.hpp"
#include "node/chain/state_checkpoint.hpp"
#include "node/common/store_file.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/conf_fixture.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane {
namespace {

using testing::ChainBuilder;
using testing::DataDirTest;

// Records the calls and accepts everything: confpool_admit takes each transaction and
// return_transparent_txs reports the full number as returned. A count in the console text
// therefore depends on what the import offered, not on a refusal here.
struct CountingPools : ChainPools {
    std::vector<ConfTx> offered;
    // One entry for each call, even for an empty id list, so an empty vector proves that no call
    // was made.
    std::vector<std::vector<std::string>> confirmed;
    std::vector<std::uint64_t> rechecked_from;
    void prune_confpool(const ChainState&) override {}
    void recheck_confpool_after_fork(const ChainState&, std::uint64_t fork_height) override {
        rechecked_from.push_back(fork_height);
    }
    void mark_mempool_confirmed(const std::vector<std::string>& ids, std::uint32_t) override { confirmed.push_back(ids); }
    std::size_t return_transparent_txs(const std::vector<Transaction>& txs) override { return txs.size(); }
    bool confpool_admit(const ConfTx& t) override {
        offered.push_back(t);
        return true;
    }
};

void mine_zeros(MinedBlock& b, std::size_t zeros) { ChainBuilder::mine_zeros(b, zeros); }

// fork_height is the height of the last shared block: branch(c, 63, 5, 3) gives blocks 64 to 68.
std::vector<MinedBlock> branch(const ChainBuilder& base, std::size_t fork_height, std::size_t count, std::size_t zeros,
                               u128 time_shift = 7) {
    return testing::branch_of(base, fork_height, count, zeros, time_shift);
}

class ImportTest : public DataDirTest {
protected:
    // The base class prepares the data directory first. The registration is global, so TearDown
    // clears it before the directory goes and before another test can reach this test's pools.
    void SetUp() override {
        DataDirTest::SetUp();
        pools = std::make_shared<CountingPools>();
        set_chain_pools(pools);
    }
    void TearDown() override {
        set_chain_pools(nullptr);
        DataDirTest::TearDown();
    }
    // A store holding the builder's chain, with the builder's difficulty in the chain-state file.
    BlockStore store_of(const ChainBuilder& c) {
        // Only the difficulty is set on an otherwise new state. It has to match the builder's,
        // because the work that blocks below the retarget height need and count depends on it.
        ChainState s = new_chain_state();
        s.difficulty = c.state.difficulty;
        save_chain_state(s);
        save_blocks(c.blocks);
        ::testing::internal::CaptureStdout();
        // Output of the load is captured and dropped, so it cannot mix with the import messages
        // that the tests compare.
        BlockStore st = load_block_store();
        ::testing::internal::GetCapturedStdout();
        return st;
    }
    // The chain of a difficulty-3 builder whose blocks above 63 have `zeros` leading zeros.
    static ChainBuilder chain3(std::uint32_t height, std::size_t zeros_after_63) {
        // At difficulty 3 a block below the retarget height needs work 256, which is two zeros,
        // but counts up to 16^3 = 4,096. A third zero is thus optional and makes a block 16 times
        // heavier, which lets two valid branches differ in weight.
        ChainBuilder c(3);
        while (c.next_index() <= height) {
            MinedBlock b = c.draft();
            mine_zeros(b, c.next_index() > 63 ? zeros_after_63 : 2);
            // EXPECT is used because the ASSERT macros return without a value and cannot stand in
            // a function that returns one.
            EXPECT_TRUE(c.push(b).has_value());
        }
        return c;
    }
    std::shared_ptr<CountingPools> pools;
};

template <class T>
bool is(const SegmentOutcome& o) {
    return std::holds_alternative<T>(o);
}

TEST_F(ImportTest, ExtendsInAnyOrderOnceAndIgnoresKnownOrOrphanSegments) {
    ChainBuilder c(0);
    c.extend_to(8);
    ChainBuilder head = c;
    head.blocks.resize(5);
    // Confirms that the five blocks are a valid chain by themselves. The cut leaves head.state at
    // height 8, which does no harm here since store_of takes only the blocks and the difficulty.
    auto r = replay_chain(head.blocks, 0);
    ASSERT_TRUE(r);
    BlockStore st = store_of(head);
    EXPECT_TRUE(is<segment::Empty>(import_segment(*st.chain, *st.cache, {})));
    // Positions count from zero, so this is blocks 8, 7, 6 and 7 again: the import must sort them
    // and drop the repeat, giving 3 added from 4 offered.
    std::vector<MinedBlock> seg = {c.blocks[7], c.blocks[6], c.blocks[5], c.blocks[6]};
    ::testing::internal::CaptureStdout();
    SegmentOutcome o = import_segment(*st.chain, *st.cache, seg);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "P2P sync integrated 3 block(s)\n");
    ASSERT_TRUE(is<segment::Extended>(o));
    EXPECT_EQ(std::get<segment::Extended>(o).added, 3u);
    EXPECT_EQ(read("zephyrium_blocks.json"), encode_blocks(c.blocks));
    EXPECT_EQ(load_chain_state().block_height, 8u);

    const std::string before = read("zephyrium_blocks.json");
    EXPECT_TRUE(is<segment::NothingNew>(import_segment(*st.chain, *st.cache, {c.blocks[2], c.blocks[3]})));
    MinedBlock orphan = c.draft();
    // No block has this hash, so the segment has no place to attach. Mining comes after the change
    // to make the block's own hash fit its content.
    orphan.previous_hash = std::string(64, 'e');
    c.mine(orphan);
    EXPECT_TRUE(is<segment::ParentNotFound>(import_segment(*st.chain, *st.cache, {orphan})));
    EXPECT_EQ(read("zephyrium_blocks.json"), before);
}

// A new node's first segment starts at block 1; the same start on a chain that holds it adds the rest.
TEST_F(ImportTest, SegmentsFromTheFirstBlock) {
    ChainBuilder c(0);
    c.extend_to(8);
    ChainBuilder empty = c;
    empty.blocks.clear();
    BlockStore fresh = store_of(empty);
    ::testing::internal::CaptureStdout();
    SegmentOutcome first = import_segment(*fresh.chain, *fresh.cache, std::vector<MinedBlock>(c.blocks.begin(), c.blocks.begin() + 5));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(is<segment::Extended>(first));
    EXPECT_EQ(std::get<segment::Extended>(first).added, 5u);
    ::testing::internal::CaptureStdout();
    // The whole list is offered again: blocks 1 to 5 are known, so only 6, 7 and 8 count as added.
    SegmentOutcome rest = import_segment(*fresh.chain, *fresh.cache, c.blocks);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(is<segment::Extended>(rest));
    EXPECT_EQ(std::get<segment::Extended>(rest).added, 3u);
    EXPECT_EQ(read("zephyrium_blocks.json"), encode_blocks(c.blocks));
}

TEST_F(ImportTest, HeavierFiveDeepForkReorganisesAndReturnsOrphans) {
    // An abandoned block carries a confidential transaction that the new branch does not.
    testing::ConfFixture wallet;
    ChainBuilder c(3);
    // The rewards go to the wallet's account, which gives it the coins that the migration at block
    // 66 spends.
    c.miner = wallet.account;
    ConfTx abandoned;
    while (c.next_index() <= 68) {
        std::vector<ConfTx> conf;
        if (c.next_index() == 66) {
            // The wallet takes over the builder's current state before it builds the migration,
            // since the transaction has to be valid against the chain just below block 66.
            wallet.adopt(c.state);
            abandoned = wallet.migration(100, 2, 1);
            conf.push_back(abandoned);
        }
        MinedBlock b = c.draft({}, conf);
        mine_zeros(b, 2);
        ASSERT_TRUE(c.push(b).has_value()) << b.index;
    }
    ASSERT_EQ(c.blocks[65].conf_txs.size(), 1u);
    ChainBuilder head = c;
    head.blocks.pop_back();
    BlockStore st = store_of(head);
    auto fork = branch(c, 63, 5, 3);  // 3 zeros count 4,096 each against 256
    ::testing::internal::CaptureStdout();
    // The last block comes in first, so that the files of the longer chain were written once.
    ASSERT_TRUE(is<segment::Extended>(import_segment(*st.chain, *st.cache, {c.blocks.back()})));
    // Both branches cover blocks 64 to 68, so length cannot decide. Work does: 5 x 4,096 = 20,480
    // against 5 x 256 = 1,280.
    SegmentOutcome o = import_segment(*st.chain, *st.cache, fork);
    std::string out = ::testing::internal::GetCapturedStdout();
    // Drops the first line, which belongs to the one-block extension. Without a newline, npos + 1
    // wraps to 0 and nothing is erased.
    out.erase(0, out.find('\n') + 1);
    ASSERT_TRUE(is<segment::Reorganised>(o)) << out;
    EXPECT_EQ(std::get<segment::Reorganised>(o).removed, 5u);
    EXPECT_EQ(std::get<segment::Reorganised>(o).added, 5u);
    EXPECT_EQ(out, "[sync] reorg: rolled back 5 block(s), applied 5 (tip now #68), 1 TX back to pending\n");
    EXPECT_EQ(pools->offered, std::vector<ConfTx>{abandoned});
    EXPECT_EQ(std::get<segment::Reorganised>(o).handed_back, std::vector<ConfTx>{abandoned});
    // The pool is checked again against the new branch, from its first block on.
    EXPECT_EQ(pools->rechecked_from, std::vector<std::uint64_t>{64});
    EXPECT_EQ(chain_tip_hash(*st.chain), fork.back().hash);
    EXPECT_EQ(load_chain_state().last_block_hash, fork.back().hash);
    // Both files are what a full serialisation of the new chain gives.
    std::vector<MinedBlock> now(c.blocks.begin(), c.blocks.begin() + 63);
    now.insert(now.end(), fork.begin(), fork.end());
    EXPECT_EQ(read("zephyrium_blocks.json"), encode_blocks(now));
    auto replayed = replay_chain(now, c.state.difficulty);
    ASSERT_TRUE(replayed) << replayed.error();
    std::string full;
    write_chain_state_json(*replayed, full);
    // The state file is compared byte for byte, so pending checkpoints have to be written out
    // before it is read.
    flush_state_checkpoints();
    EXPECT_EQ(read("zephyrium_chain.json"), full);
}

TEST_F(ImportTest, SegmentWhoseSaveFailsIsRefusedWholeAndTheDiskKeepsTheOldChain) {
    ChainBuilder c = chain3(68, 2);
    ChainBuilder head = c;
    head.blocks.resize(66);
    const auto fork = branch(c, 63, 5, 3);
    // Blocks 67 and 68, which sit directly on the 66-block head. The fork instead replaces blocks
    // 64 to 66 with five heavier ones, so the two cases take both ways of changing the chain.
    const std::vector<MinedBlock> extension(c.blocks.begin() + 66, c.blocks.end());
    const std::pair<const char*, const std::vector<MinedBlock>*> cases[] = {{"extension", &extension},
                                                                          {"reorganisation", &fork}};
    for (const auto& [name, segment] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(path("zephyrium_blocks.json"));
        BlockStore st = store_of(head);
        const std::string state_before = read("zephyrium_chain.json");
        const auto tip_before = chain_tip(*st.chain);
        std::filesystem::remove(path("zephyrium_blocks.json"));
        // A directory under the file's name makes the save fail while the rest of the data
        // directory stays writable.
        std::filesystem::create_directory(path("zephyrium_blocks.json"));
        ::testing::internal::CaptureStdout();
        SegmentOutcome o = import_segment(*st.chain, *st.cache, *segment);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(is<segment::NotSaved>(o)) << out;
        EXPECT_EQ(out.find("P2P sync integrated"), std::string::npos) << out;
        EXPECT_EQ(out.find("reorg:"), std::string::npos) << out;
        EXPECT_NE(out.find("not integrated: the chain could not be saved"), std::string::npos) << out;
        EXPECT_EQ(chain_tip(*st.chain), tip_before);
        EXPECT_EQ(chain_blocks_since(*st.chain, 0, 512).size(), head.blocks.size());
        flush_state_checkpoints();
        EXPECT_EQ(read("zephyrium_chain.json"), state_before);
        // The pools object is shared by both cases, so in the second one this also requires that
        // the successful retry of the first confirmed nothing; its blocks were drafted without
        // transactions.
        EXPECT_TRUE(pools->confirmed.empty());
        // Once the disk works again the same segment is taken.
        std::filesystem::remove_all(path("zephyrium_blocks.json"));
        ::testing::internal::CaptureStdout();
        SegmentOutcome again = import_segment(*st.chain, *st.cache, *segment);
        out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(is<segment::Extended>(again) || is<segment::Reorganised>(again)) << out;
        EXPECT_EQ(chain_tip_hash(*st.chain), segment->back().hash);
        EXPECT_EQ(load_chain_state().last_block_hash, segment->back().hash);
    }
}

TEST_F(ImportTest, ForkChoiceRefusals) {
    ChainBuilder c = chain3(68, 3);
    BlockStore st = store_of(c);
    const std::string before = read("zephyrium_blocks.json");
    // Longer but lighter: five blocks of 256 against four of 4,096.
    EXPECT_TRUE(is<segment::NothingNew>(import_segment(*st.chain, *st.cache, branch(c, 64, 5, 2))));
    // Equal work: the current chain wins ties.
    EXPECT_TRUE(is<segment::NothingNew>(import_segment(*st.chain, *st.cache, branch(c, 64, 4, 3))));
    // Depth 11 is refused before anything else.
    ::testing::internal::CaptureStdout();
    SegmentOutcome deep = import_segment(*st.chain, *st.cache, branch(c, 57, 1, 3));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[sync] ignored fork: reorganisation of 11 block(s) exceeds max depth 10\n");
    // Height 57 is below the floor as well, so this outcome shows that depth is tested before the
    // floor.
    ASSERT_TRUE(is<segment::TooDeep>(deep));
    EXPECT_EQ(std::get<segment::TooDeep>(deep).removed, 11u);
    // Below the floor: a fork that keeps only 62 blocks.
    SegmentOutcome low = import_segment(*st.chain, *st.cache, branch(c, 62, 2, 3));
    // Going back to 62 removes 6 blocks, within the limit of 10, so here the floor alone refuses.
    ASSERT_TRUE(is<segment::Rejected>(low));
    EXPECT_EQ(std::get<segment::Rejected>(low).message, "fork sous le point de controle #63 (ancetre commun #62)");
    EXPECT_EQ(read("zephyrium_blocks.json"), before);
    EXPECT_EQ(chain_tip_hash(*st.chain), c.blocks.back().hash);
}

// Mines blocks up to `height`, those above 63 with `zeros` leading zeros or as many more as the
// work rule asks for.
void grow(ChainBuilder& c, std::uint32_t height, std::size_t zeros, u128 time_shift = 0) {
    while (c.next_index() <= height) {
        MinedBlock b = c.draft();
        b.timestamp += time_shift;
        std::size_t z = c.next_index() > 63 ? zeros : 2;
        while ((u128{1} << (4 * z)) < required_work(c.state, b.index)) ++z;
        // z zeros guarantee work 16^z. If the rule asks for 65,536, a request for 3 zeros (4,096)
        // is raised to 4, which meets it exactly.
        mine_zeros(b, z);
        auto pushed = c.push(b);
        ASSERT_TRUE(pushed.has_value()) << b.index << ": " << pushed.error();
    }
}

// The limits themselves are taken: ten blocks rolled back, down to the floor's own height.
TEST_F(ImportTest, AReorganisationOfTheMaximumDepthDownToTheFloorIsTaken) {
    ChainBuilder c(3);
    grow(c, 73, 3);
    BlockStore st = store_of(c);
    ChainBuilder other = c;
    other.blocks.resize(FORK_FLOOR);
    auto r = replay_chain(other.blocks, c.state.difficulty);
    ASSERT_TRUE(r.has_value());
    // Cutting the block list does not rewind the builder's state. Drafting and required_work read
    // that state, so it is replaced with the replayed one before the branch grows.
    other.state = *r;
    other.miner = "CV1-other-miner";
    grow(other, 74, 4, 7);  // eleven blocks of at least as much work each
    const std::vector<MinedBlock> fork(other.blocks.begin() + FORK_FLOOR, other.blocks.end());
    ::testing::internal::CaptureStdout();
    SegmentOutcome o = import_segment(*st.chain, *st.cache, fork);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(is<segment::Reorganised>(o));
    EXPECT_EQ(std::get<segment::Reorganised>(o).removed, MAX_REORG_DEPTH);
    EXPECT_EQ(std::get<segment::Reorganised>(o).added, 11u);
    EXPECT_EQ(chain_tip_hash(*st.chain), fork.back().hash);
}

TEST_F(ImportTest, ShortChainForkBelowFloorIsRejected) {
    ChainBuilder c(0);
    c.extend_to(40);
    BlockStore st = store_of(c);
    auto fork = branch(c, 39, 2, 0);
    // The fork removes a single block, so depth is no obstacle: the floor applies even while the
    // chain is shorter than 63.
    SegmentOutcome o = import_segment(*st.chain, *st.cache, fork);
    ASSERT_TRUE(is<segment::Rejected>(o));
    EXPECT_EQ(std::get<segment::Rejected>(o).message, "fork sous le point de controle #63 (ancetre commun #39)");
}

// A refused segment on the tip leaves the chain and its files as they were, and the next segment
// extends it with a file equal to a full serialisation.
TEST_F(ImportTest, RefusedSegmentOnTheTipLeavesTheChainAsItWas) {
    ChainBuilder c(0);
    c.extend_to(8);
    ChainBuilder head = c;
    head.blocks.resize(5);
    BlockStore st = store_of(head);
    // A save keeps the compact bytes of the five blocks.
    ASSERT_TRUE(st.chain->lock().save());
    const std::string before = read("zephyrium_blocks.json");
    MinedBlock bad = c.blocks[6];
    bad.timestamp = c.blocks[5].timestamp;
    // Mined again after the timestamp change, so that the hash is right and the equal timestamp is
    // the only reason for refusal.
    c.mine_for(bad, 1);
    ::testing::internal::CaptureStdout();
    // Block 6 is valid and comes first. The checks below show that it does not stay on the chain
    // when block 7 fails.
    SegmentOutcome o = import_segment(*st.chain, *st.cache, {c.blocks[5], bad});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[sync] rejected segment: block #7: timestamp not strictly increasing\n");
    ASSERT_TRUE(is<segment::Rejected>(o));
    EXPECT_EQ(st.chain->lock().blocks(), head.blocks);
    EXPECT_EQ(read("zephyrium_blocks.json"), before);
    ::testing::internal::CaptureStdout();
    o = import_segment(*st.chain, *st.cache, {c.blocks[5], c.blocks[6], c.blocks[7]});
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(is<segment::Extended>(o));
    EXPECT_EQ(st.chain->lock().blocks(), c.blocks);
    EXPECT_EQ(read("zephyrium_blocks.json"), encode_blocks(c.blocks));
    EXPECT_EQ(load_chain_state().block_height, 8u);
}

}  // namespace
}  // namespace corvane
