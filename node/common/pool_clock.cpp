/*
 * Gives the time in seconds or milliseconds, from the system clock or from a fixed value held in
 * two process-wide atomics, which both read functions check first. ScopedPoolClock installs that
 * value and puts the earlier state back when destroyed, so nested objects must end in reverse
 * order of creation.
 */
#include "node/common/pool_clock.hpp"

#include <atomic>
#include <chrono>

namespace corvane {

namespace {
std::atomic<bool> g_fixed{false};
std::atomic<std::int64_t> g_fixed_seconds{0};
}  // namespace

std::int64_t pool_now_seconds() {
  if (g_fixed.load(std::memory_order_relaxed)) return g_fixed_seconds.load(std::memory_order_relaxed);
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t pool_now_millis() {
  if (g_fixed.load(std::memory_order_relaxed)) return g_fixed_seconds.load(std::memory_order_relaxed) * 1000;
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

ScopedPoolClock::ScopedPoolClock(std::int64_t unix_seconds) {
  // Read before set() overwrites it; an empty previous_ tells the destructor to go back to the
  // system clock.
  if (g_fixed.load()) previous_ = g_fixed_seconds.load();
  set(unix_seconds);
}

ScopedPoolClock::~ScopedPoolClock() {
  if (previous_) {
    g_fixed_seconds.store(*previous_);
  } else {
    g_fixed.store(false);
  }
}

void ScopedPoolClock::set(std::int64_t unix_seconds) {
  g_fixed_seconds.store(unix_seconds);
  g_fixed.store(true);
}

}  // namespace corvane
