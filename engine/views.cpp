/*
 * Computes the wallet's balance, its history and a list of recent blocks by joining the chain copy
 * with the sent history and the confidential pool. The balance and the history both start from
 * wallet.scan, which yields a chain state and the owned outputs found in it; the positions of
 * those outputs index that very state. Block hashes, times and output keys come from index_blocks,
 * which takes the chain lock separately, so the chain may have moved in between and lookups from
 * one to the other must accept a miss. recent_blocks needs no wallet and copies the blocks out
 * before describing them.
 */
#include "engine/views.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/broadcast.hpp"
#include "engine/env.hpp"
#include "engine/send.hpp"
#include "node/chain/chain_state.hpp"
#include "node/pools/confpool.hpp"
#include "node/privacy/scan.hpp"
#include "node/privacy/txid.hpp"

namespace nimbo {

using corvane::ChainState;
using corvane::MinedBlock;

namespace {

// What the history needs of one block of the chain copy.
struct BlockNote {
  std::string hash;
  u128 timestamp = 0;
  // The output keys let tx_history find which transaction made an owned output.
  std::vector<std::pair<std::string, std::vector<std::string>>> conf;  // identifier, output keys
  // Stays 0 when there is no payout, and tx_history then adds no reward line for the block.
  std::uint64_t public_reward = 0;  // paid to the wallet's public account
};

// Copies out the few fields the history needs, so the caller works on the map without holding the
// chain lock. The map is ordered by block index, which decides what tx_history keeps when an
// identifier occurs twice.
std::map<std::uint64_t, BlockNote> index_blocks(corvane::SharedChain& chain, std::string_view account) {
  std::map<std::uint64_t, BlockNote> out;
  try {
    auto guard = chain.lock();
    for (const MinedBlock& b : guard.blocks()) {
      BlockNote n{b.hash, b.timestamp, {}, 0};
      for (const corvane::ConfTx& t : b.conf_txs) {
        const auto& outs = t.is_transfer() ? std::get<corvane::TransferTx>(t.body).outputs
                                           : std::get<corvane::MigrationTx>(t.body).outputs;
        std::vector<std::string> keys;
        for (const auto& o : outs) keys.push_back(o.key);
        n.conf.emplace_back(corvane::conf_txid(t), std::move(keys));
      }
      out[b.index] = std::move(n);
    }
    // Payouts are applied after the loop because the loop assigns whole notes: a reward written
    // earlier would be overwritten with 0.
    for (const corvane::BlockPayout& p : corvane::transparent_payouts_to(guard.blocks(), account))
      out[p.index].public_reward = p.amount;
  } catch (const corvane::PoisonedLock&) {
    // Drops whatever was gathered, so the caller sees no blocks rather than some of them.
    out.clear();
  }
  return out;
}

// The block itself counts as one: at height 12, block 10 has 3 confirmations and block 12 has 1. A
// block above the height, possible when the two were read at different moments, gives 1 instead of
// a wrapped difference.
std::uint64_t confirmations_at(std::uint64_t height, std::uint64_t block) {
  return block > height ? 1 : height - block + 1;
}

}  // namespace

ChainState chain_state_snapshot(corvane::BlockStore& chain) {
  const std::uint64_t difficulty = corvane::chain_state_difficulty();
  try {
    // The guard lives only inside the try block, so the fallback file is read after the chain lock
    // is released.
    auto guard = chain.chain->lock();
    if (auto s = chain.cache->cached_state_for(guard.blocks(), difficulty)) return std::move(*s);
  } catch (const std::exception&) {
    // A poisoned lock: the file tells the state.
  }
  return corvane::load_chain_state();
}

BalanceInfo wallet_balance_info(const OpenWallet& wallet, corvane::BlockStore chain) {
  // The sent history is read first because the scan is asked which of its identifiers the chain
  // holds.
  const std::vector<SentEntry> sent = load_sent_history(wallet);
  std::vector<std::string> sent_ids;
  for (const SentEntry& e : sent) sent_ids.push_back(e.tx_id);
  const ScannedChain scanned = wallet.scan->scan(chain, wallet.keys.keys, sent_ids);
  // Refers to the state that `scanned` keeps alive, so `scanned` must outlive it.
  const ChainState& state = *scanned.state;
  BalanceInfo info;
  const corvane::ConfidentialBalance cb =
      corvane::confidential_balance_of(scanned.owned, state.block_height, corvane::pooled_key_images());
  info.private_ready = cb.spendable;
  info.private_maturing = cb.locked;
  std::uint64_t migrating = 0;
  for (const SentEntry& e : sent) {
    // Only an explicit refusal equals false here; an entry whose answer is still unknown counts as
    // outgoing.
    if (scanned.on_chain.count(e.tx_id) != 0 || e.node_accepted == false) continue;
    const std::uint64_t cost = corvane::add_sat_u64(e.amount, e.fee);
    info.outgoing_pending = corvane::add_sat_u64(info.outgoing_pending, cost);
    if (e.kind == "migration") migrating = corvane::add_sat_u64(migrating, cost);
  }
  // A migration under way leaves the account once mined: counted already as outgoing, it is not
  // shown as still on the account too.
  const std::uint64_t account = corvane::balance_with_aliases(state, wallet.keys.address);
  // With 100 on the account and 30 migrating, 70 is shown; with 120 migrating the result is 0,
  // where a plain subtraction would wrap.
  info.public_account = account > migrating ? account - migrating : 0;
  info.height = state.block_height;
  info.privacy_active = state.block_height >= kPrivacyActivationHeight - 1;
  info.privacy_activation_height = kPrivacyActivationHeight;
  info.min_fee = kMinFee;
  return info;
}

void sort_history(std::vector<HistoryEntry>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    // Differing optionals mean that one is empty or the values differ, so after the two tests both
    // can be dereferenced. Lines without a block, then 7, then 5 is the resulting order.
    if (a.block != b.block) {
      if (!a.block) return true;
      if (!b.block) return false;
      return *a.block > *b.block;
    }
    // An absent time sorts last, the opposite of an absent block.
    if (a.time_ms != b.time_ms) {
      if (!a.time_ms) return false;
      if (!b.time_ms) return true;
      return *a.time_ms > *b.time_ms;
    }
    // Equal lines must compare false for the ordering to be valid. The stable sort then keeps the
    // order in which tx_history added them: sent entries, account rewards, owned outputs.
    return false;
  });
}

