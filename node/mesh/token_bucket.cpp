#include "node/mesh/token_bucket.hpp"

#include <algorithm>
#include <cmath>

namespace corvane {

TokenBucket full_bucket(double rate, double capacity, MeshClock::time_point now) {
  return TokenBucket{rate, capacity, capacity, now};
}

void refill(TokenBucket& b, MeshClock::time_point now) {
  double elapsed = now > b.last ? std::chrono::duration<double>(now - b.last).count() : 0.0;
  double sum = b.tokens + elapsed * b.rate;
  b.tokens = std::isnan(sum) ? b.capacity : std::min(b.capacity, sum);
  b.last = now;
}

bool take_token(TokenBucket& b, MeshClock::time_point now) {
  refill(b, now);
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

MeshClock::duration rate_limit_delay(TokenBucket& b, MeshClock::time_point now) {
  refill(b, now);
  if (b.rate <= 0 || b.tokens >= 1.0) return MeshClock::duration{0};
  return std::chrono::duration_cast<MeshClock::duration>(std::chrono::duration<double>((1.0 - b.tokens) / b.rate));
}

TokenStep next_token_step(TokenBucket& b, bool urgent, MeshClock::duration waited, MeshClock::time_point now) {
  if (take_token(b, now)) return {TokenStep::send, MeshClock::duration{0}};
  MeshClock::duration delay = std::max<MeshClock::duration>(rate_limit_delay(b, now), MIN_TOKEN_WAIT);
  // A dropped block or tip leaves receivers behind for good: those wait as long as it takes (a
  // bucket that never refills gives them up like the others).
  if ((!urgent || !(b.rate > 0)) && waited > MAX_TOKEN_WAIT) return {TokenStep::skip, delay};
  return {TokenStep::sleep, delay};
}

}  // namespace corvane
