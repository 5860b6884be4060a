/*
 * Builds a block on the local tip, searches a nonce for it and, in a separate call, appends it and
 * settles the pool. mine_block syncs with peers before it loads the state, so that reward, tip and
 * transaction choice follow from what the sync brought in. Fees then determine the coinbase, the
 * coinbase enters the merkle root and the root enters the data text, so these steps cannot be
 * swapped. The network and log callbacks live in one mutex-guarded record that is copied out
 * before use.
 */
#include "node/pools/miner.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <mutex>

#include "node/common/console.hpp"
#include "node/chain/consensus.hpp"
#include "node/chain/validation.hpp"
#include "node/chain/conf_block.hpp"
#include "node/pools/confpool.hpp"
#include "node/chain/difficulty.hpp"
#include "node/common/pool_clock.hpp"
#include "node/privacy/scan.hpp"
#include "node/privacy/txid.hpp"
#include "node/chain/block_store.hpp"
#include "node/pools/txpool.hpp"

namespace corvane {

namespace {

std::mutex g_services_mutex;
MinerServices g_services;

// Returns a copy so that callbacks run without the mutex: a sync may block for long, and a
// callback that registers services would otherwise deadlock.
MinerServices services() {
  std::lock_guard<std::mutex> lock(g_services_mutex);
  return g_services;
}

void log_activity(std::string_view level, std::string_view message) {
  MinerServices s = services();
  if (s.log_activity) s.log_activity(level, message);
}

}  // namespace

void set_miner_services(MinerServices s) {
  std::lock_guard<std::mutex> lock(g_services_mutex);
  g_services = std::move(s);
}

std::size_t run_premining_block_sync(const std::vector<std::string>& targets, SharedChain& chain) {
  MinerServices s = services();
  return s.block_sync ? s.block_sync(targets, chain) : 0;
}

std::size_t run_premining_mempool_sync(const std::vector<std::string>& targets, SharedChain& chain) {
  MinerServices s = services();
  return s.mempool_sync ? s.mempool_sync(targets, chain) : 0;
}

std::uint64_t miner_work(const ChainState& state, std::uint32_t index) {
  if (index >= RETARGET_HEIGHT) {
    const std::uint64_t w = retarget_work(state.work.recent);
    // Zero work is raised to 1, which a hash of any value meets.
    return w == 0 ? 1 : w;
  }
  const std::uint64_t d = static_cast<std::uint64_t>(state.difficulty);
  // Each difficulty step is one leading zero hex digit, or 4 bits: difficulty 5 gives 2^20 =
  // 1,048,576. At 16 the shift would be 64 bits, undefined for this type, so the work is capped
  // instead.
  if (d >= 16) return U64_MAX;
  return std::uint64_t{1} << (4 * d);
}

NonceSearch::NonceSearch(std::string_view prefix) : prefix_state_(prefix) {}

// Writes the nonce as decimal text, hashes it after the stored prefix and accepts when leading
// value times work fits in 64 bits. For work 16 the value must be below 2^60, which means the
// first hex digit is 0.
bool NonceSearch::meets(std::uint64_t nonce, std::uint64_t work) const {
  // Two digits per division: the decimal text is a good part of a nonce's cost beside the hash.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The largest 64-bit number has 20 decimal digits. The buffer fills from its right end, so the
  // text starts n characters before the end.
  char digits[20];
  std::size_t n = 0;
  while (nonce >= 100) {
    const std::size_t pair = static_cast<std::size_t>(nonce % 100) * 2;
    nonce /= 100;
    digits[sizeof digits - 1 - n] = kPairs[pair + 1];
    digits[sizeof digits - 2 - n] = kPairs[pair];
    n += 2;
  }
  // The last one or two digits are written without a leading zero, since the hash covers the exact
  // text. For 12345 the loop stores 45 and 23, and the single 1 follows; nonce 0 becomes the one
  // digit 0.
  if (nonce >= 10) {
    digits[sizeof digits - 1 - n] = kPairs[nonce * 2 + 1];
    digits[sizeof digits - 2 - n] = kPairs[nonce * 2];
    n += 2;
  } else {
    digits[sizeof digits - 1 - n] = static_cast<char>('0' + nonce);
    ++n;
  }
  // The leading 16 hex digits are the first 8 bytes read big-endian.
  const std::uint64_t v = prefix_state_.leading_u64(digits + sizeof digits - n, n);
  // Both factors can fill 64 bits, so the product needs 128 to avoid wrapping into a false
  // success.
  const unsigned __int128 product = static_cast<unsigned __int128>(v) * (work == 0 ? 1 : work);
  return product <= std::numeric_limits<std::uint64_t>::max();
}

std::uint64_t NonceSearch::search(std::uint64_t work, const std::function<void(std::uint64_t)>& progress) const {
  // Without a stop flag the search cannot come back empty, so the result may be dereferenced
  // directly.
  return *search(work, progress, nullptr);
}

std::optional<std::uint64_t> NonceSearch::search(std::uint64_t work, const std::function<void(std::uint64_t)>& progress,
                                                 const std::atomic<bool>* stop) const {
  std::uint64_t nonce = 0;
  while (!meets(nonce, work)) {
    if (nonce == std::numeric_limits<std::uint64_t>::max()) continue;  // no realistic work gets here
    ++nonce;
    if (nonce % MINER_PROGRESS_EVERY == 0 && progress) progress(nonce);
    // Looking only at multiples of 4096 keeps the atomic load out of most attempts. Relaxed order
    // is enough because no other data is read on the strength of the flag.
    if (stop && nonce % 4096 == 0 && stop->load(std::memory_order_relaxed)) return std::nullopt;
  }
  return nonce;
}

Result<MinedBlock> mine_block(MinerIdentity& miner, SharedChain& chain) {
  // 1. Catch up with peers first, when the network offers it.
  MinerServices svc = services();
  std::vector<std::string> targets = svc.targets ? svc.targets() : std::vector<std::string>{};
  if (!targets.empty()) {
    if (std::size_t n = run_premining_block_sync(targets, chain); n > 0)
      write_stdout(fmt::format("Pre-mining sync imported {} block(s)\n", n));
    if (std::size_t k = run_premining_mempool_sync(targets, chain); k > 0)
      write_stdout(fmt::format("Pre-mining mempool sync imported {} pending tx\n", k));
  }

  // 2-3. State, reward and the block's place.
  const ChainState state = load_chain_state();
  const std::uint64_t reward = max_block_reward(state.block_height, state.minted_supply);
  const std::uint32_t tip = chain_tip_index(chain);
  // At the highest index the value stays put instead of wrapping to 0.
  const std::uint32_t index = tip == std::numeric_limits<std::uint32_t>::max() ? tip : tip + 1;
  const std::string prev = chain_tip_hash(chain);
  const std::int64_t t = pool_now_millis();

  // 4. Transparent choice, each candidate checked together with those already chosen.
  std::vector<Transaction> chosen;
  // A candidate is added first and the whole list checked, so spends that are fine singly but not
  // together are caught. A failing one is taken off again and the loop goes on, leaving the list
  // valid after each turn.
  for (const MempoolTx& candidate : top_mempool_txs(load_mempool())) {
    chosen.push_back(mempool_tx_to_transaction(candidate, index));
    if (auto c = check_transparent_block_txs(state, chosen, index); !c) {
      chosen.pop_back();
      write_stdout(fmt::format("   TX ignoree par le mineur: {}\n", c.error()));
    }
  }

  // 5. From the confidential era the reward is a stealth output.
  if (index >= CONF_ACTIVATION_HEIGHT && !miner.payout_stealth)
    return fail(fmt::format("bloc {} : la coinbase doit payer une adresse furtive (modele par sorties actif)", index));

  // 6-7. Confidential choice and the announcement.
  std::vector<ConfTx> conf = confpool_select(confpool_load(), state, index);
  write_stdout(fmt::format("\nMining bloc {} - Reward: {} ZPHR | TX transparentes: {} | TX confidentielles: {}\n", index,
                  reward, chosen.size(), conf.size()));
  write_stdout(fmt::format("   Supply      : {} / {} ZPHR\n", state.minted_supply, MAX_SUPPLY));
  log_activity("MINE", fmt::format("Mining bloc {} | {} TX | {} conf TX | {} ZPHR reward", index, chosen.size(),
                                   conf.size(), reward));

  // 8. Work.
  miner.difficulty_seen = static_cast<std::uint64_t>(state.difficulty);
  std::uint64_t work = miner_work(state, index);
  if (index >= RETARGET_HEIGHT)
    write_stdout(fmt::format("   Difficulte  : travail {} (cible 2 min/bloc)\n", retarget_work(state.work.recent)));

  // 9-10. Fees, coinbase, root and data.
  std::uint64_t fees = 0;
  for (const Transaction& tx : chosen) fees = add_sat_u64(fees, tx.fee);
  for (const ConfTx& tx : conf) fees = add_sat_u64(fees, conf_tx_fee(tx));
  std::optional<CoinbaseOutput> coinbase;
  // The payout address is present here: the same height condition returned earlier when it was
  // missing.
  if (index >= CONF_ACTIVATION_HEIGHT) coinbase = derive_coinbase_output(*miner.payout_stealth, add_sat_u64(reward, fees));
  const std::string root = block_merkle_root(chosen, conf, coinbase);
  std::string ids;
  for (const Transaction& tx : chosen) ids += (ids.empty() ? "" : "|") + tx.tx_id;
  for (const ConfTx& tx : conf) ids += (ids.empty() ? "" : "|") + conf_txid(tx);
  // The placeholder keeps the txids field from being empty in a block without transactions.
  if (ids.empty()) ids = "-";
  // The coinbase is not counted.
  const std::uint64_t tx_count = chosen.size() + conf.size();

  MinedBlock block;
  block.index = index;
  block.timestamp = static_cast<json::u128>(t);
  block.merkle_root = root;
  block.data = fmt::format("coinbase:miner={} reward={} fees={} txs={} height={} txids={} merkle={}",
                           coinbase ? std::string("stealth") : miner.payout_address, reward, fees, tx_count, index,
                           ids, root.substr(0, 16));
  block.previous_hash = prev;
  block.tx_count = tx_count;
  block.fees_collected = fees;
  // Moved only now, after fees, root, ids and counts have been read from both lists.
  block.transactions = std::move(chosen);
  block.conf_txs = std::move(conf);
  block.coinbase_output = std::move(coinbase);

  // 11. Nonce search: everything but the trailing nonce is fixed.
  std::string prefix = block_hash_input(block.index, block.timestamp, block.merkle_root, block.data,
                                        block.previous_hash, 0);
  // The text was built with nonce 0 and ends in that digit. Dropping it leaves the fixed part to
  // which each attempt appends its own nonce, which works only while the nonce is the last field.
  prefix.pop_back();
  const std::optional<std::uint64_t> nonce = NonceSearch(prefix).search(
      work, [](std::uint64_t n) { write_stdout(fmt::format("   ... {} attempts\n", n)); }, miner.stop);
  // A stopped search returns before the reward total is touched, though difficulty_seen is already
  // updated.
  if (!nonce) return fail(std::string(kMiningStopped));
  block.nonce = *nonce;
  // Computed from the same fields as the prefix; changing any of them after the search would
  // invalidate the nonce.
  block.hash = compute_block_hash(block.index, block.timestamp, block.merkle_root, block.data, block.previous_hash,
                                  block.nonce);

  // 12, 14. The pool marks wait for the append (append_and_confirm_mined_block).
  write_stdout(fmt::format("\nBloc #{} mined! Nonce: {} Hash: {}...\n", index, block.nonce, block.hash.substr(0, 12)));
  miner.rewards_total = add_sat_u64(miner.rewards_total, add_sat_u64(reward, fees));
  log_activity("MINE", fmt::format("Bloc #{} confirmed | Supply: {} ZPHR", index,
                                   add_sat_u64(state.minted_supply, reward)));
  return block;
}

bool append_and_confirm_mined_block(SharedChain& chain, StateCache& cache, MinedBlock block) {
  // Hash, index, ids and the rule test are taken first, because the block is moved into the
  // append.
  const std::string hash = block.hash;
  const std::uint32_t index = block.index;
  std::vector<std::string> ids;
  for (const Transaction& tx : block.transactions) ids.push_back(tx.tx_id);
  const bool pool_rules_change = changes_transparent_pool_rules(block);
  append_mined_block(chain, cache, std::move(block));
  // Looking the hash up in the chain decides success. On false the pool is left alone, so the
  // transactions stay pending for a later block.
  if (!chain_has_block(chain, hash)) return false;
  if (!ids.empty()) {
    mark_mempool_confirmed(ids, index);
    write_stdout(fmt::format("{} TX confirmed in block #{}\n", ids.size(), index));
  }
  // The state is loaded after the append, so the remaining entries are judged by the rules the new
  // block brought in. An empty pool skips that load.
  if (pool_rules_change && !load_mempool().empty()) (void)prune_mempool(load_chain_state());
  return true;
}

}  // namespace corvane
