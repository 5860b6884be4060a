/*
 * Copies a loaded chain state into a flat summary, and finds one transaction by scanning the
 * blocks and then the pending lists it is given; neither function changes its arguments.
 */
#include "node/chain/chain_summary.hpp"

#include "node/privacy/txid.hpp"

namespace corvane {

ChainSummary summarize_chain(const ChainState& state, const MinedBlock* last_block, std::uint64_t mempool_count,
                             std::uint64_t conf_pool_count) {
  ChainSummary s;
  s.height = state.block_height;
  // Without a last block, the hash comes from the state and the time below is reported as 0.
  s.last_hash = last_block ? last_block->hash : state.last_block_hash;
  s.last_block_time_ms = last_block ? last_block->timestamp : 0;
  s.minted_supply = state.minted_supply;
  s.max_supply = MAX_SUPPLY;
  s.difficulty = state.difficulty;
  s.current_reward = max_block_reward(state.block_height, state.minted_supply);
  s.total_tx = state.total_tx_count;
  s.total_fees = state.total_fees;
  s.stealth_outputs = state.outputs.size();
  s.key_images = state.spent_key_images.size();
  s.mempool = mempool_count;
  s.conf_pool = conf_pool_count;
  s.privacy_activation_height = CONF_ACTIVATION_HEIGHT;
  return s;
}

std::optional<TxLookup> find_tx(const std::vector<MinedBlock>& blocks, const std::string& tx_id,
                                const std::vector<Transaction>& pending, const std::vector<ConfTx>& pending_conf) {
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
    for (const auto& tx : b->transactions) {
      if (tx.tx_id == tx_id) return TxLookup{b->index, b->hash, tx, std::nullopt, false};
    }
    for (const auto& ctx : b->conf_txs) {
      // A transparent transaction carries its id in a field; a confidential one has its id
      // computed here, for each candidate until one matches.
      if (conf_txid(ctx) == tx_id) return TxLookup{b->index, b->hash, std::nullopt, ctx, false};
    }
  }
  for (const auto& tx : pending) {
    // A pending match has no block index or hash, and the final flag is what marks it as pending.
    if (tx.tx_id == tx_id) return TxLookup{std::nullopt, std::nullopt, tx, std::nullopt, true};
  }
  for (const auto& ctx : pending_conf) {
    if (conf_txid(ctx) == tx_id) return TxLookup{std::nullopt, std::nullopt, std::nullopt, ctx, true};
  }
  return std::nullopt;
}

}  // namespace corvane
