/*
 * Offers a signed transfer to the local pool and spreads it only once the pool has taken it. New
 * transfers and fee replacements differ in the pool call alone; both then go through announce,
 * which logs, relays and publishes the same entry the pool was given. The default runtime is
 * shared state behind a mutex, used when the caller passes none.
 */
#include "node/wallet/broadcast.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include <mutex>
#include <set>

#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "node/p2p/node_context.hpp"
#include "node/p2p/peer_exchange.hpp"
#include "node/pools/txpool.hpp"
#include "node/wallet/activity_log.hpp"

namespace corvane {

namespace {
std::mutex g_runtime_mutex;
std::optional<boost::asio::any_io_executor> g_runtime;
}  // namespace

std::vector<std::string> peer_list_for_broadcast() {
  // The set sorts and removes duplicates, so a peer that is both seed and bootstrap peer is listed
  // once.
  std::set<std::string> all;
  for (auto& t : seed_targets()) all.insert(std::move(t));
  for (const auto& p : node_settings()->bootstrap_peers) all.insert(p);
  return {all.begin(), all.end()};
}


void set_broadcast_runtime(boost::asio::any_io_executor runtime) {
  std::lock_guard lock(g_runtime_mutex);
  g_runtime = std::move(runtime);
}

// Returns a copy, so the lock is not held while a relay is started; empty until a runtime has been
// set.
std::optional<boost::asio::any_io_executor> broadcast_runtime() {
  std::lock_guard lock(g_runtime_mutex);
  return g_runtime;
}

bool broadcast_transaction(Transaction tx) { return broadcast_transaction(std::move(tx), broadcast_runtime()); }

bool broadcast_transaction(Transaction tx, std::optional<boost::asio::any_io_executor> runtime) {
  return broadcast_transfer(std::move(tx), std::move(runtime)).has_value();
}

namespace {

// What follows an admission: the activity log, the relay to the broadcast targets and the mesh.
void announce(const MempoolTx& entry, const std::optional<boost::asio::any_io_executor>& runtime) {
  log_activity("TX", fmt::format("Broadcast TX {} - {} ZPHR fee - {} -> {}", first_bytes(entry.tx_id, 16), entry.fee,
                                 first_bytes(entry.sender, 16), first_bytes(entry.receiver, 16)));

  std::vector<std::string> targets = peer_list_for_broadcast();
  // Either one missing skips only this relay; the mesh below still gets the entry. The coroutine
  // is detached, so its outcome does not reach the caller.
  if (!targets.empty() && runtime) {
    NodeMessage message{NodeMessage::NewTx{entry}};
    boost::asio::co_spawn(*runtime, relay_tx(std::move(message), std::move(targets), entry.tx_id),
                          boost::asio::detached);
  }
  // The hook may be unset, hence the test before the call.
  if (const auto& publish = peer_tasks().mesh_publish_tx) publish(entry, "local");
}

}  // namespace

Result<void> broadcast_transfer(Transaction tx, std::optional<boost::asio::any_io_executor> runtime) {
  const MempoolTx entry = transaction_to_mempool_tx(tx);
  // Returning here passes on the pool's reason and keeps a refused transfer from being logged or
  // sent.
  if (auto admitted = submit_transfer(entry); !admitted) return admitted;
  announce(entry, runtime);
  return {};
}

Result<void> broadcast_fee_replacement(const std::string& replaced_id, Transaction tx,
                                       std::optional<boost::asio::any_io_executor> runtime) {
  const MempoolTx entry = transaction_to_mempool_tx(tx);
  if (auto replaced = replace_signed_transfer(replaced_id, entry); !replaced) return replaced;
  announce(entry, runtime);
  return {};
}

}  // namespace corvane
