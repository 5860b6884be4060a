// The wrong-password guard shared by every command that takes the wallet password: one password
// step at a time, in the order asked; before the step, the delay of the current count of
// consecutive wrong passwords (waited on the runtime's timer); after it, the count raised by a
// wrong password, reset by a success and left alone by any other failure. The count is kept beside
// the settings, so that a restart does not reset it.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/app_state.hpp"
#include "app/async_mutex.hpp"

namespace nimbo {

inline constexpr std::string_view kWrongPassword = "Mot de passe incorrect.";
// Failures whose text starts with these bytes count as a wrong password.
inline constexpr std::string_view kWrongPasswordPrefix = "Mot de passe incorrect";
// A count older than this after its last wrong password is not taken up again at start-up.
inline constexpr std::int64_t kPasswordCountKept = 24 * 3600;

// Waits for this call's turn, then sleeps retry_delay(count) seconds when that is above 0 (a
// poisoned count waits nothing). The turn is held until the guard goes: keep it until the outcome
// is counted.
boost::asio::awaitable<AsyncLockGuard> take_password_turn(AppState& state);
// The count after a password step: +1 (saturating) for a wrong password, 0 for a success; a
// changed count is saved.
void count_password_outcome(AppState& state, const Result<void>& outcome);

// "nw_password_count.json" beside the settings file.
std::filesystem::path password_count_path(const std::filesystem::path& settings_path);
// The count saved by an earlier run, when its last wrong password is under kPasswordCountKept old
// at `now` (Unix seconds); else 0.
std::uint32_t saved_password_count(const std::filesystem::path& settings_path, std::int64_t now);

}  // namespace nimbo
