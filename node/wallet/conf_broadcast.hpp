// Hands a finished confidential transaction (transfer or migration) to the node's own
// confidential pool and, once the pool admitted it, to the mesh and then to the peers.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <optional>
#include <string>
#include <utility>  // before the coroutine headers under g++ 12
#include <vector>

#include "node/records/conf_tx.hpp"

namespace corvane {

// Nothing when the pool admitted the transaction (logged, published on the mesh with origin
// "local", relayed to the broadcast targets in a background task on `runtime`, else on the
// broadcast runtime) or already held it (nothing more is done); the pool's refusal text otherwise.
// Without any runtime the relay is skipped. The transaction is only read.
std::optional<std::string> broadcast_conf_transaction(const ConfTx& tx,
                                                      std::optional<boost::asio::any_io_executor> runtime);

}  // namespace corvane