std::vector<HistoryEntry> tx_history(const OpenWallet& wallet, corvane::BlockStore chain) {
  const ScannedChain scanned = wallet.scan->scan(chain, wallet.keys.keys);
  const ChainState& state = *scanned.state;
  const std::uint64_t height = state.block_height;
  const std::vector<SentEntry> sent = load_sent_history(wallet);
  std::set<std::string> pooled;
  for (const corvane::PoolEntry& p : corvane::confpool_load()) pooled.insert(p.tx_id);
  const std::map<std::uint64_t, BlockNote> blocks = index_blocks(*chain.chain, wallet.keys.address);
  // emplace keeps the first entry for an identifier, and the map is walked in rising index, so the
  // lowest block wins if one appears twice.
  std::unordered_map<std::string, std::uint64_t> block_of;
  for (const auto& [index, note] : blocks)
    for (const auto& [id, keys] : note.conf) block_of.emplace(id, index);

  std::vector<HistoryEntry> lines;
  std::set<std::string> sent_ids;
  for (const SentEntry& e : sent) {
    sent_ids.insert(e.tx_id);
    HistoryEntry h;
    h.kind = e.kind;
    h.tx_id = e.tx_id;
    h.amount = e.amount;
    h.fee = e.fee;
    h.counterparty = e.to;
    h.note = e.node_message;
    // Presence in a block outranks the pool and the node's answer, so a refused entry that was
    // mined all the same shows as confirmed.
    if (auto it = block_of.find(e.tx_id); it != block_of.end()) {
      const BlockNote& b = blocks.at(it->second);
      h.status = "confirmee";
      h.block = it->second;
      h.block_hash = b.hash;
      h.time_ms = b.timestamp;
      h.confirmations = confirmations_at(height, it->second);
    } else {
      // The cast comes before the multiplication, so the product is computed in 128 bits. It
      // brings the entry to the milliseconds used by block timestamps, which the sort compares it
      // with.
      h.time_ms = static_cast<u128>(e.created_at) * 1000;
      // The pool is consulted before a refusal: an entry still in the pool shows as unconfirmed
      // even if the node refused it.
      if (pooled.count(e.tx_id) != 0 || e.node_accepted == true)
        h.status = "non_confirmee";
      else if (e.node_accepted == false)
        h.status = "rejetee";
      else
        h.status = "diffusion";
    }
    lines.push_back(std::move(h));
  }

  // Block rewards of the public account: mined before the confidential height, or by a miner paid
  // there; the coins are on the account.
  for (const auto& [index, note] : blocks) {
    if (note.public_reward == 0) continue;
    HistoryEntry h;
    h.kind = "minage";
    h.amount = note.public_reward;
    h.block = index;
    h.block_hash = note.hash;
    h.time_ms = note.timestamp;
    h.confirmations = confirmations_at(height, index);
    h.status = "confirmee";
    h.note = std::string(kPublicRewardNote);
    lines.push_back(std::move(h));
  }

  // Maturity is judged for the block to come, as that is the earliest one that could spend the
  // output; the largest height is kept as it is because adding 1 would wrap to 0.
  const std::uint64_t next = height == UINT64_MAX ? height : height + 1;
  for (const corvane::SpendCandidate& c : scanned.owned) {
    const corvane::OutputRecord& record = state.outputs[c.position];
    HistoryEntry h;
    h.block = record.height;
    h.confirmations = confirmations_at(height, record.height);
    // The block can be missing, for instance when index_blocks returned an empty map. The line is
    // then kept without hash, time or identifier, and still sorts by its block.
    if (auto it = blocks.find(record.height); it != blocks.end()) {
      h.block_hash = it->second.hash;
      h.time_ms = it->second.timestamp;
      for (const auto& [id, keys] : it->second.conf)
        if (std::find(keys.begin(), keys.end(), record.key) != keys.end()) {
          h.tx_id = id;
          break;
        }
    }
    // The order of the tests matters: a coinbase output is mining income whatever else holds. An
    // output of a transaction in the sent history counts as change, including one from a send to
    // the wallet's own address, and one with no identifier falls through to "recu".
    if (c.coinbase)
      h.kind = "minage";
    else if (h.tx_id && sent_ids.count(*h.tx_id) != 0)
      h.kind = "monnaie";
    else
      h.kind = "recu";
    h.status = "confirmee";
    h.amount = c.amount;
    h.output_index = c.position;
    h.spent = c.spent;
    h.note = corvane::output_mature_at(record, next) ? "" : "en maturation";
    lines.push_back(std::move(h));
  }
  sort_history(lines);
  return lines;
}

