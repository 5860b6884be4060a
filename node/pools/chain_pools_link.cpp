/*
 * Adapts the free functions of both pools to the ChainPools interface and registers one shared
 * adapter, which holds no state of its own. The calls carry the corvane:: prefix because the
 * member of the same name would otherwise be found first and call itself.
 */
#include "node/pools/chain_pools_link.hpp"

#include <memory>

#include "node/pools/confpool.hpp"
#include "node/chain/block_store.hpp"
#include "node/pools/txpool.hpp"

namespace corvane {

namespace {

class FilePools final : public ChainPools {
 public:
  void prune_confpool(const ChainState& state) override { (void)corvane::prune_confpool(state); }
  void recheck_confpool_after_fork(const ChainState& state, std::uint64_t fork_height) override {
    (void)corvane::prune_confpool(state, fork_height);
  }
  void prune_mempool(const ChainState& state) override { (void)corvane::prune_mempool(state); }
  void mark_mempool_confirmed(const std::vector<std::string>& tx_ids, std::uint32_t height) override {
    corvane::mark_mempool_confirmed(tx_ids, height);
  }
  std::size_t return_transparent_txs(const std::vector<Transaction>& txs) override {
    return corvane::return_transparent_txs(txs);
  }
  // True only for a newly stored entry: already_pooled counts as false, like a refusal.
  bool confpool_admit(const ConfTx& tx) override {
    return corvane::confpool_admit(tx).kind == ConfAdmission::Kind::accepted;
  }
};

}  // namespace

void install_chain_pools() { set_chain_pools(std::make_shared<FilePools>()); }

}  // namespace corvane
