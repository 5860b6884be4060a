/*
 * Checks the JSON texts and the small calculations behind the web API. State and pool entries are
 * built in memory and passed straight to the functions, and the results are compared as exact
 * strings, so key order and number form count as part of the interface. Pool entries age by a
 * clock fixed for the test, and the statistics count the same live entries as the pool listing.
 */
#include <gtest/gtest.h>

#include "node/web/api.hpp"
#include "tests/web/web_fixture.hpp"

namespace corvane {
namespace {

TEST(WebApi, HealthAndFreshStats) {
  EXPECT_EQ(health_json(), R"({"service":"zephyrium-web","status":"ok"})");
  EXPECT_EQ(api_stats_json(new_chain_state(), {}),
            R"({"block_height":0,"block_reward":65,"difficulty":4,"explorer":"terminal: corvane explore",)"
            R"("last_hash":"0","max_supply":50000000,"mempool_count":0,"minted_supply":0,"name":"Zephyrium",)"
            R"("node_tcp":"127.0.0.1:8001","status":"online","symbol":"ZPHR","total_fees":0,"total_tx":0})");
  EXPECT_EQ(api_mempool_json({}), R"({"count":0,"total_fees":0,"transactions":[]})");
}

TEST(WebApi, BlockRewardAndFeeTiers) {
  // The reward halves each 210,000 blocks with integer division: 65 becomes 32, and after seven
  // halvings (1,470,000) 65 / 128 is 0. Height 13,440,000 means 64 halvings, where a plain 64-bit
  // shift would be undefined. Near the cap the reward shrinks to what is left, here 10, and past
  // the cap it must not wrap below zero.
  struct Case {
    std::uint64_t h, m, want;
  } rewards[] = {{209'999, 0, 65}, {210'000, 0, 32}, {1'470'000, 0, 0}, {13'440'000, 0, 0},
                 {0, 49'999'990, 10}, {0, 50'000'000, 0}, {0, 60'000'000, 0}};
  for (const auto& c : rewards) EXPECT_EQ(web_block_reward(c.h, c.m), c.want) << c.h << " " << c.m;
  std::pair<std::uint64_t, const char*> tiers[] = {{0, "Lent"},    {1, "Lent"},   {2, "Normal"},     {5, "Normal"},
                                                   {6, "Rapide"},  {10, "Rapide"}, {11, "Prioritaire"}};
  for (const auto& [rate, want] : tiers) EXPECT_STREQ(web_fee_tier(rate), want) << rate;
}

TEST(WebApi, PoolSummaryLivenessOrderAndNumberForms) {
  const std::int64_t now = 1'800'000'000;
  ScopedPoolClock clock(now);
  MempoolTx claimed = testing::pool_entry("claimed", 50, 250, now);
  claimed.claimed = true;
  std::vector<MempoolTx> pool = {
      testing::pool_entry("slow", 1, 250, now - 100),       // 0.004
      testing::pool_entry("old", 900, 1, now - 3'601),      // past its hour
      testing::pool_entry("edge", 3, 0, now - 3'600),       // exactly an hour: live; size 0 counts as 1
      claimed,
      testing::pool_entry("future", 10, 10, now + 50),      // stamped ahead: live
      testing::pool_entry("tie-new", 10, 10, now - 1),
  };
  // Live fees are 3 + 10 + 10 + 1 = 24. At the equal rate of 1, tie-new has the earlier stamp and
  // comes before future, though it was added later.
  EXPECT_EQ(api_mempool_json(pool),
            R"({"count":4,"total_fees":24,"transactions":[)"
            R"({"amount":10,"fee":3,"fee_per_byte":3.0,"fee_rate":3,"priority":"Normal","tx_id":"edge"},)"
            R"({"amount":10,"fee":10,"fee_per_byte":1.0,"fee_rate":1,"priority":"Lent","tx_id":"tie-new"},)"
            R"({"amount":10,"fee":10,"fee_per_byte":1.0,"fee_rate":1,"priority":"Lent","tx_id":"future"},)"
            R"({"amount":10,"fee":1,"fee_per_byte":0.004,"fee_rate":0,"priority":"Lent","tx_id":"slow"}]})");

  ChainState s = new_chain_state();
  s.block_height = 315'000;
  s.minted_supply = 1'000;
  s.total_tx_count = 7;
  s.total_fees = 9;
  s.last_block_hash = "ab\"c";
  EXPECT_EQ(api_stats_json(s, pool),
            R"({"block_height":315000,"block_reward":32,"difficulty":4,"explorer":"terminal: corvane explore",)"
            R"("last_hash":"ab\"c","max_supply":50000000,"mempool_count":4,"minted_supply":1000,"name":"Zephyrium",)"
            R"("node_tcp":"127.0.0.1:8001","status":"online","symbol":"ZPHR","total_fees":9,"total_tx":7})");

  std::vector<MempoolTx> many;
  // Fees run from 100 to 124 and add up to 2800, so count and total cover all 25 entries though 20
  // are listed. With 250 bytes each the whole-number rate is 0 throughout, so the order must come
  // from a finer value.
  for (int i = 0; i < 25; ++i) many.push_back(testing::pool_entry("t" + std::to_string(i), 100 + i, 250, now));
  const std::string big = api_mempool_json(many);
  EXPECT_EQ(big.substr(0, 33), R"({"count":25,"total_fees":2800,"tr)");
  std::size_t listed = 0;
  for (auto at = big.find("\"tx_id\""); at != std::string::npos; at = big.find("\"tx_id\"", at + 1)) ++listed;
  EXPECT_EQ(listed, 20u);
  EXPECT_NE(big.find(R"("tx_id":"t24"})"), std::string::npos);  // highest fee first
  EXPECT_EQ(big.find(R"("tx_id":"t4"})"), std::string::npos);    // the five lowest are left out
}

}  // namespace
}  // namespace corvane
