// The faucet's claim: 25 coins of the faucet's own account to an address, at most once a day per
// address and per client, as a signed transparent transfer handed to the pool.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "node/keys/keys.hpp"
#include "node/records/transaction.hpp"
#include "node/web/faucet_rules.hpp"

namespace corvane {

// What the claim uses of the rest of the node.
struct FaucetServices {
  // The faucet's keys and account; nothing when no seed is configured.
  std::function<std::optional<FaucetKeys>()> keys;
  // Hands the signed transfer to the transparent pool (and on to the network); true when the pool
  // admitted it. Blocking: runs on the blocking pool.
  std::function<bool(const Transaction&)> broadcast;
};
// The node's own: the keys of the settings' seed, and admission to the local pool followed by a
// relay of the admitted entry to the broadcast targets on `relays`.
FaucetServices node_faucet_services(boost::asio::any_io_executor relays);

// One claim for a request that parsed. Throws FaucetClaimsPoisoned when the registry's lock is.
boost::asio::awaitable<FaucetReply> api_faucet(FaucetClaims& claims, const FaucetServices& services,
                                               FaucetRequest request, std::string client_key);

}  // namespace corvane
