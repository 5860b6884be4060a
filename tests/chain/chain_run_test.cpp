// A chain of about a hundred blocks across every height where a rule changes, reloaded from disk
// and then reorganised by a heavier branch.
#include <gtest/gtest.h>

#include "node/keys/address.hpp"
#include "node/chain/block_store.hpp"
#include "node/keys/tx_signature.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/conf_fixture.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane {
namespace {

using testing::ChainBuilder;
using testing::ConfFixture;
using testing::DataDirTest;

struct OfferedPools : ChainPools {
    std::vector<ConfTx> offered;
    std::vector<std::pair<std::vector<std::string>, std::uint32_t>> confirmed;
    void prune_confpool(const ChainState&) override {}
    void mark_mempool_confirmed(const std::vector<std::string>& ids, std::uint32_t h) override {
        confirmed.emplace_back(ids, h);
    }
    std::size_t return_transparent_txs(const std::vector<Transaction>& txs) override { return txs.size(); }
    bool confpool_admit(const ConfTx& t) override {
        offered.push_back(t);
        return true;
    }
};

Transaction signed_transfer(const crypto::Scalar& secret, const std::string& from, const std::string& to,
                            std::uint64_t amount, std::uint64_t fee, std::uint64_t nonce) {
    TxSigningBody body;
    body.sender_address = from;
    body.receiver_address = to;
    body.amount = amount;
    body.fee = fee;
    body.nonce = nonce;
    body.signed_at = 1'700'000'000;
    TransparentSignature sig = sign_transparent_tx(body, secret);
    return signed_transaction(body, sig);
}

std::string state_text(const ChainState& s) {
    std::string out;
    write_chain_state_json(s, out);
    return out;
}

class ChainRun : public DataDirTest {};

TEST_F(ChainRun, HundredBlocksAcrossEveryRuleHeightSurviveRestartAndReorganise) {
    auto pools = std::make_shared<OfferedPools>();
    set_chain_pools(pools);
    ConfFixture wallet;
    const std::string other = address_encode(crypto::Point::base_mul(crypto::random_scalar()), false);
    ChainBuilder c(0, 130);
    c.miner = wallet.account;
    auto add = [&](std::vector<Transaction> txs, std::vector<ConfTx> conf) {
        MinedBlock b = c.draft(std::move(txs), std::move(conf));
        c.mine(b);
        auto r = c.push(b);
        ASSERT_TRUE(r.has_value()) << "block " << b.index << ": " << r.error();
    };

    // Transparent era: an unsigned transfer, then from 54 a signed one whose fee the block collects.
    c.extend_to(19);
    Transaction plain;
    plain.tx_id = "tx-unsigned-20";
    plain.sender_address = wallet.account;
    plain.receiver_address = other;
    plain.amount = 10;
    plain.fee = 1;
    add({plain}, {});
    c.extend_to(54);
    Transaction signed_tx = signed_transfer(wallet.account_secret, wallet.account, other, 5, 2, 1);
    add({signed_tx}, {});
    EXPECT_EQ(c.blocks.back().fees_collected, 2u);
    c.extend_to(59);

    // Confidential activation: a migration into two stealth outputs beside the stealth coinbase.
    wallet.adopt(c.state);
    const std::uint64_t migrated = 2'000;
    ConfTx migration = wallet.migration(migrated, 3, 2);
    add({}, {migration});
    wallet.adopt(c.state);
    ASSERT_EQ(wallet.owned.size(), 2u);

    // MLSAG era, after output keys became unique and the coinbase maturity switched.
    c.extend_to(64);
    wallet.adopt(c.state);
    auto mlsag = wallet.transfer({0}, 4, false, 2, 65);
    add({}, {mlsag.tx});
    wallet.adopt(c.state);

    // Across the retarget height, then a CLSAG transfer.
    c.extend_to(96);
    wallet.adopt(c.state);
    ASSERT_EQ(min_ring_size(c.state, 97), 4u);
    auto clsag = wallet.transfer({1}, 5, true, 4, 97);
    add({}, {clsag.tx});
    c.extend_to(100);

    const ChainState& s = c.state;
    EXPECT_EQ(s.block_height, 100u);
    EXPECT_EQ(s.work.recent.size(), 25u);
    EXPECT_EQ(s.work.recent.front().height, 76u);
    EXPECT_EQ(s.work.cumulative, cumulative_work(c.blocks, 0));
    EXPECT_EQ(s.outputs.size(), 41u + 2 + 2 + 2);
    EXPECT_EQ(s.spent_key_images.size(), 4u);
    EXPECT_EQ(s.spent_key_images.count(signed_tx.key_image), 1u);
    EXPECT_EQ(s.spent_key_images.count(migration_replay_tag(std::get<MigrationTx>(migration.body))), 1u);
    EXPECT_EQ(s.balances.at(other), 15u);
    EXPECT_EQ(s.balances.at(wallet.account), 65u * 59 - 11 - 7 + 2 + 1 - migrated - 3);
    EXPECT_EQ(s.minted_supply, 65u * 100);
    EXPECT_EQ(s.total_fees, 1u + 2 + 3 + 4 + 5);

    // Restart: every block validates again on load and the state comes out the same.
    ChainState fresh = new_chain_state();
    fresh.difficulty = 0;
    save_chain_state(fresh);
    ASSERT_TRUE(save_blocks(c.blocks));
    ::testing::internal::CaptureStdout();
    BlockStore st = load_block_store();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Loaded 100 block(s) from disk\n");
    EXPECT_EQ(state_text(load_chain_state()), state_text(s));
    EXPECT_EQ(chain_tip(*st.chain), std::make_pair(100u, c.blocks.back().hash));
    // The transparent transfers were confirmed in the pool by the load's reconciliation.
    ASSERT_EQ(pools->confirmed.size(), 2u);
    EXPECT_EQ(pools->confirmed[1], std::make_pair(std::vector<std::string>{signed_tx.tx_id}, 55u));

    // A heavier branch from 95 abandons the CLSAG transfer of block 97, which goes back to the pool.
    ChainBuilder fork = c;
    fork.blocks.resize(95);
    auto base = replay_chain(fork.blocks, 0);
    ASSERT_TRUE(base.has_value()) << base.error();
    fork.state = *base;
    fork.miner = other;
    std::vector<MinedBlock> branch;
    for (int i = 0; i < 6; ++i) {
        MinedBlock b = fork.draft();
        b.timestamp += 7;
        fork.mine(b);
        ASSERT_TRUE(fork.push(b).has_value());
        branch.push_back(b);
    }
    ::testing::internal::CaptureStdout();
    SegmentOutcome o = import_segment(*st.chain, *st.cache, branch);
    out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(std::holds_alternative<segment::Reorganised>(o)) << out;
    EXPECT_EQ(out, "[sync] reorg: rolled back 5 block(s), applied 6 (tip now #101), 1 TX back to pending\n");
    ASSERT_EQ(pools->offered.size(), 1u);
    EXPECT_EQ(conf_txid(pools->offered[0]), conf_txid(clsag.tx));
    EXPECT_EQ(state_text(load_chain_state()), state_text(fork.state));

    // A branch of equal length and work from 100 keeps the current chain.
    ChainBuilder rival = fork;
    rival.blocks.resize(100);
    rival.state = *replay_chain(rival.blocks, 0);
    MinedBlock b = rival.draft();
    b.timestamp += 3;
    rival.mine(b);
    EXPECT_TRUE(std::holds_alternative<segment::NothingNew>(import_segment(*st.chain, *st.cache, {b})));
    set_chain_pools(nullptr);
}

}  // namespace
}  // namespace corvane
