/*
 * Checks how segment outcomes count as integrated blocks, and what StoreChain answers over a chain
 * that holds no blocks. The stub pools hold one confidential and one pending transparent
 * transaction, so an answer drawn from the pools shows apart from one drawn from blocks. The same
 * questions are then put again after a holder of the chain lock has failed.
 */
#include "node/p2p/store_chain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/random.hpp"

namespace corvane {
namespace {

class NoPools : public PeerPools {
 public:
  Result<void> verify_mempool_tx_signature(const MempoolTx&) override { return {}; }
  MempoolSubmit submit_to_mempool(const MempoolTx&) override { return MempoolSubmit::refused; }
  std::vector<MempoolTx> mempool_with_lock(std::uint64_t) override { return {}; }
  std::uint64_t count_recent_pool_entries() override { return 0; }
  ConfAdmit confpool_admit(const ConfTx&) override { return {}; }
  std::vector<ConfTx> confpool_txs() override { return {ConfTx{}}; }
  std::vector<Transaction> pending_transparent() override {
    Transaction tx;
    tx.tx_id = "txpending";
    return {tx};
  }
};

TEST(StoreChain, SegmentOutcomesCountIntegratedBlocks) {
  EXPECT_EQ(blocks_integrated(segment::Extended{3}), 3u);
  // The second number counts here, so 5 and not 2.
  EXPECT_EQ(blocks_integrated(segment::Reorganised{2, 5}), 5u);
  EXPECT_EQ(blocks_integrated(segment::Rejected{"x"}), 0u);
  EXPECT_EQ(blocks_integrated(segment::NothingNew{}), 0u);
  EXPECT_EQ(blocks_integrated(segment::TooDeep{11}), 0u);
}

TEST(StoreChain, EmptyChainAnswers) {
  // The random suffix keeps runs that share the temporary directory apart.
  auto dir = std::filesystem::temp_directory_path() / ("zphr-store-" + std::to_string(platform::random_u64()));
  std::filesystem::create_directories(dir);
  ::setenv("ZEPHYRIUM_DATA_DIR", dir.c_str(), 1);
  auto chain_handle = std::make_shared<SharedChain>();
  StoreChain chain(BlockStore{chain_handle, std::make_shared<StateCache>()}, std::make_shared<NoPools>());
  EXPECT_EQ(chain.tip_index(), 0u);
  EXPECT_FALSE(chain.has_block("abc"));
  auto summary = chain.build_chain_summary(7);
  EXPECT_EQ(summary.last_hash, "0");
  EXPECT_EQ(summary.last_block_time_ms, 0u);
  // The 7 is the argument handed back, while the 1 below is the size of the list NoPools returns.
  EXPECT_EQ(summary.mempool.value, 7u);
  EXPECT_EQ(summary.conf_pool.value, 1u);
  auto lookup = chain.answer_tx_lookup("txpending");
  ASSERT_TRUE(lookup);
  EXPECT_TRUE(lookup->pending);

  // A chain lock left poisoned by a failed holder counts as a chain without blocks.
  try {
    // The exception unwinds while g is still held, which is what leaves the lock poisoned for the
    // calls below.
    auto g = chain_handle->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(chain.build_chain_summary(0).last_hash, "0");
  auto after = chain.answer_tx_lookup("txpending");
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->pending);
  ::unsetenv("ZEPHYRIUM_DATA_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane
