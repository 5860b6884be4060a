/*
 * Mines blocks with mine_block, appends them with append_and_confirm_mined_block, and compares
 * block fields, printed text and pool contents with exact values. A mining run draws on the
 * chain-state file, the pool file, the in-memory chain and the pool clock, so a test prepares
 * those first. The two steps stay separate: mining fills a block and updates the miner's identity,
 * while carried transfers are marked in the pool file by the append. The last two tests need no
 * files; they hold the nonce search to full hashing and check how a difficulty becomes an amount
 * of work.
 */
#include "node/pools/miner.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "node/chain/consensus.hpp"
#include "node/chain/difficulty.hpp"
#include "node/chain/block_store.hpp"
#include "pool_fixture.hpp"
#include "tests/support/chain_builder.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

std::int64_t real_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Blocks are judged against the real clock, so the pool clock follows it here.
class MinerTest : public PoolTest {
 protected:
  // The miner services are global, so they are emptied here as well as in TearDown, and a test
  // starts without hooks unless it installs its own.
  void SetUp() override {
    PoolTest::SetUp();
    clock_.set(real_now());
    set_miner_services({});
  }
  // Tests install lambdas that capture their locals by reference. Those locals are gone once the
  // test body returns, so the lambdas are dropped before another test can mine.
  void TearDown() override {
    set_miner_services({});
    PoolTest::TearDown();
  }

  // A chain of `height` blocks paying alice, with its state file at difficulty 0.
  void chain_of(std::uint32_t height) {
    ChainBuilder b(0);
    b.miner = alice_.address;
    b.extend_to(height);
    // The state goes to the file and the blocks to memory. Both come from one builder so that they
    // describe the same height.
    save_chain_state(b.state);
    chain_ = std::make_unique<SharedChain>(b.blocks);
  }

  // Each block a second after the previous one.
  Result<MinedBlock> mine(MinerIdentity& id, std::string* printed = nullptr) {
    // The step of one second gives successive blocks rising timestamps. The clock stays at the new
    // value, so a test can compare it with the block afterwards.
    clock_.set(pool_now_seconds() + 1);
    CaptureStdout();
    auto r = mine_block(id, *chain_);
    std::string text = GetCapturedStdout();
    if (printed) *printed = text;
    return r;
  }

  // Takes its own copy of the block, so the caller can still inspect it or try it again. The
  // result is false when the block does not fit the tip.
  bool append(MinedBlock b, std::string* printed = nullptr) {
    CaptureStdout();
    bool ok = append_and_confirm_mined_block(*chain_, cache_, std::move(b));
    std::string text = GetCapturedStdout();
    if (printed) *printed = text;
    return ok;
  }

  // A pointer, so that a test can swap the empty chain for a prepared one.
  std::unique_ptr<SharedChain> chain_ = std::make_unique<SharedChain>();
  StateCache cache_;
};

TEST_F(MinerTest, FirstBlockOnAnEmptyChain) {
  std::vector<std::string> log;
  MinerServices svc;
  // Joins level and message into one string, which lets the test compare the whole log, order
  // included.
  svc.log_activity = [&](std::string_view level, std::string_view m) { log.push_back(std::string(level) + " " + std::string(m)); };
  set_miner_services(svc);
  MinerIdentity id{alice_.address, std::nullopt, 0, 7};
  std::string printed;
  auto block = mine(id, &printed);
  ASSERT_TRUE(block) << block.error();
  EXPECT_EQ(block->index, 1u);
  EXPECT_EQ(block->previous_hash, "0");
  EXPECT_EQ(block->merkle_root, std::string(64, '0'));
  EXPECT_EQ(block->data, "coinbase:miner=" + alice_.address +
                             " reward=65 fees=0 txs=0 height=1 txids=- merkle=0000000000000000");
  // The pool clock counts seconds and the block counts milliseconds. The cast comes first so that
  // the product is computed in 128 bits.
  EXPECT_EQ(block->timestamp, static_cast<json::u128>(pool_now_seconds()) * 1000);
  EXPECT_EQ(block->hash.substr(0, 4), "0000");  // difficulty 4 of a fresh state
  EXPECT_EQ(block->hash, block_hash(*block));
  EXPECT_FALSE(block->coinbase_output.has_value());
  EXPECT_EQ(id.difficulty_seen, 4u);
  // The identity started with 7 and gains the reward of 65 on mining, before any append.
  EXPECT_EQ(id.rewards_total, 72u);
  EXPECT_THAT(printed, HasSubstr("\nMining bloc 1 - Reward: 65 ZPHR | TX transparentes: 0 | TX confidentielles: 0\n"
                                 "   Supply      : 0 / 50000000 ZPHR\n"));
  EXPECT_THAT(printed, HasSubstr(fmt::format("\nBloc #1 mined! Nonce: {} Hash: {}...\n", block->nonce,
                                             block->hash.substr(0, 12))));
  // The printed supply is the one before this block, 0, while the last log line already includes
  // its reward of 65.
  EXPECT_EQ(log, (std::vector<std::string>{"MINE Mining bloc 1 | 0 TX | 0 conf TX | 65 ZPHR reward",
                                           "MINE Bloc #1 confirmed | Supply: 65 ZPHR"}));
  std::string appended;
  EXPECT_TRUE(append(*block, &appended));
  EXPECT_EQ(appended, "Block saved to disk\n");
  EXPECT_EQ(chain_tip_index(*chain_), 1u);
}

// The cap is 50,000,000. With 49,999,990 minted only 10 remain, so the reward is cut from 65 to
// 10; at the cap it is 0, and a block is still mined. Nothing is appended, so the chain stays
// empty in each round and only the state file changes.
TEST_F(MinerTest, RewardFollowsTheSupplyCap) {
  for (auto [minted, reward] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {49'999'990, 10}, {50'000'000, 0}, {0, 65}}) {
    ChainState s = new_chain_state();
    s.difficulty = 0;
    s.minted_supply = minted;
    save_chain_state(s);
    MinerIdentity id{alice_.address, std::nullopt, 0, 0};
    auto block = mine(id);
    ASSERT_TRUE(block);
    EXPECT_THAT(block->data, HasSubstr(fmt::format(" reward={} fees=0", reward))) << minted;
    EXPECT_EQ(id.rewards_total, reward);
  }
}

// Crosses the height where the coinbase must pay a stealth address: 59 still pays the plain
// address, 60 refuses it. Block 59 has to be appended first, since the next height follows from
// the tip.
TEST_F(MinerTest, StealthPayoutFromHeightSixty) {
  chain_of(58);
  MinerIdentity plain{alice_.address, std::nullopt, 0, 0};
  auto b59 = mine(plain);
  ASSERT_TRUE(b59);
  EXPECT_THAT(b59->data, HasSubstr("coinbase:miner=" + alice_.address + " reward=65"));
  ASSERT_TRUE(append(*b59));

  // A transfer still in the pool file at 60 is skipped by the block rules.
  ASSERT_TRUE(save_mempool({entry(alice_, bob_.address, 10, 500, 1)}));
  std::string printed;
  auto refused = mine(plain, &printed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bloc 60 : la coinbase doit payer une adresse furtive (modele par sorties actif)");
  // The refusal comes before the mining banner, so no nonce search is announced for a block that
  // cannot be valid.
  EXPECT_THAT(printed, Not(HasSubstr("Mining bloc")));

  WalletKeys k = random_account().keys;
  MinerIdentity stealthy{alice_.address, StealthAddress{k.scan_public, k.spend_public, false}, 0, 0};
  auto b60 = mine(stealthy, &printed);
  ASSERT_TRUE(b60) << b60.error();
  EXPECT_THAT(printed, HasSubstr("   TX ignoree par le mineur: "));
  EXPECT_TRUE(b60->transactions.empty());
  EXPECT_THAT(b60->data, HasSubstr("coinbase:miner=stealth reward=65 fees=0 txs=0 height=60 txids=-"));
  ASSERT_TRUE(b60->coinbase_output.has_value());
  EXPECT_EQ(b60->coinbase_output->amount, 65u);
  // The transaction list is empty, yet the root is not the row of zeros seen in the first block:
  // it covers the coinbase output.
  EXPECT_EQ(b60->merkle_root, block_merkle_root({}, {}, b60->coinbase_output));
  EXPECT_TRUE(append(*b60, &printed)) << printed;
  EXPECT_EQ(chain_tip_index(*chain_), 60u);
}

TEST_F(MinerTest, RetargetedWorkFromHeightSeventy) {
  chain_of(69);
  WalletKeys k = random_account().keys;
  MinerIdentity id{alice_.address, StealthAddress{k.scan_public, k.spend_public, false}, 0, 0};
  std::string printed;
  auto b70 = mine(id, &printed);
  ASSERT_TRUE(b70) << b70.error();
  // Fewer than two samples of the retargeted era: the starting work.
  EXPECT_THAT(printed, HasSubstr("   Difficulte  : travail 65536 (cible 2 min/bloc)\n"));
  // Work 65,536 limits the first 16 hex digits of the hash to (2^64 - 1) / 65,536 = 2^48 - 1,
  // which means four leading zeros.
  EXPECT_TRUE(pow_ok(b70->hash, 65'536));
  // The identity records the state's difficulty setting, 0 here, and not the retargeted work.
  EXPECT_EQ(id.difficulty_seen, 0u);
  EXPECT_TRUE(append(*b70, &printed)) << printed;
}

TEST_F(MinerTest, PoolEntriesAreConfirmedOnlyAfterTheAppend) {
  chain_of(3);  // alice holds 195
  const MempoolTx first = entry(alice_, bob_.address, 100, 5, 1);
  const MempoolTx second = entry(alice_, carol_.address, 100, 3, 2);
  // Together more than alice holds: the pool would refuse the second, but a pool taken on an
  // earlier state (before a reorganisation) can hold both, and the miner checks again.
  ASSERT_TRUE(save_mempool({first, second}));
  // The raw text serves twice: to show that mining leaves the file alone, and to put both
  // transfers back later.
  const std::string pool_text = read("zephyrium_mempool.json");

  MinerIdentity id{alice_.address, std::nullopt, 0, 0};
  std::string printed;
  auto b4 = mine(id, &printed);
  ASSERT_TRUE(b4);
  // The first transfer takes 100 + 5 of alice's 195 and leaves 90, short of the 103 the second
  // needs.
  ASSERT_EQ(b4->transactions.size(), 1u);
  EXPECT_EQ(b4->transactions[0].tx_id, first.tx_id);
  EXPECT_EQ(b4->transactions[0].block_index, 4u);
  EXPECT_THAT(printed, HasSubstr("   TX ignoree par le mineur: insufficient balance"));
  EXPECT_EQ(b4->tx_count, 1u);
  EXPECT_EQ(b4->fees_collected, 5u);
  EXPECT_THAT(b4->data, HasSubstr(" reward=65 fees=5 txs=1 height=4 txids=" + first.tx_id + " merkle=" +
                                   b4->merkle_root.substr(0, 16)));
  EXPECT_EQ(read("zephyrium_mempool.json"), pool_text);  // nothing marked yet

  // A competing block takes index 4 first: the mined one no longer fits and marks nothing.
  ASSERT_TRUE(save_mempool({}));
  auto rival = mine(id);
  ASSERT_TRUE(rival);
  write("zephyrium_mempool.json", pool_text);
  ASSERT_TRUE(append(*rival));
  // Both blocks have index 4 and the rival now holds that place. A refused append must not mark
  // the transfer its block carries.
  EXPECT_FALSE(append(*b4));
  for (const MempoolTx& e : load_mempool()) EXPECT_FALSE(e.claimed) << e.tx_id;

  // The rival's reward now covers both transfers.
  auto b5 = mine(id);
  ASSERT_TRUE(b5);
  ASSERT_EQ(b5->transactions.size(), 2u);
  EXPECT_TRUE(append(*b5, &printed));
  EXPECT_THAT(printed, HasSubstr("TX confirmee bloc #5 : " + first.tx_id.substr(0, 16) + "...\n"));
  EXPECT_THAT(printed, HasSubstr("TX confirmee bloc #5 : " + second.tx_id.substr(0, 16) + "...\n"));
  EXPECT_THAT(printed, HasSubstr("2 TX confirmed in block #5\n"));
  // The snapshot lists live entries, so confirmed ones are absent from it even while they remain
  // in the file.
  EXPECT_TRUE(mempool_snapshot(10).empty());
}

// The miner's own block before the confidential height closes transparent transfers: the pool's
// pending ones leave it as soon as that block is appended.
TEST_F(MinerTest, TheLastTransparentBlockEmptiesThePool) {
  ChainBuilder b(0);
  b.miner = alice_.address;
  b.extend_to(CONF_ACTIVATION_HEIGHT - 2);
  // State and chain are taken before the next block is drafted, so both stand two below the
  // activation height and the drafted block is the last one before it.
  save_chain_state(b.state);
  chain_ = std::make_unique<SharedChain>(b.blocks);
  MinedBlock last = b.draft();
  b.mine(last);
  ASSERT_TRUE(save_mempool({entry(alice_, bob_.address, 10, 1, 1)}));
  std::string printed;
  ASSERT_TRUE(append(last, &printed));
  EXPECT_TRUE(load_mempool().empty()) << printed;
  EXPECT_THAT(printed, HasSubstr("Mempool: TX retiree"));
}

TEST_F(MinerTest, PreMiningSyncRunsOnlyWithTargets) {
  int calls = 0;
  MinerServices svc;
  svc.targets = [] { return std::vector<std::string>{}; };
  // Returns the raised counter, so the first call reports one imported block, which is the number
  // expected in the printed line.
  svc.block_sync = [&](const std::vector<std::string>&, SharedChain&) { return std::size_t(++calls); };
  // A result of 0 must print nothing, as the last check of this test confirms.
  svc.mempool_sync = [&](const std::vector<std::string>&, SharedChain&) { return std::size_t(0); };
  set_miner_services(svc);
  ChainState s = new_chain_state();
  s.difficulty = 0;
  save_chain_state(s);
  MinerIdentity id{alice_.address, std::nullopt, 0, 0};
  std::string printed;
  ASSERT_TRUE(mine(id, &printed));
  EXPECT_EQ(calls, 0);
  svc.targets = [] { return std::vector<std::string>{"127.0.0.1:8001"}; };
  set_miner_services(svc);
  ASSERT_TRUE(mine(id, &printed));
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(printed, HasSubstr("Pre-mining sync imported 1 block(s)\n"));
  EXPECT_THAT(printed, Not(HasSubstr("Pre-mining mempool sync")));
}

TEST(NonceSearchTest, SameNonceAndHashAsFullHashing) {
  const std::string data = "coinbase:miner=" + std::string(300, 'a') + " reward=65 fees=0 txs=0 height=7";
  const std::string prev(64, 'b');
  const std::string root(64, 'c');
  std::string prefix = block_hash_input(7, 1'700'000'000'000, root, data, prev, 0);
  // The nonce is the last field, in decimal, so removing the single digit 0 leaves exactly the
  // text that precedes any nonce.
  prefix.pop_back();
  const NonceSearch search(prefix);
  // 9 and 10 straddle a change in digit count, and the largest value has 20 digits, the longest
  // ending the search must handle.
  for (std::uint64_t nonce : {std::uint64_t{0}, std::uint64_t{9}, std::uint64_t{10}, std::uint64_t{12345},
                              std::numeric_limits<std::uint64_t>::max()}) {
    const std::string h = compute_block_hash(7, 1'700'000'000'000, root, data, prev, nonce);
    for (std::uint64_t work : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{256},
                               std::numeric_limits<std::uint64_t>::max()})
      EXPECT_EQ(search.meets(nonce, work), pow_ok(h, work)) << nonce << " " << work;
  }
  const std::uint64_t found = search.search(4096, nullptr);
  // Checks each smaller nonce, which proves that the search returned the first hit and skipped
  // none.
  for (std::uint64_t n = 0; n < found; ++n)
    ASSERT_FALSE(pow_ok(compute_block_hash(7, 1'700'000'000'000, root, data, prev, n), 4096)) << n;
  EXPECT_TRUE(pow_ok(compute_block_hash(7, 1'700'000'000'000, root, data, prev, found), 4096));

  // Every place the prefix can end in its last block, with endings that fill one block or spill
  // into a second.
  for (std::size_t pad = 0; pad < 64; ++pad) {
    const std::string d = data + std::string(pad, 'x');
    std::string p = block_hash_input(7, 1'700'000'000'000, root, d, prev, 0);
    p.pop_back();
    const NonceSearch s(p);
    for (std::uint64_t nonce : {std::uint64_t{3}, std::uint64_t{1'234'567}, std::numeric_limits<std::uint64_t>::max()}) {
      const std::string h = compute_block_hash(7, 1'700'000'000'000, root, d, prev, nonce);
      // The first 16 hex digits are the top 64 bits of the hash, the part that is weighed against
      // the work.
      const std::uint64_t lead = std::stoull(h.substr(0, 16), nullptr, 16);
      // The smallest work this hash fails, and the largest it meets.
      const std::uint64_t meets = lead == 0 ? std::numeric_limits<std::uint64_t>::max()
                                            : std::numeric_limits<std::uint64_t>::max() / lead;
      ASSERT_TRUE(s.meets(nonce, meets)) << pad << " " << nonce;
      // At the maximum, adding 1 would wrap to 0 and test a different work.
      if (meets < std::numeric_limits<std::uint64_t>::max()) {
        ASSERT_FALSE(s.meets(nonce, meets + 1)) << pad << " " << nonce;
      }
    }
  }
}

// Below height 70 the work is 16 to the power of the difficulty: 2 gives 256 and 4 gives 65,536.
// 16 to the 16th is 2^64, one more than fits, so from 16 on the result stays at the maximum.
TEST(MinerWork, SettingBelowSeventyRetargetFrom) {
  ChainState s = new_chain_state();
  for (auto [d, w] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 1}, {2, 256}, {4, 65'536}, {15, std::uint64_t{1} << 60}, {16, U64_MAX}, {40, U64_MAX}}) {
    s.difficulty = d;
    EXPECT_EQ(miner_work(s, 69), w) << d;
  }
  // The state still has difficulty 40 from the last round, so the result shows that the setting no
  // longer counts from 70 on.
  EXPECT_EQ(miner_work(s, 70), 65'536u);  // fewer than two samples
}

}  // namespace
}  // namespace corvane::testing
