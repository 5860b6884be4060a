#include "app/password_guard.hpp"

#include <limits>

namespace nimbo {

boost::asio::awaitable<void> wait_password_delay(AppState& state) {
  auto count = state.failed_attempts.get();
  const std::uint64_t seconds = count ? retry_delay(*count) : 0;
  if (seconds > 0) co_await state.sleep(std::chrono::seconds(seconds));
}

void count_password_outcome(AppState& state, const Result<void>& outcome) {
  auto count = state.failed_attempts.lock();
  if (!count) return;
  if (outcome) {
    **count = 0;
  } else if (outcome.error().starts_with(kWrongPasswordPrefix)) {
    if (**count < std::numeric_limits<std::uint32_t>::max()) ++**count;
  }
}

}  // namespace nimbo
