// The peer side's view of the node's own chain: the shared block list and its state cache, with
// the two transaction pools beside them behind PeerPools; make_node_chain gives the node's own,
// over its pool files.
#pragma once
#include <memory>

#include "node/p2p/node_context.hpp"
#include "node/chain/block_store.hpp"

namespace corvane {

// The pool operations that peers' messages reach.
class PeerPools {
 public:
  virtual ~PeerPools() = default;
  virtual Result<void> verify_mempool_tx_signature(const MempoolTx& tx) = 0;
  virtual MempoolSubmit submit_to_mempool(const MempoolTx& tx) = 0;
  virtual std::vector<MempoolTx> mempool_with_lock(std::uint64_t limit) = 0;
  virtual std::uint64_t count_recent_pool_entries() = 0;
  virtual ConfAdmit confpool_admit(const ConfTx& tx) = 0;
  virtual std::vector<ConfTx> confpool_txs() = 0;
  // At most 100 pending transparent transactions, as blocks would hold them.
  virtual std::vector<Transaction> pending_transparent() = 0;
};

class StoreChain : public NodeChain {
 public:
  StoreChain(BlockStore store, std::shared_ptr<PeerPools> pools);
  std::uint32_t tip_index() override;
  std::pair<std::uint32_t, std::string> tip() override;
  bool has_block(const std::string& hash) override;
  std::vector<MinedBlock> blocks_since(std::uint32_t from, std::uint64_t limit) override;
  std::vector<MinedBlock> blocks_since_within(std::uint32_t from, std::uint64_t limit, std::size_t max_bytes) override;
  json::u128 cumulative_work() override;
  std::size_t import_segment(std::vector<MinedBlock> blocks) override;
  Result<void> verify_mempool_tx_signature(const MempoolTx& tx) override;
  MempoolSubmit submit_to_mempool(const MempoolTx& tx) override;
  std::vector<MempoolTx> mempool_with_lock(std::uint64_t limit) override;
  std::uint64_t count_recent_pool_entries() override;
  ConfAdmit confpool_admit(const ConfTx& tx) override;
  std::uint64_t confpool_count() override;
  ChainSummary build_chain_summary(std::uint64_t mempool_count) override;
  std::optional<TxLookup> answer_tx_lookup(const std::string& tx_id) override;

 private:
  BlockStore store_;
  std::shared_ptr<PeerPools> pools_;
};

// The node's chain over its own pool files.
std::shared_ptr<NodeChain> make_node_chain(BlockStore store);

// Blocks a segment outcome integrated into the chain.
std::size_t blocks_integrated(const SegmentOutcome& outcome);

}  // namespace corvane
