/*
 * Supplies the pool half of a NodeChain from the node's own pools and joins it to a StoreChain,
 * which gets the block store. FilePools has no fields: its calls go to the pool functions, so
 * nothing is cached between them.
 */
#include "node/p2p/node_chain.hpp"

#include "node/pools/confpool.hpp"
#include "node/common/pool_clock.hpp"
#include "node/p2p/store_chain.hpp"
#include "node/pools/txpool.hpp"

namespace corvane {
namespace {

// The node's own pool files.
class FilePools final : public PeerPools {
 public:
  Result<void> verify_mempool_tx_signature(const MempoolTx& tx) override {
    // Qualified because the member of the same name would otherwise be found first and refuse to
    // compile or call itself.
    return corvane::verify_mempool_tx_signature(tx);
  }
  MempoolSubmit submit_to_mempool(const MempoolTx& tx) override {
    if (corvane::submit_to_mempool(tx)) return MempoolSubmit::stored;
    // Reached when nothing was stored: an entry with the same id means already known, none means
    // refused.
    for (const auto& e : load_mempool())
      if (e.tx_id == tx.tx_id) return MempoolSubmit::already_known;
    return MempoolSubmit::refused;
  }
  std::vector<MempoolTx> mempool_with_lock(std::uint64_t limit) override { return mempool_snapshot(limit); }
  std::uint64_t count_recent_pool_entries() override {
    // One reading of the clock serves the whole count.
    const auto now = pool_now_seconds();
    std::uint64_t n = 0;
    for (const auto& e : load_mempool())
      if (mempool_entry_live(e, now)) ++n;
    return n;
  }
  ConfAdmit confpool_admit(const ConfTx& tx) override {
    // The pool's own result kinds are mapped to those of the peer interface, and only a refusal
    // keeps its message.
    auto a = corvane::confpool_admit(tx);
    switch (a.kind) {
      case ConfAdmission::Kind::accepted: return {ConfAdmit::admitted, {}};
      case ConfAdmission::Kind::already_pooled: return {ConfAdmit::already_pooled, {}};
      case ConfAdmission::Kind::refused: break;
    }
    return {ConfAdmit::refused, a.message};
  }
  std::vector<ConfTx> confpool_txs() override {
    std::vector<ConfTx> out;
    for (auto& e : confpool_load()) out.push_back(std::move(e.tx));
    return out;
  }
  std::vector<Transaction> pending_transparent() override {
    std::vector<Transaction> out;
    // Works on the selection made by top_mempool_txs, not on every loaded entry.
    for (const auto& e : top_mempool_txs(load_mempool())) out.push_back(mempool_tx_to_transaction(e, 0));
    return out;
  }
};

}  // namespace

std::shared_ptr<NodeChain> make_node_chain(BlockStore store) {
  return std::make_shared<StoreChain>(std::move(store), std::make_shared<FilePools>());
}

}  // namespace corvane
