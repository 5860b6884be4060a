// Menu entry R: the wallet's side of the confidential model. Its stealth address, a scan of the
// chain for its stealth outputs, a confidential transfer to a stealth address, the migration of
// the public account's balance into a stealth output, its view secret, and an audit of what
// somebody else's view secret received.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <optional>
#include <utility>  // before the coroutine headers under g++ 12

#include "node/chain/consensus.hpp"
#include "node/keys/keys.hpp"
#include "node/services/service_file.hpp"

namespace corvane {

// Transfers and migrations are offered from CONF_ACTIVATION_HEIGHT (the chain's rule) on.
inline constexpr std::uint64_t CONF_DEFAULT_FEE = 1;
inline constexpr std::uint64_t MIGRATION_FEE = 1;

// `runtime` carries the peer relay of a broadcast; without one only the pool and the mesh get it.
void run_confidential_entry(MenuConsole& io, const Wallet& wallet,
                            std::optional<boost::asio::any_io_executor> runtime);

}  // namespace corvane
