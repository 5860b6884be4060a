/*
 * Gathers read-only views of both pools, giving each transparent entry block index 0 because no
 * block carries it yet.
 */
#include "node/pools/pending_txs.hpp"

#include "node/pools/confpool.hpp"
#include "node/pools/txpool.hpp"

namespace corvane {

std::vector<Transaction> pending_transparent_txs() {
  std::vector<Transaction> out;
  for (const auto& e : top_mempool_txs(load_mempool())) out.push_back(mempool_tx_to_transaction(e, 0));
  return out;
}

std::vector<ConfTx> pending_conf_txs() {
  std::vector<ConfTx> out;
  for (auto& e : confpool_load()) out.push_back(std::move(e.tx));
  return out;
}

// Braces evaluate left to right, so the transparent pool is read before the confidential one.
PendingTxs read_pending_offline() { return PendingTxs{pending_transparent_txs(), pending_conf_txs()}; }

}  // namespace corvane
