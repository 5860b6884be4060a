/*
 * Keeps pending confidential transactions in a file that is read, changed and rewritten whole
 * under one mutex. Admission tests a newcomer against the chain state and then against the entries
 * already waiting; pruning applies cheaper tests to the stored entries and runs the full block
 * rules only after a reorganisation. Selection works on a list handed in by the caller, takes no
 * lock and writes nothing. In all three, key images guard against double spends and running sums
 * per account keep several migrations from overdrawing one balance.
 */
#include "node/pools/confpool.hpp"

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "node/chain/consensus.hpp"
#include "node/chain/conf_block.hpp"
#include "node/common/settings.hpp"
#include "node/privacy/orderings.hpp"
#include "node/common/pool_clock.hpp"
#include "node/pools/pool_io.hpp"
#include "node/privacy/txid.hpp"
#include "node/common/store_file.hpp"
#include "platform/private_file.hpp"

namespace corvane {

namespace {

// Not recursive: code that holds it must call read_confpool_file, since confpool_load would lock
// it a second time.
std::mutex g_confpool_mutex;

// A holder that failed leaves nothing half-done in memory (the pool lives in its file), so the
// next taker simply proceeds.
using ConfpoolLock = std::lock_guard<std::mutex>;

// Sticks at the maximum instead of wrapping, so an overflowing debit becomes too large for a
// balance rather than small enough to pass.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The reference points into tx and is valid only as long as tx is.
const std::vector<ConfOutput>& outputs_of(const ConfTx& tx) {
  if (tx.is_migration()) return std::get<MigrationTx>(tx.body).outputs;
  return std::get<TransferTx>(tx.body).outputs;
}

// Judges the transaction as the sole content of a block. Conflicts between two pending entries
// stay invisible here, so callers track key images and debits themselves.
Result<void> check_alone(const ChainState& state, const ConfTx& tx, std::uint64_t height) {
  return validate_conf_block(state, std::span<const ConfTx>(&tx, 1), height);
}

}  // namespace

std::uint64_t migration_debit(const MigrationTx& tx) { return add_sat(tx.amount, tx.fee); }

std::filesystem::path confpool_path() {
  return data_dir() / "zephyrium_confpool.json";
}

std::vector<PoolEntry> read_confpool_file() {
  auto text = read_whole_file(confpool_path());
  if (!text) return {};
  auto pool = read_conf_pool_json(*text);
  if (!pool) {
    // Kept aside: the next admission would otherwise overwrite the pending entries for good.
    set_aside_corrupt_file(confpool_path(), "zephyrium_confpool.json", pool_now_seconds(), pool.error());
    return {};
  }
  return std::move(pool->txs);
}

Result<void> confpool_save(const std::vector<PoolEntry>& entries) {
  const std::filesystem::path path = confpool_path();
  std::error_code ec;
  if (path.has_parent_path()) (void)platform::create_folders(path.parent_path(), platform::FileAccess::standard);
  ConfPool pool{entries};
  std::string text;
  write_conf_pool_json(pool, text);
  return store_file(path, text, StoreWrite::sibling_tmp);
}

std::vector<PoolEntry> confpool_load() {
  ConfpoolLock lock(g_confpool_mutex);
  return read_confpool_file();
}

ConfAdmission confpool_admit(const ConfTx& tx) {
  ConfpoolLock lock(g_confpool_mutex);
  const ChainState state = load_chain_state();
  std::vector<PoolEntry> pool = read_confpool_file();
  std::string id = conf_txid(tx);
  // Looked up before the capacity test, so a full pool still answers already_pooled for an entry
  // it holds.
  for (const PoolEntry& e : pool)
    if (e.tx_id == id) return ConfAdmission::already_pooled();
  // Tested before the block rules, which spares a full pool the signature checks.
  if (pool.size() >= CONFPOOL_CAPACITY) return ConfAdmission::refused_here("pool plein");
  if (auto v = check_alone(state, tx, state.block_height + 1); !v) return ConfAdmission::refused(v.error());

  std::unordered_set<std::string> pending_images;
  for (const PoolEntry& e : pool)
    for (std::string& k : conf_tx_key_images(e.tx)) pending_images.insert(std::move(k));
  for (const std::string& k : conf_tx_key_images(tx))
    if (pending_images.count(k) != 0) return ConfAdmission::refused("conflit : key image deja en attente dans le pool");

  // The state knows nothing of migrations still waiting, so their debits are added to this one.
  // With a balance of 100 and 70 pending, a migration of 20 plus fee 5 needs 95 and passes; one of
  // 30 plus 5 needs 105 and is refused.
  if (tx.is_migration()) {
    const MigrationTx& m = std::get<MigrationTx>(tx.body);
    std::uint64_t pending = 0;
    for (const PoolEntry& e : pool)
      if (e.tx.is_migration() && std::get<MigrationTx>(e.tx.body).account == m.account)
        pending = add_sat(pending, migration_debit(std::get<MigrationTx>(e.tx.body)));
    const std::uint64_t need = add_sat(migration_debit(m), pending);
    if (balance_with_aliases(state, m.account) < need)
      return ConfAdmission::refused("solde insuffisant (migrations deja en attente)");
  }

  pool.push_back(PoolEntry{std::move(id), tx, pool_now_seconds()});
  if (auto w = confpool_save(pool); !w)
    return ConfAdmission::refused_here(
        fmt::format("Failed to save confpool {}: {}", confpool_path().string(), w.error()));
  return ConfAdmission::accepted();
}

namespace {

// The checks of a whole validation that a new tip can change for an entry that was valid: the
// signature kind switches at one height, and a shorter branch can hold fewer outputs.
bool fits_next_height(const ChainState& state, const ConfTx& tx, std::uint64_t next) {
  if (tx.is_migration()) return true;
  for (const ConfInput& in : std::get<TransferTx>(tx.body).inputs) {
    // Fails in both directions: a CLSAG before the switch height, or none from that height on.
    if (in.clsag.has_value() != (next >= CLSAG_HEIGHT)) return false;
    // Ring members are positions in the state's output list, so an index equal to its size is
    // already out of range.
    for (std::uint64_t j : in.ring)
      if (j >= state.outputs.size()) return false;
  }
  return true;
}

// Whether a reorganisation from `fork_height` may have changed what the entry was checked
// against: a ring member created on the new branch, or a migration's account and output keys.
bool leans_on_branch(const ChainState& state, const ConfTx& tx, std::uint64_t fork_height) {
  // Migrations have no ring to inspect, so they always count as affected.
  if (tx.is_migration()) return true;
  for (const ConfInput& in : std::get<TransferTx>(tx.body).inputs)
    for (std::uint64_t j : in.ring)
      if (j < state.outputs.size() && state.outputs[j].height >= fork_height) return true;
  return false;
}

}  // namespace

std::size_t prune_confpool(const ChainState& state, std::optional<std::uint64_t> fork_height) {
  ConfpoolLock lock(g_confpool_mutex);
  std::vector<PoolEntry> pool = read_confpool_file();
  const std::int64_t now = pool_now_seconds();
  const std::uint64_t next = state.block_height + 1;
  const std::size_t before = pool.size();
  std::unordered_map<std::string, std::uint64_t> migrating;
  // The predicate carries state: the migrating sums grow as entries are visited, so earlier
  // entries have first claim on a balance. With 100 in an account and debits of 60, 50 and 40, the
  // first stays, the second would reach 110 and goes, and the third stays at exactly 100.
  std::erase_if(pool, [&](const PoolEntry& e) {
    std::int64_t age = 0;
    // A saturated age is beyond any lifetime unless the entry lies far in the future.
    if (__builtin_sub_overflow(now, e.received_at, &age)) age = e.received_at < 0 ? INT64_MAX : INT64_MIN;
    // An entry aged exactly 86,399 seconds stays; at 86,400 it goes.
    if (age > CONFPOOL_LIFETIME) return true;
    for (const std::string& k : conf_tx_key_images(e.tx))
      if (state.spent_key_images.count(k) != 0) return true;
    if (!fits_next_height(state, e.tx, next)) return true;
    // The full check stands last in the condition, so it runs only when a fork height is given and
    // the entry leans on the branch.
    if (fork_height && leans_on_branch(state, e.tx, *fork_height) && !check_alone(state, e.tx, next)) return true;
    if (e.tx.is_migration()) {
      const MigrationTx& m = std::get<MigrationTx>(e.tx.body);
      std::uint64_t& debit = migrating[m.account];
      const std::uint64_t need = add_sat(debit, migration_debit(m));
      if (balance_with_aliases(state, m.account) < need) return true;
      // Booked only for an entry that stays, so a dropped migration takes no room from later ones.
      debit = need;
    }
    return false;
  });
  const std::size_t removed = before - pool.size();
  if (removed > 0) (void)confpool_save(pool);
  return removed;
}

std::vector<ConfTx> confpool_select(const std::vector<PoolEntry>& entries, const ChainState& state,
                                    std::uint64_t height) {
  std::vector<ConfTx> chosen;
  if (height < CONF_ACTIVATION_HEIGHT) return chosen;
  // Sorted as a copy; the caller's list keeps its order of arrival.
  std::vector<PoolEntry> ordered = entries;
  sort_conf_pool_by_fee(ordered);
  std::unordered_set<std::string> images;
  std::unordered_set<std::string> keys;
  std::unordered_map<std::string, std::uint64_t> pending;
  for (const PoolEntry& e : ordered) {
    // The limit counts accepted transactions, so rejected candidates do not use up places.
    if (chosen.size() >= CONFPOOL_BLOCK_CHOICE) break;
    const std::vector<std::string> ki = conf_tx_key_images(e.tx);
    bool clash = false;
    for (const std::string& k : ki) clash = clash || images.count(k) != 0;
    // Of two entries spending the same key image, the one sorted first wins, and the loser is
    // skipped before the costlier check below.
    if (clash) continue;
    if (!check_alone(state, e.tx, height)) continue;
    std::uint64_t need = 0;
    const MigrationTx* m = e.tx.is_migration() ? &std::get<MigrationTx>(e.tx.body) : nullptr;
    if (m != nullptr) {
      auto it = pending.find(m->account);
      need = add_sat(it == pending.end() ? 0 : it->second, migration_debit(*m));
      if (balance_with_aliases(state, m->account) < need) continue;
    }
    const std::vector<ConfOutput>& outs = outputs_of(e.tx);
    // Output keys must also differ from those already chosen, which a check of each transaction
    // alone cannot see.
    for (const ConfOutput& o : outs) clash = clash || keys.count(o.key) != 0;
    if (clash) continue;
    // Keys, images and debits are recorded only after the last test, so a skipped candidate blocks
    // nothing behind it.
    for (const ConfOutput& o : outs) keys.insert(o.key);
    for (const std::string& k : ki) images.insert(k);
    if (m != nullptr) pending[m->account] = need;
    chosen.push_back(e.tx);
  }
  return chosen;
}

std::set<std::string> pending_key_images(const std::vector<PoolEntry>& entries) {
  std::set<std::string> images;
  for (const PoolEntry& e : entries) {
    // Migrations add nothing here, since only transfers have inputs.
    if (const auto* t = std::get_if<TransferTx>(&e.tx.body)) {
      for (const ConfInput& in : t->inputs) images.insert(in.key_image);
    }
  }
  return images;
}

std::set<std::string> pooled_key_images() { return pending_key_images(confpool_load()); }

}  // namespace corvane
