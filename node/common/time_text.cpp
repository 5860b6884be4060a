/*
 * Turns Unix seconds into a UTC text through gmtime_r and strftime, and reads the system clock as
 * whole seconds since the epoch, the same unit.
 */
#include "node/common/time_text.hpp"

#include <chrono>
#include <ctime>

namespace corvane {

std::string utc_time_text(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return std::string(buf, n);
}

std::int64_t unix_seconds_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace corvane
