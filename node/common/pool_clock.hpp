// The clock the pools and the miner read: Unix seconds and milliseconds, with a fixed time that
// tests install to reach the exact lifetime boundaries.
#pragma once
#include <cstdint>
#include <optional>

namespace corvane {

std::int64_t pool_now_seconds();
// Milliseconds since the Unix epoch; a fixed time gives its seconds times 1,000.
std::int64_t pool_now_millis();

// Fixes the clock for the lifetime of the object (tests); not for concurrent use.
class ScopedPoolClock {
 public:
  explicit ScopedPoolClock(std::int64_t unix_seconds);
  ~ScopedPoolClock();
  ScopedPoolClock(const ScopedPoolClock&) = delete;
  ScopedPoolClock& operator=(const ScopedPoolClock&) = delete;
  void set(std::int64_t unix_seconds);

 private:
  std::optional<std::int64_t> previous_;
};

}  // namespace corvane
