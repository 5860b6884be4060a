/*
 * Offers a confidential transaction to the node's own pool first and lets it travel further only
 * if that admission is new. A new one is logged, published to the mesh, then handed with the peer
 * list to a relay coroutine. The caller does not wait for that relay, so the result speaks for the
 * pool alone.
 */
#include "node/wallet/conf_broadcast.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "node/chain/conf_block.hpp"
#include "node/common/unicode_text.hpp"
#include "node/p2p/node_context.hpp"
#include "node/p2p/peer_exchange.hpp"
#include "node/pools/confpool.hpp"
#include "node/privacy/txid.hpp"
#include "node/wallet/activity_log.hpp"
#include "node/wallet/broadcast.hpp"

namespace corvane {

std::optional<std::string> broadcast_conf_transaction(const ConfTx& tx,
                                                      std::optional<boost::asio::any_io_executor> runtime) {
  ConfAdmission admission = confpool_admit(tx);
  if (admission.kind == ConfAdmission::Kind::refused) return admission.message;
  // Returning before the log and the publish keeps a transaction submitted twice from being
  // announced twice.
  if (admission.kind == ConfAdmission::Kind::already_pooled) return std::nullopt;

  const std::string id = conf_txid(tx);
  const bool migration = std::holds_alternative<MigrationTx>(tx.body);
  log_activity("TX", fmt::format("Broadcast conf TX {} ({}) - {} ZPHR fee", first_bytes(id, 16),
                                 migration ? "migration" : "transfert", conf_tx_fee(tx)));

  // An unset publisher only skips the mesh; the peer relay below still runs.
  if (const auto& publish = peer_tasks().mesh_publish_conf_tx) publish(tx, "local");

  std::vector<std::string> targets = peer_list_for_broadcast();
  if (!runtime) runtime = broadcast_runtime();
  if (!targets.empty() && runtime) {
    NodeMessage message{NodeMessage::NewConfTx{tx}};
    boost::asio::co_spawn(*runtime, relay_conf_tx(std::move(message), std::move(targets), id),
                          boost::asio::detached);
  }
  return std::nullopt;
}

}  // namespace corvane
