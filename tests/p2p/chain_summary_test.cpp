/*
 * Calls the reward rule, the chain summary and the transaction lookup directly on values built in
 * each test, so no store or peer takes part.
 */
#include "node/chain/chain_summary.hpp"

#include <gtest/gtest.h>

#include "node/privacy/txid.hpp"

namespace corvane {
namespace {

// The reward starts at 65 and halves in whole numbers every 210,000 blocks: 65, 32, 16. At
// 1,470,000, after seven halvings, it is 0. Height 13,440,000 is 64 halvings, where a plain 64-bit
// shift would be undefined. Supply caps it too: 49,999,990 minted leaves 10 of 50,000,000.
TEST(ChainSummary, RewardHalvesAndStopsAtMaximumSupply) {
  struct Case {
    std::uint64_t height, minted, reward;
  };
  const Case cases[] = {
      {209'999, 0, 65},          {210'000, 0, 32},      {420'000, 0, 16}, {1'470'000, 0, 0},
      {100, 49'999'990, 10},     {100, 50'000'000, 0},  {13'440'000, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(max_block_reward(c.height, c.minted), c.reward) << c.height << " " << c.minted;
}

TEST(ChainSummary, EmptyChainShowsTheStateHash) {
  ChainState state;  // a fresh state
  state.spent_key_images = {"k1", "k2"};
  // A null last block is allowed and gives the hash "0" and time 0.
  auto s = summarize_chain(state, nullptr, 3, 4);
  EXPECT_EQ(s.last_hash, "0");
  EXPECT_EQ(s.last_block_time_ms, 0u);
  EXPECT_EQ(s.key_images, 2u);
  EXPECT_EQ(s.mempool.value, 3u);
  EXPECT_EQ(s.conf_pool.value, 4u);
  EXPECT_EQ(s.max_supply, 50'000'000u);
  EXPECT_EQ(s.privacy_activation_height, 60u);
  MinedBlock last;
  last.hash = "abc";
  last.timestamp = 1234;
  EXPECT_EQ(summarize_chain(state, &last, 0, 0).last_hash, "abc");
}

// The same id sits in both blocks and in the pending list; block 2 must win over both.
TEST(ChainSummary, FindTxPrefersNewestBlockThenPending) {
  Transaction tx;
  tx.tx_id = "txaaa";
  ConfTx conf;
  std::string conf_id = conf_txid(conf);
  MinedBlock b1, b2;
  b1.index = 1, b1.hash = "h1", b1.transactions = {tx};
  b2.index = 2, b2.hash = "h2", b2.transactions = {tx}, b2.conf_txs = {conf};
  std::vector<MinedBlock> blocks = {b1, b2};

  auto found = find_tx(blocks, "txaaa", {tx}, {});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->block_index, 2u);
  EXPECT_FALSE(found->pending);
  auto by_conf_id = find_tx(blocks, conf_id, {}, {});
  ASSERT_TRUE(by_conf_id);
  EXPECT_TRUE(by_conf_id->conf);
  EXPECT_EQ(by_conf_id->block_hash, "h2");
  auto pending = find_tx({}, "txaaa", {tx}, {conf});
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->pending);
  // A pending hit carries no block index, so callers must test it before use.
  EXPECT_FALSE(pending->block_index);
  EXPECT_TRUE(find_tx({}, conf_id, {}, {conf})->pending);
  // Ids match whole and case-sensitively; a prefix finds nothing.
  EXPECT_FALSE(find_tx(blocks, "TXAAA", {tx}, {conf}));
  EXPECT_FALSE(find_tx(blocks, "txaa", {tx}, {conf}));
}

}  // namespace
}  // namespace corvane
