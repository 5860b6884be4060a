// Send and receive buckets on a fake clock: bursts, refill, the 10 ms floor, the 3 s give-up for
// ordinary items and the wait of blocks for their token.
#include <gtest/gtest.h>

#include "node/mesh/token_bucket.hpp"
#include "tests/mesh/mesh_fixture.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
const MeshClock::time_point T0 = MeshClock::time_point{} + 1000s;

// Steps of one item's wait for a token until it is sent or given up; returns the time waited.
std::pair<TokenStep::Kind, MeshClock::duration> wait_for_token(TokenBucket& b, bool block, MeshClock::time_point& now) {
  MeshClock::duration waited{0};
  for (;;) {
    TokenStep step = next_token_step(b, block, waited, now);
    if (step.kind != TokenStep::sleep) return {step.kind, waited};
    now += step.delay;
    waited += step.delay;
  }
}

TEST(SendBuckets, BurstThenRate) {
  TokenBucket tcp = full_bucket(100, 500, T0);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(next_token_step(tcp, false, 0s, T0).kind, TokenStep::send) << i;
  // Empty: the wait to the next token (10 ms at 100/s) is at the floor.
  TokenStep step = next_token_step(tcp, false, 0s, T0);
  EXPECT_EQ(step.kind, TokenStep::sleep);
  EXPECT_EQ(step.delay, 10ms);
  EXPECT_EQ(next_token_step(tcp, false, 0s, T0 + 10ms).kind, TokenStep::send);
  // A second of refill gives a hundred sends.
  int sent = 0;
  while (next_token_step(tcp, false, 0s, T0 + 1010ms).kind == TokenStep::send) ++sent;
  EXPECT_EQ(sent, 100);

  // A faster bucket's short wait is raised to 10 ms.
  TokenBucket fast = full_bucket(1000, 1, T0);
  EXPECT_EQ(next_token_step(fast, false, 0s, T0).kind, TokenStep::send);
  EXPECT_EQ(next_token_step(fast, false, 0s, T0).delay, 10ms);
}

TEST(SendBuckets, OrdinaryItemsWaitAndAreGivenUpBlocksWaitForTheirToken) {
  struct Case {
    double rate, burst;
    bool block;
    TokenStep::Kind outcome;
    MeshClock::duration waited_min, waited_max;
  } cases[] = {
      // Ten sends empty a 2/s bucket: the next item waits about half a second and goes.
      {2, 10, false, TokenStep::send, 490ms, 510ms},
      {2, 10, true, TokenStep::send, 490ms, 510ms},
      // A bucket that never refills: the item is given up once more than 3 s were waited.
      {0, 10, false, TokenStep::skip, 3000ms, 3020ms},
      {0, 10, true, TokenStep::skip, 3000ms, 3020ms},
      // One long wait is taken whole: the token is there when it ends.
      {0.25, 10, false, TokenStep::send, 4000ms, 4000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.block ? " block" : " tx"));
    TokenBucket b = full_bucket(c.rate, c.burst, T0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(next_token_step(b, false, 0s, T0).kind, TokenStep::send);
    MeshClock::time_point now = T0;
    auto [kind, waited] = wait_for_token(b, c.block, now);
    EXPECT_EQ(kind, c.outcome);
    EXPECT_GE(waited, c.waited_min);
    EXPECT_LE(waited, c.waited_max);
  }
}

TEST(SendBuckets, RefillCapsAndSurvivesClockOddities) {
  TokenBucket b = full_bucket(2, 10, T0);
  b.tokens = 0;
  refill(b, T0 - 5s);  // a clock that went back earns nothing
  EXPECT_EQ(b.tokens, 0);
  refill(b, T0 + 1h);
  EXPECT_EQ(b.tokens, 10);
  TokenBucket nan = full_bucket(std::numeric_limits<double>::infinity(), 10, T0);
  nan.tokens = 0;
  refill(nan, T0);  // 0 s × infinity is not a number: the bucket is full
  EXPECT_EQ(nan.tokens, 10);
  EXPECT_EQ(rate_limit_delay(nan, T0), MeshClock::duration{0});
}

TEST(ReceiveBuckets, TwoHundredAtOnceThenFiftyPerSecond) {
  Runtime rt(1);
  auto state = kept_mesh_state(rt, std::make_shared<MemoryChain>());
  int passed = 0;
  for (int i = 0; i < 201; ++i) passed += take_receive_token(*state, "nostr", T0) ? 1 : 0;
  EXPECT_EQ(passed, 200);
  EXPECT_TRUE(take_receive_token(*state, "nostr", T0 + 20ms));
  EXPECT_FALSE(take_receive_token(*state, "nostr", T0 + 20ms));
  // Each transport has its own bucket.
  EXPECT_TRUE(take_receive_token(*state, "other", T0));
}

}  // namespace
}  // namespace corvane::testing
