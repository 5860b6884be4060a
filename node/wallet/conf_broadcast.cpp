#include "node/wallet/conf_broadcast.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>

#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "node/p2p/node_context.hpp"
#include "node/p2p/peer_exchange.hpp"
#include "node/pools/confpool.hpp"
#include "node/privacy/txid.hpp"

namespace corvane {

namespace {

std::vector<std::string> broadcast_targets() {
  std::set<std::string> sorted;
  for (std::string& t : seed_targets()) sorted.insert(std::move(t));
  for (const std::string& p : node_settings()->bootstrap_peers) sorted.insert(p);
  return {sorted.begin(), sorted.end()};
}

}  // namespace

void log_conf_tx_line(const std::string& message) {
  auto settings = activity_log_settings();
  if (!settings) return;
  std::string line =
      fmt::format("[{:%Y-%m-%d %H:%M:%S} UTC] [TX] {}\n",
                  std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), message);
  if (settings->echo_all) std::cout << line << std::flush;
  if (std::FILE* f = std::fopen(settings->file_name.c_str(), "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

std::optional<std::string> broadcast_conf_transaction(const ConfTx& tx,
                                                      std::optional<boost::asio::any_io_executor> runtime) {
  ConfAdmission admission = confpool_admit(tx);
  if (admission.kind == ConfAdmission::Kind::refused) return admission.message;
  if (admission.kind == ConfAdmission::Kind::already_pooled) return std::nullopt;

  const std::string id = conf_txid(tx);
  const bool migration = std::holds_alternative<MigrationTx>(tx.body);
  const std::uint64_t fee = std::visit([](const auto& body) { return body.fee; }, tx.body);
  log_conf_tx_line(fmt::format("Broadcast conf TX {} ({}) - {} ZPHR fee", first_bytes(id, 16),
                               migration ? "migration" : "transfert", fee));

  if (const auto& publish = peer_tasks().mesh_publish_conf_tx) publish(tx, "local");

  std::vector<std::string> targets = broadcast_targets();
  if (!targets.empty() && runtime) {
    NodeMessage message{NodeMessage::NewConfTx{tx}};
    boost::asio::co_spawn(*runtime, relay_conf_tx(std::move(message), std::move(targets), id),
                          boost::asio::detached);
  }
  return std::nullopt;
}

}  // namespace corvane
