#include "engine/owned_scan.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "node/chain/chain_state.hpp"
#include "node/privacy/txid.hpp"
#include "node/privacy/ring_common.hpp"

namespace nimbo {
namespace {

void wipe(corvane::SpendCandidate& c) {
  corvane::ring::wipe(c.one_time_secret);
  corvane::ring::wipe(c.hs);
  corvane::ring::wipe(c.mask);
}

}  // namespace

OwnedScan::~OwnedScan() {
  for (corvane::SpendCandidate& c : found_) wipe(c);
}

void OwnedScan::forget_from(std::size_t position) {
  for (auto& c : found_)
    if (c.position >= position) wipe(c);
  std::erase_if(found_, [position](const corvane::SpendCandidate& c) { return c.position >= position; });
  scanned_ = std::min(scanned_, position);
}

std::vector<std::string> transaction_ids(const corvane::MinedBlock& b) {
  std::vector<std::string> ids;
  for (const corvane::ConfTx& t : b.conf_txs) ids.push_back(corvane::conf_txid(t));
  for (const corvane::Transaction& t : b.transactions) ids.push_back(t.tx_id);
  return ids;
}

ScannedChain OwnedScan::scan(corvane::BlockStore& chain, const corvane::WalletKeys& keys,
                             const std::vector<std::string>& asked_ids) {
  std::lock_guard lock(mutex_);
  const std::uint64_t difficulty = corvane::chain_state_difficulty();
  std::shared_ptr<const ChainState> state;
  std::size_t kept = 0;                 // blocks the last scan read that the chain still holds
  std::optional<std::uint64_t> last;    // the index of the last of them
  std::vector<std::string> fresh;       // the hashes of the blocks after them
  std::vector<std::vector<std::string>> fresh_ids;
  try {
    auto guard = chain.chain->lock();
    const auto& blocks = guard.blocks();
    state = chain.cache->shared_state_for(blocks, difficulty);
    if (state) {
      // Hashes chain the blocks: the last one still in place vouches for all before it.
      kept = std::min(hashes_.size(), blocks.size());
      while (kept > 0 && hashes_[kept - 1] != blocks[kept - 1].hash) --kept;
      if (kept > 0) last = blocks[kept - 1].index;
      for (std::size_t i = kept; i < blocks.size(); ++i) {
        fresh.push_back(blocks[i].hash);
        fresh_ids.push_back(transaction_ids(blocks[i]));
      }
    }
  } catch (const std::exception&) {
    // A poisoned lock: the file tells the state.
    state.reset();
  }
  ScannedChain out;
  if (!state) {
    // A state that no block list vouches for is scanned whole and leaves the kept scan alone.
    out.state = std::make_shared<const ChainState>(corvane::load_chain_state());
    out.owned = corvane::scan_owned_outputs(*out.state, keys);
    std::set<std::string> asked(asked_ids.begin(), asked_ids.end());
    try {
      auto guard = chain.chain->lock();
      for (const corvane::MinedBlock& b : guard.blocks())
        for (const std::string& id : transaction_ids(b))
          if (asked.count(id) != 0) out.on_chain.insert(id);
    } catch (const std::exception&) {
      // Nothing is known to be on a chain that cannot be read.
    }
    return out;
  }
  out.state = std::move(state);
  const auto& outputs = out.state->outputs;
  // Records follow their blocks: those of the kept blocks come first.
  const std::size_t from =
      last ? static_cast<std::size_t>(
                 std::partition_point(outputs.begin(), outputs.end(),
                                      [&](const corvane::OutputRecord& r) { return r.height <= *last; }) -
                 outputs.begin())
           : 0;
  forget_from(from);
  corvane::scan_owned_outputs_into(*out.state, keys, scanned_, found_);
  scanned_ = outputs.size();
  for (std::size_t i = kept; i < block_ids_.size(); ++i)
    for (const std::string& id : block_ids_[i])
      if (auto it = ids_.find(id); it != ids_.end() && --it->second == 0) ids_.erase(it);
  block_ids_.resize(kept);
  for (auto& ids : fresh_ids) {
    for (const std::string& id : ids) ++ids_[id];
    block_ids_.push_back(std::move(ids));
  }
  hashes_.resize(kept);
  hashes_.insert(hashes_.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  for (const std::string& id : asked_ids)
    if (ids_.count(id) != 0) out.on_chain.insert(id);
  out.owned = found_;
  return out;
}

}  // namespace nimbo
