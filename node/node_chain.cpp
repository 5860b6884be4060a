#include "node/node_chain.hpp"

#include <algorithm>

#include "node/chain_summary.hpp"

namespace corvane {
namespace {

class StoreChain final : public NodeChain {
 public:
  explicit StoreChain(BlockStore store) : store_(std::move(store)) {}

  std::uint32_t tip_index() override { return chain_tip_index(*store_.chain); }
  std::pair<std::uint32_t, std::string> tip() override { return chain_tip(*store_.chain); }
  bool has_block(const std::string& hash) override { return chain_has_block(*store_.chain, hash); }
  std::vector<MinedBlock> blocks_since(std::uint32_t from, std::uint64_t limit) override {
    limit = std::clamp<std::uint64_t>(limit, 1, 512);
    return chain_blocks_since(*store_.chain, from, static_cast<std::size_t>(limit));
  }
  json::u128 cumulative_work() override { return chain_cumulative_work(*store_.chain); }
  std::size_t import_segment(std::vector<MinedBlock> blocks) override {
    auto outcome = corvane::import_segment(*store_.chain, *store_.cache, std::move(blocks));
    if (auto* e = std::get_if<segment::Extended>(&outcome)) return e->added;
    if (auto* r = std::get_if<segment::Reorganised>(&outcome)) return r->added;
    return 0;
  }

  // The pools join here once they exist in this program; until then nothing is admitted, and a
  // sender is never blamed for that.
  Result<void> verify_mempool_tx_signature(const MempoolTx&) override { return {}; }
  MempoolSubmit submit_to_mempool(const MempoolTx&) override { return MempoolSubmit::refused; }
  std::vector<MempoolTx> mempool_with_lock(std::uint64_t) override { return {}; }
  std::uint64_t count_recent_pool_entries() override { return 0; }
  ConfAdmit confpool_admit(const ConfTx&) override { return {ConfAdmit::refused, "pool plein"}; }
  std::uint64_t confpool_count() override { return 0; }

  ChainSummary build_chain_summary(std::uint64_t mempool_count) override {
    ChainState state = load_chain_state();
    std::optional<MinedBlock> last;
    {
      auto guard = store_.chain->lock();
      if (!guard.blocks().empty()) last = guard.blocks().back();
    }
    return summarize_chain(state, last ? &*last : nullptr, mempool_count, confpool_count());
  }
  std::optional<TxLookup> answer_tx_lookup(const std::string& tx_id) override {
    std::vector<MinedBlock> blocks;
    {
      auto guard = store_.chain->lock();
      blocks = guard.blocks();
    }
    return find_tx(blocks, tx_id, {}, {});
  }

 private:
  BlockStore store_;
};

}  // namespace

std::shared_ptr<NodeChain> make_node_chain(BlockStore store) { return std::make_shared<StoreChain>(std::move(store)); }

}  // namespace corvane
