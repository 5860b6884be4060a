// The wrong-password guard shared by every command that takes the wallet password: before the
// password step, the delay of the current count of consecutive wrong passwords (waited on the
// runtime's timer, never holding a lock); after it, the count raised by a wrong password, reset by
// a success and left alone by any other failure.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "app/app_state.hpp"

namespace nimbo {

inline constexpr std::string_view kWrongPassword = "Mot de passe incorrect.";
// Failures whose text starts with these bytes count as a wrong password.
inline constexpr std::string_view kWrongPasswordPrefix = "Mot de passe incorrect";

// Sleeps retry_delay(count) seconds when that is above 0; a poisoned count waits nothing.
boost::asio::awaitable<void> wait_password_delay(AppState& state);
// The count after a password step: +1 (saturating) for a wrong password, 0 for a success.
void count_password_outcome(AppState& state, const Result<void>& outcome);

}  // namespace nimbo
