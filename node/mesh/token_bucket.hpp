// Token buckets for the mesh's rate limits (sends per transport, received events per transport),
// on an explicit clock so that the rules can be checked without waiting.
#pragma once
#include <chrono>

namespace corvane {

using MeshClock = std::chrono::steady_clock;

struct TokenBucket {
  double rate = 0;      // tokens per second
  double capacity = 0;  // burst
  double tokens = 0;
  MeshClock::time_point last{};
};

TokenBucket full_bucket(double rate, double capacity, MeshClock::time_point now);
// Adds the tokens earned since the last refill, capped at the capacity (a sum that is not a
// number gives the capacity).
void refill(TokenBucket& bucket, MeshClock::time_point now);
// Refills and takes one token when one is there.
bool take_token(TokenBucket& bucket, MeshClock::time_point now);
// Refills; zero when the rate is not positive or a token is there, else the time until one is.
MeshClock::duration rate_limit_delay(TokenBucket& bucket, MeshClock::time_point now);

inline constexpr std::chrono::milliseconds MIN_TOKEN_WAIT{10};
inline constexpr std::chrono::seconds MAX_TOKEN_WAIT{3};

// One step of a send's wait for a token: send now, give this transport up, or sleep and ask again.
struct TokenStep {
  enum Kind { send, skip, sleep } kind = send;
  MeshClock::duration delay{0};
};
// `waited` is what this transport has already slept for this item. An urgent item (a block or a
// tip) waits until a token comes; any other is given up after MAX_TOKEN_WAIT.
TokenStep next_token_step(TokenBucket& bucket, bool urgent, MeshClock::duration waited, MeshClock::time_point now);

}  // namespace corvane