ExplorerView recent_blocks(corvane::BlockStore chain, std::uint64_t limit) {
  const ChainState state = chain_state_snapshot(chain);
  std::vector<MinedBlock> copied;
  try {
    auto guard = chain.chain->lock();
    const auto& all = guard.blocks();
    // The limit is capped before the iterator arithmetic below, which would otherwise step before
    // the first block: a limit of 10 with 3 blocks copies 3.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, all.size()));
    copied.assign(all.end() - static_cast<std::ptrdiff_t>(n), all.end());
  } catch (const corvane::PoisonedLock&) {
    copied.clear();
  }
  // From here on the lock is released, so computing identifiers and loading the pool do not hold
  // up other users of the chain. The state was read under an earlier lock, so its height can
  // differ from the last block copied.
  ExplorerView view;
  view.height = state.block_height;
  view.difficulty = static_cast<std::uint64_t>(state.difficulty);
  view.stealth_outputs = state.outputs.size();
  view.key_images = state.spent_key_images.size();
  for (const MinedBlock& b : copied) {
    BlockView v;
    v.index = b.index;
    v.hash = clip_to_char_boundary(b.hash, 128);
    v.previous_hash = clip_to_char_boundary(b.previous_hash, 128);
    v.timestamp_ms = b.timestamp;
    v.public_tx = b.transactions.size();
    v.conf_tx = b.conf_txs.size();
    for (const corvane::ConfTx& t : b.conf_txs) v.conf_tx_ids.push_back(corvane::conf_txid(t));
    v.stealth_coinbase = b.coinbase_output.has_value();
    view.blocks.push_back(std::move(v));
  }
  view.conf_pool = corvane::confpool_load().size();
  return view;
}

}  // namespace nimbo
