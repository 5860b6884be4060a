// The two explorer answers a node gives its peers: a summary of its chain, and where one
// transaction is (in a block, or pending in a pool). The search is shared with the console explorer.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "node/chain/chain_state.hpp"
#include "node/chain/consensus.hpp"
#include "node/records/messages.hpp"
#include "node/records/conf_tx.hpp"
#include "node/records/transaction.hpp"

namespace corvane {

// The summary from a loaded chain state, the chain's last block (none for an empty chain) and the
// two pool counts.
ChainSummary summarize_chain(const ChainState& state, const MinedBlock* last_block, std::uint64_t mempool_count,
                             std::uint64_t conf_pool_count);

// Newest block first, transparent before confidential inside a block; then the pending lists.
std::optional<TxLookup> find_tx(const std::vector<MinedBlock>& blocks, const std::string& tx_id,
                                const std::vector<Transaction>& pending, const std::vector<ConfTx>& pending_conf);

}  // namespace corvane
