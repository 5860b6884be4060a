// The interactive program's wallet login: create a new wallet, load a wallet file, or restore one
// from its 12-word recovery phrase, in one French dialog on the console. A refusal ends the login
// (and the program); there is no second attempt.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "node/common/secret.hpp"
#include "node/common/settings.hpp"
#include "node/keys/keys.hpp"
#include "node/program/console.hpp"

namespace corvane {

// A password is at least this many bytes of UTF-8.
inline constexpr std::size_t MIN_PASSWORD_BYTES = 8;

struct LoginResult {
  std::string address;
  std::string wallet_path;
  Secret password;
  Wallet wallet;
};

// Refusal line for two typed passwords, checked in this order (mismatch first); nothing when both pass.
std::optional<std::string_view> password_refusal(const Secret& first, const Secret& second);

// Key derivations and file sealing run on the blocking pool; answers are read from `input`.
boost::asio::awaitable<std::optional<LoginResult>> run_wallet_login(LineInput& input, const Console& console,
                                                                   const NodeSettings& settings);

}  // namespace corvane
