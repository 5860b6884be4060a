/*
 * Answers the peer side's questions about the node's chain and transaction pools, and imports the
 * blocks peers send. Chain calls go to the shared block list in store_, while pool calls are
 * forwarded to a PeerPools object, here FilePools, which translates the pool functions' results
 * into the peer-facing ones. The summary and the transaction lookup combine both sides, copying
 * what they need out of the chain lock before they consult the pools.
 */
#include "node/p2p/store_chain.hpp"

#include <algorithm>

#include "node/chain/chain_summary.hpp"
#include "node/common/pool_clock.hpp"
#include "node/pools/confpool.hpp"
#include "node/pools/pending_txs.hpp"
#include "node/pools/txpool.hpp"

namespace corvane {

// Both the store's pointers and the pools must be non-null: the methods dereference them without a
// check.
StoreChain::StoreChain(BlockStore store, std::shared_ptr<PeerPools> pools)
    : store_(std::move(store)), pools_(std::move(pools)) {}

std::uint32_t StoreChain::tip_index() { return chain_tip_index(*store_.chain); }
std::pair<std::uint32_t, std::string> StoreChain::tip() { return chain_tip(*store_.chain); }
bool StoreChain::has_block(const std::string& hash) { return chain_has_block(*store_.chain, hash); }

std::vector<MinedBlock> StoreChain::blocks_since(std::uint32_t from, std::uint64_t limit) {
  // Bounds what one request can ask for: 0 becomes 1 and 1000 becomes 512.
  limit = std::clamp<std::uint64_t>(limit, 1, 512);
  return chain_blocks_since(*store_.chain, from, static_cast<std::size_t>(limit));
}

std::vector<MinedBlock> StoreChain::blocks_since_within(std::uint32_t from, std::uint64_t limit, std::size_t max_bytes) {
  limit = std::clamp<std::uint64_t>(limit, 1, 512);
  return chain_blocks_since(*store_.chain, from, static_cast<std::size_t>(limit), max_bytes);
}

json::u128 StoreChain::cumulative_work() { return chain_cumulative_work(*store_.chain); }

// For a reorganisation this counts the blocks added, not those removed. Every outcome other than
// these two gives 0.
std::size_t blocks_integrated(const SegmentOutcome& outcome) {
  if (auto* e = std::get_if<segment::Extended>(&outcome)) return e->added;
  if (auto* r = std::get_if<segment::Reorganised>(&outcome)) return r->added;
  return 0;
}

std::size_t StoreChain::import_segment(std::vector<MinedBlock> blocks) {
  // The corvane:: prefix is needed, as the unqualified name would find this member function
  // instead.
  const std::size_t added = blocks_integrated(corvane::import_segment(*store_.chain, *store_.cache, std::move(blocks)));
  // Skipped when nothing was integrated, so refused or already known segments do not pay for it.
  if (added > 0) give_back_memory_after_import();
  return added;
}

Result<void> StoreChain::verify_mempool_tx_signature(const MempoolTx& tx) {
  return pools_->verify_mempool_tx_signature(tx);
}
MempoolSubmit StoreChain::submit_to_mempool(const MempoolTx& tx) { return pools_->submit_to_mempool(tx); }
std::vector<MempoolTx> StoreChain::mempool_with_lock(std::uint64_t limit) { return pools_->mempool_with_lock(limit); }
std::uint64_t StoreChain::count_recent_pool_entries() { return pools_->count_recent_pool_entries(); }
ConfAdmit StoreChain::confpool_admit(const ConfTx& tx) { return pools_->confpool_admit(tx); }
std::uint64_t StoreChain::confpool_count() { return pools_->confpool_txs().size(); }

ChainSummary StoreChain::build_chain_summary(std::uint64_t mempool_count) {
  ChainState state = load_chain_state();
  std::optional<MinedBlock> last;
  try {
    auto guard = store_.chain->lock();
    // The block is copied because a reference into the list would not be protected once the guard
    // is released. An empty chain leaves it unset and passes a null pointer to the summary.
    if (!guard.blocks().empty()) last = guard.blocks().back();
  } catch (const PoisonedLock&) {
    // counts as a chain without blocks
  }
  std::uint64_t conf = pools_->confpool_txs().size();
  return summarize_chain(state, last ? &*last : nullptr, mempool_count, conf);
}

// Copies the whole block list so that the search runs without holding the chain lock, at a memory
// cost that grows with the chain.
std::optional<TxLookup> StoreChain::answer_tx_lookup(const std::string& tx_id) {
  std::vector<MinedBlock> blocks;
  try {
    auto guard = store_.chain->lock();
    blocks = guard.blocks();
  } catch (const PoisonedLock&) {
    // With a poisoned lock the lookup still goes on, over the pools alone.
    blocks.clear();
  }
  return find_tx(blocks, tx_id, pools_->pending_transparent(), pools_->confpool_txs());
}

namespace {

// The node's own pool files.
class FilePools final : public PeerPools {
 public:
  Result<void> verify_mempool_tx_signature(const MempoolTx& tx) override {
    return corvane::verify_mempool_tx_signature(tx);
  }
  MempoolSubmit submit_to_mempool(const MempoolTx& tx) override {
    // A false return does not say why the transaction was not stored, so the pool is searched for
    // the same tx_id to tell a duplicate from a refusal.
    if (corvane::submit_peer_transfer(tx)) return MempoolSubmit::stored;
    for (const auto& e : load_mempool())
      if (e.tx_id == tx.tx_id) return MempoolSubmit::already_known;
    return MempoolSubmit::refused;
  }
  std::vector<MempoolTx> mempool_with_lock(std::uint64_t limit) override { return mempool_snapshot(limit); }
  std::uint64_t count_recent_pool_entries() override {
    // Taken once, so all entries are judged against the same moment. Entries that are no longer
    // live are left out of the count even if the pool still lists them.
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
      // Leaves the switch for the final return, the only result that carries the message and the
      // ours value.
      case ConfAdmission::Kind::refused: break;
    }
    return {ConfAdmit::refused, a.message, a.ours};
  }
  std::vector<ConfTx> confpool_txs() override { return pending_conf_txs(); }
  std::vector<Transaction> pending_transparent() override { return pending_transparent_txs(); }
};

}  // namespace

std::shared_ptr<NodeChain> make_node_chain(BlockStore store) {
  // FilePools has no members of its own, so each chain made here can have a separate instance over
  // the same pool files.
  return std::make_shared<StoreChain>(std::move(store), std::make_shared<FilePools>());
}

}  // namespace corvane
