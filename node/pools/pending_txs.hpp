// The pending transactions of both pools as blocks would show them: the top transparent entries
// (at most 100, as block transactions) and the confidential pool's transactions in pool order.
// The console explorer reads them offline and a node answers transaction lookups with them.
#pragma once
#include <vector>

#include "node/records/conf_tx.hpp"
#include "node/records/transaction.hpp"

namespace corvane {

struct PendingTxs {
  std::vector<Transaction> transparent;
  std::vector<ConfTx> confidential;
};

// Each pool under its own lock, one after the other; missing or unreadable files give empty lists.
PendingTxs read_pending_offline();
std::vector<Transaction> pending_transparent_txs();
std::vector<ConfTx> pending_conf_txs();

}  // namespace corvane
