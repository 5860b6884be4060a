// Handing a signed transparent transfer to the network: the node's own pool first and, once that
// pool took it, the activity log, the peers (broadcast targets) and the mesh. The terminal wallet's
// sends and the web faucet use it; it does blocking file work, so it never runs on an I/O thread.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/any_io_executor.hpp>
#include <optional>
#include <string>
#include <vector>

#include "node/records/transaction.hpp"
#include "platform/result.hpp"

namespace corvane {

// The sorted union (no duplicates) of the seed targets and the bootstrap peers.
std::vector<std::string> peer_list_for_broadcast();


// The runtime relays start on when a caller names none (the program sets it at start-up).
void set_broadcast_runtime(boost::asio::any_io_executor runtime);
std::optional<boost::asio::any_io_executor> broadcast_runtime();

// True when the local transparent pool accepted the transaction. Then the broadcast line is logged,
// the relay to the broadcast targets starts on `runtime` (skipped without one; not awaited) and the
// entry is published on the mesh with origin "local". A refusal logs, relays and publishes nothing.
bool broadcast_transaction(Transaction tx);
bool broadcast_transaction(Transaction tx, std::optional<boost::asio::any_io_executor> runtime);
// The same with the pool's reason when it refuses the transfer.
Result<void> broadcast_transfer(Transaction tx, std::optional<boost::asio::any_io_executor> runtime);
// A transfer signed again with a higher fee takes the place of the pending entry `replaced_id` in the
// local pool (replace_signed_transfer), then goes out as a new transfer does. Peers that hold the
// old one keep it; the chain takes one of the two.
Result<void> broadcast_fee_replacement(const std::string& replaced_id, Transaction tx,
                                       std::optional<boost::asio::any_io_executor> runtime);

}  // namespace corvane
