/*
 * Slows down repeated wrong passwords by a count held in AppState and mirrored in a small JSON
 * file. A command awaits take_password_turn, checks the password, then calls
 * count_password_outcome while still holding the returned guard; releasing it earlier would let
 * the next call read a count that is not yet updated. saved_password_count reads back what an
 * earlier run wrote.
 */
#include "app/password_guard.hpp"

#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "engine/env.hpp"
#include "node/json/record.hpp"

namespace nimbo {

namespace {

struct SavedCount {
  std::uint32_t failed = 0;
  std::int64_t last_failure = 0;  // Unix seconds
};

constexpr auto json_record(corvane::json::Tag<SavedCount>) {
  using corvane::json::field;
  return corvane::json::record("SavedCount", field("failed", &SavedCount::failed),
                               field("last_failure", &SavedCount::last_failure));
}

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

void save_count(const AppState& state, std::uint32_t failed) {
  // Best effort: the count in memory still holds for this run.
  (void)write_private_file(password_count_path(state.settings_path),
                           corvane::json::to_compact(SavedCount{failed, unix_now()}));
}

}  // namespace

std::filesystem::path password_count_path(const std::filesystem::path& settings_path) {
  return settings_path.parent_path() / "nw_password_count.json";
}

std::uint32_t saved_password_count(const std::filesystem::path& settings_path, std::int64_t now) {
  std::ifstream in(password_count_path(settings_path), std::ios::binary);
  if (!in.is_open()) return 0;
  std::ostringstream text;
  text << in.rdbuf();
  auto saved = corvane::json::from_json<SavedCount>(text.str());
  // A missing or unreadable file, or a time ahead of now, as after the clock is set back, counts
  // as 0. An age of 86399 s keeps the count; 86400 s drops it.
  if (!saved || saved->last_failure > now || now - saved->last_failure >= kPasswordCountKept) return 0;
  return saved->failed;
}

boost::asio::awaitable<AsyncLockGuard> take_password_turn(AppState& state) {
  AsyncLockGuard turn = co_await lock_async(state.password_turn);
  // The count as the calls before this one left it.
  auto count = state.failed_attempts.get();
  const std::uint64_t seconds = count ? retry_delay(*count) : 0;
  if (seconds > 0) co_await state.sleep(std::chrono::seconds(seconds));
  co_return turn;
}

void count_password_outcome(AppState& state, const Result<void>& outcome) {
  auto count = state.failed_attempts.lock();
  if (!count) return;
  const std::uint32_t before = **count;
  if (outcome) {
    **count = 0;
  } else if (outcome.error().starts_with(kWrongPasswordPrefix)) {
    // Stops at the maximum, since wrapping to 0 would remove the delay.
    if (**count < std::numeric_limits<std::uint32_t>::max()) ++**count;
  }
  // Saved while the count is still locked, so file writes follow the order of the changes. A
  // success at 0 writes nothing.
  if (**count != before) save_count(state, **count);
}

}  // namespace nimbo
