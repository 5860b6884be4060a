/*
 * Builds the shared application state and carries its events and small helpers. The constructor
 * fills in a default clock and timer where none is given, then seeds the activity time and the
 * failed-password count. Events go to a replaceable sink through a pointer copied under its own
 * mutex, so settings and event traffic never share a lock.
 */
#include "app/app_state.hpp"

#include <ctime>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/password_guard.hpp"
#include "node/common/secret.hpp"

namespace nimbo {

namespace asio = boost::asio;

namespace {
asio::awaitable<void> timer_sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}
}  // namespace

// `settings` takes a copy of `settings_`, so `settings_.data_dir` is still intact when
// `active_data_dir` reads it; moving there would break that.
AppState::AppState(std::filesystem::path settings_path_, corvane::BlockStore chain_, Settings settings_,
                   asio::any_io_executor executor_, std::shared_ptr<EventSink> events, Clock clock, Sleeper sleeper)
    : settings_path(std::move(settings_path_)),
      chain(std::move(chain_)),
      settings(settings_),
      active_data_dir(settings_.data_dir),
      open_wallet(std::make_shared<WalletSlot>()),
      executor(std::move(executor_)),
      now(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      sleep(sleeper ? std::move(sleeper) : Sleeper(timer_sleep)),
      events_(std::move(events)) {
  last_activity.set(now());
  // Wall-clock seconds, not `now`: steady-clock readings mean nothing across restarts.
  failed_attempts.set(saved_password_count(settings_path, static_cast<std::int64_t>(std::time(nullptr))));
}

void AppState::emit(std::string_view name, std::string_view payload_json) {
  // The copy keeps a sink alive if it is replaced mid-call, and emitting outside the mutex lets a
  // sink call back into this state.
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard l(events_mutex_);
    sink = events_;
  }
  if (!sink) return;
  try {
    sink->emit(name, payload_json);
  } catch (...) {
    // The page missing one event is not the emitter's failure.
  }
}

void AppState::set_events(std::shared_ptr<EventSink> sink) {
  std::lock_guard l(events_mutex_);
  events_ = std::move(sink);
}

void note_activity(AppState& state) { state.last_activity.set(state.now()); }

std::string current_node_addr(AppState& state) {
  auto s = state.settings.lock();
  if (!s) return std::string(kDefaultNode);
  return (*s)->node;
}

void wipe_text(std::string& text) {
  // Capacity rather than size, so leftovers of a longer earlier value go too.
  corvane::wipe_bytes(text.data(), text.capacity());
  text.clear();
}

}  // namespace nimbo
