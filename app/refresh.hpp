// The refresh loop that keeps the page informed without being asked: one tick (auto-lock, update
// notice, node probe and sync step at once, stored results, events), then a pause of 3 s, or 0.3 s
// while the chain copy is catching up with a node far ahead.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string_view>

#include "app/app_state.hpp"
#include "app/records.hpp"

namespace nimbo {

inline constexpr std::chrono::milliseconds kTickPause{3000};
inline constexpr std::chrono::milliseconds kCatchUpPause{300};
inline constexpr std::uint32_t kPoisonedAutolockMinutes = 10;
inline constexpr std::string_view kLockedByIdle = "inactivite";

// One tick; never fails.
boost::asio::awaitable<void> refresh_tick(AppState& state);
// Ticks for the life of the process.
boost::asio::awaitable<void> refresh_loop(std::shared_ptr<AppState> state);
// One tick as a detached task nobody waits for.
void spawn_refresh_tick(std::shared_ptr<AppState> state);
// The stored sync report and node status (the defaults where a lock is poisoned).
StatusView status_snapshot(AppState& state);

// Empties the open-wallet slot, dropping the wallet (which wipes its secrets); true when one was open.
boost::asio::awaitable<bool> close_open_wallet(AppState& state);

}  // namespace nimbo
