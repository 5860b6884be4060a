/*
 * Implements NodeChain over a BlockStore and the pool functions. Chain questions go to the store's
 * chain, imports also use its cache, and transaction questions load the pools afresh on each call.
 * Where blocks are read directly, they are copied under the chain's lock and worked on after it is
 * released.
 */
#include "node/node_chain.hpp"

#include <algorithm>

#include "node/chain_summary.hpp"
#include "node/confpool.hpp"
#include "node/pool_clock.hpp"
#include "node/txpool.hpp"

namespace corvane {
namespace {

class StoreChain final : public NodeChain {
 public:
  explicit StoreChain(BlockStore store) : store_(std::move(store)) {}

  std::uint32_t tip_index() override { return chain_tip_index(*store_.chain); }
  std::pair<std::uint32_t, std::string> tip() override { return chain_tip(*store_.chain); }
  bool has_block(const std::string& hash) override { return chain_has_block(*store_.chain, hash); }
  std::vector<MinedBlock> blocks_since(std::uint32_t from, std::uint64_t limit) override {
    // The caller's limit is brought into 1 to 512: 0 gives 1 and 10000 gives 512.
    limit = std::clamp<std::uint64_t>(limit, 1, 512);
    return chain_blocks_since(*store_.chain, from, static_cast<std::size_t>(limit));
  }
  json::u128 cumulative_work() override { return chain_cumulative_work(*store_.chain); }
  std::size_t import_segment(std::vector<MinedBlock> blocks) override {
    // The corvane:: prefix is needed, since the plain name would find this member function first.
    // An outcome other than an extension or a reorganisation gives 0, which callers read as not
    // taken.
    auto outcome = corvane::import_segment(*store_.chain, *store_.cache, std::move(blocks));
    if (auto* e = std::get_if<segment::Extended>(&outcome)) return e->added;
    if (auto* r = std::get_if<segment::Reorganised>(&outcome)) return r->added;
    return 0;
  }

  Result<void> verify_mempool_tx_signature(const MempoolTx& tx) override {
    return corvane::verify_mempool_tx_signature(tx);
  }
  MempoolSubmit submit_to_mempool(const MempoolTx& tx) override {
    // The pool function only says whether it stored the transaction, so the pool is searched by id
    // to tell a known one from a refused one.
    if (corvane::submit_to_mempool(tx)) return MempoolSubmit::stored;
    for (const auto& e : load_mempool())
      if (e.tx_id == tx.tx_id) return MempoolSubmit::already_known;
    return MempoolSubmit::refused;
  }
  std::vector<MempoolTx> mempool_with_lock(std::uint64_t limit) override { return mempool_snapshot(limit); }
  std::uint64_t count_recent_pool_entries() override {
    // Read once, so that all entries are judged against the same moment.
    const auto now = pool_now_seconds();
    std::uint64_t n = 0;
    for (const auto& e : load_mempool())
      if (mempool_entry_live(e, now)) ++n;
    return n;
  }
  ConfAdmit confpool_admit(const ConfTx& tx) override {
    auto a = corvane::confpool_admit(tx);
    switch (a.kind) {
      case ConfAdmission::Kind::accepted: return {ConfAdmit::admitted, {}};
      case ConfAdmission::Kind::already_pooled: return {ConfAdmit::already_pooled, {}};
      // Leaves the switch for the return below, the only result that carries a message.
      case ConfAdmission::Kind::refused: break;
    }
    return {ConfAdmit::refused, a.message};
  }
  std::uint64_t confpool_count() override { return confpool_load().size(); }

  ChainSummary build_chain_summary(std::uint64_t mempool_count) override {
    ChainState state = load_chain_state();
    std::optional<MinedBlock> last;
    {
      auto guard = store_.chain->lock();
      // On an empty chain last stays unset and the summary gets a null pointer.
      if (!guard.blocks().empty()) last = guard.blocks().back();
    }
    return summarize_chain(state, last ? &*last : nullptr, mempool_count, confpool_count());
  }
  std::optional<TxLookup> answer_tx_lookup(const std::string& tx_id) override {
    std::vector<MinedBlock> blocks;
    {
      auto guard = store_.chain->lock();
      // Copying the whole chain costs memory, but the search and the pool loads then run without
      // holding up other users of the lock.
      blocks = guard.blocks();
    }
    std::vector<Transaction> pending;
    for (const auto& e : load_mempool()) pending.push_back(mempool_tx_to_transaction(e, 0));
    std::vector<ConfTx> pending_conf;
    // Each transaction is moved out of its loaded entry, as only the transaction is needed for the
    // search.
    for (auto& e : confpool_load()) pending_conf.push_back(std::move(e.tx));
    return find_tx(blocks, tx_id, pending, pending_conf);
  }

 private:
  BlockStore store_;
};

}  // namespace

std::shared_ptr<NodeChain> make_node_chain(BlockStore store) { return std::make_shared<StoreChain>(std::move(store)); }

}  // namespace corvane
