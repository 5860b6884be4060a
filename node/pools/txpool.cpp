/*
 * Keeps the transparent pool in one JSON file and applies the rules for entering, leaving and
 * reordering it. An operation that changes the file takes MempoolFileLock, loads the list, edits
 * it in memory and saves it whole, so an edit that is not saved leaves no trace. Local, peer and
 * batch submissions meet in admit_checked, which tests the entry itself, then duplicates, chain
 * state, funds and capacity. mempool_load and mempool_save expect the lock to be held, while
 * load_mempool and save_mempool take it themselves; the mutex is not recursive, so the second pair
 * must not be called under the lock.
 */
#include "node/pools/txpool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "node/common/console.hpp"
#include "node/chain/chain_state.hpp"
#include "node/chain/consensus.hpp"
#include "node/privacy/orderings.hpp"
#include "node/common/pool_clock.hpp"
#include "node/pools/pool_io.hpp"
#include "node/common/store_file.hpp"
#include "node/keys/tx_signature.hpp"
#include "node/common/unicode_text.hpp"
#include "node/crypto/hash.hpp"
#include "platform/private_file.hpp"

namespace corvane {

namespace {

bool blank(std::string_view s) { return trim_white_space(s).empty(); }

// The chain state, read from its file the first time an admission needs it.
class StateSlot {
 public:
  // The reference lives as long as the slot. Sharing one slot across a batch means one load and
  // the same state for each of its entries.
  const ChainState& get() {
    if (!state_) state_ = load_chain_state();
    return *state_;
  }

 private:
  std::optional<ChainState> state_;
};

// The pool's line for a refusal, and the refusal with its reason.
Result<void> refuse(std::string reason) {
  write_stdout(fmt::format("Mempool: {}\n", reason));
  return fail(std::move(reason));
}

// The entry is appended only after the last check, so a refusal leaves the pool as it was. Claimed
// entries still count for the identifier, key image and capacity tests.
Result<void> admit_checked(std::vector<MempoolTx>& pool, const MempoolTx& entry, StateSlot& state) {
  if (auto v = validate_mempool_tx(entry); !v) return refuse(v.error());
  for (const MempoolTx& e : pool)
    if (e.tx_id == entry.tx_id) return fail(std::string("TX deja dans le pool"));
  const ChainState& s = state.get();
  // The next block is the earliest that could carry the entry, so its height decides: with
  // activation at 500, refusals would start once the chain stands at 499.
  if (s.block_height + 1 >= CONF_ACTIVATION_HEIGHT) {
    return refuse("transfert transparent refuse (modele confidentiel actif, utiliser une migration)");
  }
  // An empty key image is no replay tag, so two entries without one must not count as a match.
  if (!entry.key_image.empty()) {
    for (const MempoolTx& e : pool) {
      if (e.key_image == entry.key_image) {
        return refuse("rejeu refuse (key image deja en attente)");
      }
    }
    if (s.spent_key_images.count(entry.key_image) != 0) {
      return refuse("rejeu refuse (key image deja depensee)");
    }
  }
  // Every way in (a local send, the faucet, a peer, the mesh) pays from the same balance: one the
  // miner would skip for ever must not be announced as sent.
  if (auto funds = check_sender_funds(entry, s, pool, pool_now_seconds()); !funds) return refuse(funds.error());
  // A full pool refuses even a higher fee; nothing is evicted here to make room.
  if (pool.size() >= MEMPOOL_CAPACITY) return refuse(fmt::format("capacity reached ({} tx max)", MEMPOOL_CAPACITY));
  write_stdout(fmt::format("Mempool: TX ajoutee {} - {} ZPHR fee - {}\n", short16(entry.tx_id), entry.fee,
                  fee_tier(entry.fee_rate)));
  pool.push_back(entry);
  return {};
}

bool admit_with(std::vector<MempoolTx>& pool, const MempoolTx& entry, StateSlot& state) {
  return admit_checked(pool, entry, state).has_value();
}

// The pointers refer into the pool, so the vector must not grow, shrink or be reordered while they
// are in use.
std::vector<const MempoolTx*> live_by_fee_rate(const std::vector<MempoolTx>& pool, std::int64_t now) {
  std::vector<const MempoolTx*> refs;
  for (const MempoolTx& e : pool)
    if (mempool_entry_live(e, now)) refs.push_back(&e);
  sort_mempool_by_fee_rate(refs);
  return refs;
}

// Guards the flag below as well, which is read and written only while this is held.
std::mutex g_mempool_mutex;
// Stays set once raised, so after one holder leaves by an exception each later taker in this
// process is turned away.
bool g_mempool_poisoned = false;

}  // namespace

// ---- entries and transactions ----

MempoolTx new_mempool_tx(std::string tx_id, std::string sender, std::string receiver, std::uint64_t amount,
                         std::uint64_t fee) {
  MempoolTx tx;
  tx.tx_id = std::move(tx_id);
  tx.sender = std::move(sender);
  tx.receiver = std::move(receiver);
  tx.amount = amount;
  tx.fee = fee;
  // Integer division: a fee of 1,000 gives rate 4, and a fee under 250 gives 0.
  tx.fee_rate = fee / MEMPOOL_NOMINAL_SIZE;
  tx.size_bytes = MEMPOOL_NOMINAL_SIZE;
  tx.timestamp = pool_now_seconds();
  return tx;
}

// The numeric timestamp is the moment of conversion, so the entry's lifetime starts anew; the
// transaction's own time survives as text.
MempoolTx transaction_to_mempool_tx(const Transaction& t) {
  MempoolTx tx = new_mempool_tx(t.tx_id, t.sender_address, t.receiver_address, t.amount, t.fee);
  // Assigning through the base copies the whole shared part, so a field added to that base travels
  // along without a change here.
  static_cast<TransferRingFields&>(tx) = t;
  static_cast<TransferSignatureFields&>(tx) = t;
  tx.timestamp_human = t.timestamp;
  return tx;
}

// The numeric timestamp, the fee rate and the relay count are left behind; the text time becomes
// the transaction's timestamp.
Transaction mempool_tx_to_transaction(const MempoolTx& m, std::uint32_t block_index) {
  Transaction t;
  t.tx_id = m.tx_id;
  t.sender_address = m.sender;
  t.receiver_address = m.receiver;
  static_cast<TransferRingFields&>(t) = m;
  static_cast<TransferSignatureFields&>(t) = m;
  t.amount = m.amount;
  t.fee = m.fee;
  t.timestamp = m.timestamp_human;
  t.block_index = block_index;
  return t;
}

namespace {

// Entries whose signature was found valid, by the digest of everything but the pool's own fields:
// every load of the pool file checks every entry, and verifying them all again each time made one
// status answer take most of a second on a full pool.
class VerifiedEntries {
 public:
  // Resets the fields that change while an entry waits, so claiming or relaying it keeps its
  // digest. A change elsewhere in the JSON, such as in the fee, gives another digest and forces a
  // new verification.
  static std::string key(const MempoolTx& tx) {
    MempoolTx signed_part = tx;
    signed_part.claimed = false;
    signed_part.receiver_claimed = false;
    signed_part.relay_count = 0;
    signed_part.timestamp = 0;
    std::string text;
    write_mempool_tx_json(signed_part, text);
    auto d = crypto::sha256(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
  }
  bool contains(const std::string& k) {
    std::lock_guard lock(mutex_);
    return keys_.count(k) != 0;
  }
  // The set is emptied once it holds 40,000 digests. Forgetting one costs only a repeated
  // verification.
  void add(std::string k) {
    std::lock_guard lock(mutex_);
    // Bounded: a full pool's worth several times over, then it starts again.
    if (keys_.size() >= 4 * MEMPOOL_CAPACITY) keys_.clear();
    keys_.insert(std::move(k));
  }

 private:
  // A lock of its own, because signatures can also be verified by callers that do not hold the
  // pool file lock.
  std::mutex mutex_;
  std::unordered_set<std::string> keys_;
};

VerifiedEntries& verified_entries() {
  // Allocated once and never deleted, so it stays usable while other static objects are destroyed
  // at exit.
  static auto* v = new VerifiedEntries();
  return *v;
}

}  // namespace

// Only successes are remembered, so an invalid entry is verified again each time. Two threads may
// both miss the same digest, which merely repeats work.
Result<void> verify_mempool_tx_signature(const MempoolTx& tx) {
  std::string k = VerifiedEntries::key(tx);
  if (verified_entries().contains(k)) return {};
  auto r = verify_tx_signature(mempool_tx_to_transaction(tx, 0));
  if (r) verified_entries().add(std::move(k));
  return r;
}

Result<void> check_peer_transfer(const MempoolTx& e, const ChainState& s, const std::vector<MempoolTx>& pool,
                                 std::int64_t now) {
  if (e.timestamp_human.size() > MEMPOOL_TIME_TEXT_MAX) return fail("TX refusee: texte d'heure trop long");
  const auto future = static_cast<std::int64_t>(FUTURE_LIMIT_MS / 1000);
  // Comparing first keeps a hugely negative timestamp out of the subtraction, where it could
  // overflow.
  if (e.timestamp > now && e.timestamp - now > future) return fail("TX refusee: horodatage trop loin dans le futur");
  return check_sender_funds(e, s, pool, now);
}

Result<void> check_sender_funds(const MempoolTx& e, const ChainState& s, const std::vector<MempoolTx>& pool,
                                std::int64_t now) {
  std::uint64_t cost = 0;
  if (__builtin_add_overflow(e.amount, e.fee, &cost)) return fail("TX refusee: montant invalide");
  auto it = s.balances.find(e.sender);
  const std::uint64_t balance = it == s.balances.end() ? 0 : it->second;
  std::uint64_t pending = 0;
  for (const MempoolTx& p : pool) {
    // The entry's own identifier is skipped so that it is not charged twice when it is already in
    // the list. Claimed and expired entries no longer reserve funds.
    if (p.sender != e.sender || p.tx_id == e.tx_id || !mempool_entry_live(p, now)) continue;
    std::uint64_t c = 0;
    // An overflowing total is pinned to the maximum, so a sum that wrapped round to a small number
    // cannot let a transfer through.
    if (__builtin_add_overflow(p.amount, p.fee, &c) || __builtin_add_overflow(pending, c, &pending))
      pending = std::numeric_limits<std::uint64_t>::max();
  }
  // The first test keeps balance - cost from going below zero. With a balance of 100 and 60
  // pending, a cost of 40 passes because 60 is not above 60; a cost of 41 is refused because 60 is
  // above 59.
  if (cost > balance || pending > balance - cost) return fail("TX refusee: solde confirme insuffisant");
  return {};
}

namespace {
// What the pool keeps about an entry is its own business, never the sender's: its state, how far
// it was relayed, and the size and rate its place in the fee order comes from.
void take_pool_fields(MempoolTx& entry) {
  entry.claimed = false;
  entry.receiver_claimed = false;
  // The count is only ever lowered, so a smaller one from the sender is kept.
  entry.relay_count = std::min(entry.relay_count, MEMPOOL_RELAY_BOUND);
  entry.size_bytes = MEMPOOL_NOMINAL_SIZE;
  entry.fee_rate = entry.fee / MEMPOOL_NOMINAL_SIZE;
}
}  // namespace

bool submit_peer_transfer(MempoolTx entry) {
  take_pool_fields(entry);
  MempoolFileLock lock;
  std::vector<MempoolTx> pool = mempool_load();
  // Expired entries go first so that they take up no capacity. The result is remembered because
  // their removal is written even when the new entry is refused.
  const bool expired = expire_mempool_entries(pool) > 0;
  StateSlot state;
  const std::int64_t now = pool_now_seconds();
  bool admitted = false;
  // Must run before the timestamp is overwritten below, which would hide a time too far in the
  // future.
  if (auto ok = check_peer_transfer(entry, state.get(), pool, now); !ok) {
    write_stdout(fmt::format("Mempool: {}\n", ok.error()));
  } else {
    entry.timestamp = now;  // the time it was received here: what its expiry counts from
    admitted = admit_with(pool, entry, state);
  }
  if (!expired && !admitted) return false;
  if (!mempool_save(pool)) return false;
  return admitted;
}

std::int64_t mempool_entry_age(const MempoolTx& tx, std::int64_t now) {
  std::int64_t age = 0;
  // Overflow upwards needs a negative timestamp and overflow downwards a positive one, so the sign
  // tells which limit to return.
  if (__builtin_sub_overflow(now, tx.timestamp, &age))
    return tx.timestamp < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return age;
}

// The limit itself is still allowed: a pending entry aged 3,600 seconds stays and one aged 3,601
// goes, while a claimed one has 604,800. A future timestamp gives a negative age and is not too
// old.
bool mempool_entry_too_old(const MempoolTx& tx, std::int64_t now) {
  const std::int64_t age = mempool_entry_age(tx, now);
  return tx.claimed ? age > MEMPOOL_CONFIRMED_LIFETIME : age > MEMPOOL_UNCONFIRMED_LIFETIME;
}

// Live entries are the ones offered to blocks and counted as pending spending. A claimed entry is
// not live, yet stays in the file for its longer lifetime.
bool mempool_entry_live(const MempoolTx& tx, std::int64_t now) {
  return !tx.claimed && mempool_entry_age(tx, now) <= MEMPOOL_UNCONFIRMED_LIFETIME;
}

// The cheap field tests come before the signature, the costly step. This runs on admission and
// again on each entry mempool_load reads, so a rule tightened here also removes entries already
// stored.
Result<void> validate_mempool_tx(const MempoolTx& tx) {
  if (blank(tx.tx_id)) return fail("TX invalide: id vide");
  if (blank(tx.sender) || blank(tx.receiver)) return fail("TX invalide: adresse source ou destination vide");
  if (tx.sender == tx.receiver) return fail("TX invalide: source et destination identiques");
  if (tx.amount == 0) return fail("TX invalide: montant nul");
  if (auto v = verify_mempool_tx_signature(tx); !v) return fail("TX invalide: " + v.error());
  // Claimed entries are exempt, because they go by the longer limit in mempool_entry_too_old.
  if (!tx.claimed && mempool_entry_age(tx, pool_now_seconds()) > MEMPOOL_UNCONFIRMED_LIFETIME)
    return fail("TX invalide: transaction expiree");
  return {};
}

// With the nominal size of 250, a fee of 1,500 has rate 6 and so reads "Rapide".
const char* fee_tier(std::uint64_t fee_rate) {
  if (fee_rate <= 1) return "Lent";
  if (fee_rate <= 5) return "Normal";
  if (fee_rate <= 10) return "Rapide";
  return "Prioritaire";
}

// ---- operations on a list ----

bool mempool_admit(std::vector<MempoolTx>& pool, const MempoolTx& entry) {
  // The slot starts empty on each call, so a loop over this function would reload the chain state;
  // submit_many_to_mempool shares one slot instead.
  StateSlot state;
  return admit_with(pool, entry, state);
}

std::size_t expire_mempool_entries(std::vector<MempoolTx>& pool) {
  const std::int64_t now = pool_now_seconds();
  const std::size_t before = pool.size();
  std::erase_if(pool, [now](const MempoolTx& e) { return mempool_entry_too_old(e, now); });
  return before - pool.size();
}

std::vector<MempoolTx> top_mempool_txs(const std::vector<MempoolTx>& pool) {
  std::vector<const MempoolTx*> refs = live_by_fee_rate(pool, pool_now_seconds());
  // The cut comes after the sort, so what falls off is the lowest rates.
  if (refs.size() > MEMPOOL_BLOCK_CHOICE) refs.resize(MEMPOOL_BLOCK_CHOICE);
  std::vector<MempoolTx> top;
  top.reserve(refs.size());
  for (const MempoolTx* e : refs) top.push_back(*e);
  return top;
}

void print_mempool(const std::vector<MempoolTx>& pool) {
  std::vector<const MempoolTx*> live = live_by_fee_rate(pool, pool_now_seconds());
  std::uint64_t fees = 0;
  // The total stops at UINT64_MAX instead of wrapping round to a small number.
  for (const MempoolTx* e : live) fees = fees > UINT64_MAX - e->fee ? UINT64_MAX : fees + e->fee;
  std::string text = "\nMEMPOOL ZEPHYRIUM\n";
  text += fmt::format("  TX pending : {}\n", live.size());
  text += fmt::format("  Fees total : {} ZPHR\n", fees);
  // Details are given for the five best rates only; with 8 live entries the closing line counts
  // the other 3.
  for (std::size_t i = 0; i < live.size() && i < 5; ++i) {
    const MempoolTx& e = *live[i];
    text += fmt::format("\n  {} TX: {}...\n", fee_tier(e.fee_rate), short16(e.tx_id));
    text += fmt::format("     Fee: {} ZPHR | Rate: {}/byte | {} ZPHR\n", e.fee, e.fee_rate, e.amount);
    text += fmt::format("     De: {}...\n", first_bytes(e.sender, 20));
  }
  if (live.size() > 5) text += fmt::format("\n  ... et {} autres TX\n", live.size() - 5);
  write_stdout(text);
}

// ---- the file and the lock ----

MempoolFileLock::MempoolFileLock() : exceptions_at_entry_(std::uncaught_exceptions()) {
  g_mempool_mutex.lock();
  if (g_mempool_poisoned) {
    // A constructor that throws gets no destructor call, so the mutex has to be released by hand.
    g_mempool_mutex.unlock();
    throw PoisonedLock("mempool file mutex poisoned");
  }
}

MempoolFileLock::~MempoolFileLock() {
  // More exceptions in flight than at construction means this scope is being left by a throw.
  // Comparing counts, not merely testing for one, keeps a lock taken during another exception's
  // unwinding from being poisoned wrongly.
  if (std::uncaught_exceptions() > exceptions_at_entry_) g_mempool_poisoned = true;
  g_mempool_mutex.unlock();
}

// A missing, unreadable or corrupt file gives an empty list, and only a corrupt one is moved
// aside. Otherwise the entries are filtered and sorted, and the file is rewritten if some were
// dropped.
std::vector<MempoolTx> mempool_load() {
  const std::filesystem::path path = mempool_path();
  std::error_code ec;
  if (path.has_parent_path()) (void)platform::create_folders(path.parent_path(), platform::FileAccess::standard);
  ec.clear();
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec)) return {};

  auto text = read_whole_file(path);
  if (!text) {
    write_stdout(fmt::format("Unable to read mempool file {}: {}. Starting with empty mempool.\n", path.string(),
                    text.error()));
    return {};
  }

  auto parsed = read_mempool_file_json(*text);
  if (!parsed) {
    write_stdout(fmt::format("Corrupted mempool file {}: {}. Backing it up and resetting mempool.\n", path.string(),
                    parsed.error()));
    std::error_code st;
    (void)std::filesystem::status(path, st);
    if (!st && std::filesystem::exists(path, st)) {
      std::string name = "zephyrium_mempool.json";
      if (path.has_filename() && valid_utf8(path.filename().string())) name = path.filename().string();
      // The backup stays in the same folder, and the time in its name keeps backups from different
      // seconds apart.
      std::filesystem::path backup = path.parent_path() / fmt::format("{}.corrupt.{}", name, pool_now_seconds());
      std::error_code rn;
      std::filesystem::rename(path, backup, rn);
    }
    return {};
  }

  const std::int64_t now = pool_now_seconds();
  std::vector<MempoolTx> kept;
  kept.reserve(parsed->size());
  std::unordered_set<std::string> seen;
  bool changed = false;
  for (MempoolTx& e : *parsed) {
    // Lowering the count does not set changed, so it reaches the file with the next save.
    if (e.relay_count > MEMPOOL_RELAY_BOUND) e.relay_count = MEMPOOL_RELAY_BOUND;
    // The first entry with an identifier claims it before validation, so later copies are dropped
    // even if that first one is then rejected.
    if (!seen.insert(e.tx_id).second) {
      changed = true;
      continue;
    }
    // Validation covers the age of pending entries; the second test adds the limit for claimed
    // ones.
    if (!validate_mempool_tx(e) || mempool_entry_too_old(e, now)) {
      changed = true;
      continue;
    }
    kept.push_back(std::move(e));
  }
  // Sorting comes before the cut to capacity, so the entries lost are those ranked last. The
  // resulting order is also the one in which prune_mempool charges a sender's entries.
  sort_mempool_file_by_fee_rate(kept);
  if (kept.size() > MEMPOOL_CAPACITY) {
    kept.resize(MEMPOOL_CAPACITY);
    (void)mempool_save(kept);
  } else if (changed) {
    (void)mempool_save(kept);
  }
  return kept;
}

Result<void> mempool_save(const std::vector<MempoolTx>& pool) {
  const std::filesystem::path path = mempool_path();
  std::error_code ec;
  if (path.has_parent_path()) (void)platform::create_folders(path.parent_path(), platform::FileAccess::standard);
  std::string text;
  // The text is complete before the file is touched, so an exception while building it leaves the
  // old contents in place.
  write_mempool_file_json(pool, text);
  auto w = write_restricted(path, text, false);
  if (!w) {
    write_stdout(fmt::format("Failed to save mempool {}: {}\n", path.string(), w.error()));
    return fail(fmt::format("Failed to save mempool {}: {}", path.string(), w.error()));
  }
  return {};
}

std::vector<MempoolTx> load_mempool() {
  MempoolFileLock lock;
  return mempool_load();
}

Result<void> save_mempool(const std::vector<MempoolTx>& pool) {
  MempoolFileLock lock;
  return mempool_save(pool);
}

Result<void> submit_transfer(const MempoolTx& entry) {
  MempoolFileLock lock;
  std::vector<MempoolTx> pool = mempool_load();
  const bool expired = expire_mempool_entries(pool) > 0;
  StateSlot state;
  Result<void> admitted = admit_checked(pool, entry, state);
  // After an expiry the list is saved even for a refused entry. A failed save is then what the
  // caller gets; otherwise it is the refusal.
  if (!expired && !admitted) return admitted;
  if (auto saved = mempool_save(pool); !saved) return saved;
  return admitted;
}

bool submit_to_mempool(const MempoolTx& entry) { return submit_transfer(entry).has_value(); }

// One lock, one load and one save serve the whole batch. Entries admitted earlier count against
// later ones: with a balance of 100 and two transfers costing 60 each from one sender, only the
// first gets in.
std::size_t submit_many_to_mempool(const std::vector<MempoolTx>& entries) {
  MempoolFileLock lock;
  std::vector<MempoolTx> pool = mempool_load();
  const bool expired = expire_mempool_entries(pool) > 0;
  StateSlot state;
  std::size_t admitted = 0;
  for (const MempoolTx& e : entries) {
    MempoolTx copy = e;
    take_pool_fields(copy);
    if (admit_with(pool, copy, state) && admitted < SIZE_MAX) ++admitted;
  }
  if (!expired && admitted == 0) return 0;
  if (!mempool_save(pool)) return 0;
  return admitted;
}

std::vector<MempoolTx> mempool_snapshot(std::uint64_t limit) {
  MempoolFileLock lock;
  std::vector<MempoolTx> pool = mempool_load();
  if (expire_mempool_entries(pool) > 0) (void)mempool_save(pool);
  // A limit of 0 still yields one entry, and 50,000 is cut to 10,000.
  const std::uint64_t n = limit == 0 ? 1 : std::min<std::uint64_t>(limit, MEMPOOL_CAPACITY);
  std::vector<const MempoolTx*> refs = live_by_fee_rate(pool, pool_now_seconds());
  if (refs.size() > n) refs.resize(n);
  std::vector<MempoolTx> snap;
  snap.reserve(refs.size());
  for (const MempoolTx* e : refs) snap.push_back(*e);
  return snap;
}

// Identifiers the pool does not hold are ignored, and the height appears only in the printed line.
void mark_mempool_confirmed(const std::vector<std::string>& tx_ids, std::uint32_t height) {
  MempoolFileLock lock;
  std::vector<MempoolTx> pool = mempool_load();
  const std::unordered_set<std::string> ids(tx_ids.begin(), tx_ids.end());
  for (MempoolTx& e : pool) {
    if (ids.count(e.tx_id) == 0) continue;
    // The entry is marked, not removed: its identifier stays blocked for new admissions, and
    // return_transparent_txs can make it pending again.
    e.claimed = true;
    write_stdout(fmt::format("TX confirmee bloc #{} : {}...\n", height, short16(e.tx_id)));
  }
  (void)mempool_save(pool);
}

bool replace_by_fee(const std::string& tx_id, std::uint64_t new_fee) {
  return replace_fee(tx_id, new_fee).has_value();
}

Result<void> replace_fee(const std::string& tx_id, std::uint64_t new_fee) {
  MempoolFileLock lock;
  std::vector<MempoolTx> pool = mempool_load();
  auto it = std::find_if(pool.begin(), pool.end(),
                         [&](const MempoolTx& e) { return e.tx_id == tx_id && !e.claimed; });
  if (it == pool.end()) return fail(std::string(kFeeTxUnknown));
  if (new_fee <= it->fee) return fail(fmt::format("Les nouveaux frais doivent dépasser les actuels ({} ZPHR)", it->fee));
  if (!it->signature.empty()) {
    write_stdout(fmt::format("RBF refuse: TX {}... est signee, son fee ne peut changer sans nouvelle signature\n",
                    short16(it->tx_id)));
    return fail(std::string("TX signée : ses frais font partie de la signature et ne peuvent changer"));
  }
  const std::uint64_t old_fee = it->fee;
  it->fee = new_fee;
  // The stored size may be 0, so the divisor is kept at 1 or more.
  it->fee_rate = new_fee / std::max<std::uint64_t>(it->size_bytes, 1);
  // The new time restarts the entry's lifetime and places it behind older entries of the same
  // rate.
  it->timestamp = pool_now_seconds();
  write_stdout(fmt::format("RBF: TX {}... fee {} -> {} ZPHR\n", short16(it->tx_id), old_fee, new_fee));
  if (auto saved = mempool_save(pool); !saved) return saved;
  return {};
}

std::size_t prune_mempool(const ChainState& state) {
  MempoolFileLock lock;
  std::vector<MempoolTx> pool = mempool_load();
  const std::int64_t now = pool_now_seconds();
  // The same next-block rule as in admit_checked, so both close at the same height.
  const bool closed = state.block_height + 1 >= CONF_ACTIVATION_HEIGHT;
  std::unordered_map<std::string, std::uint64_t> debit;  // per sender, in pool order
  std::vector<MempoolTx> kept;
  kept.reserve(pool.size());
  for (MempoolTx& e : pool) {
    const char* reason = nullptr;
    if (e.claimed || !mempool_entry_live(e, now)) {
      // Confirmed entries stay for their lifetime; expired ones go by expiry.
    } else if (closed) {
      reason = "modele confidentiel actif";
    } else if (!e.key_image.empty() && state.spent_key_images.count(e.key_image) != 0) {
      reason = "key image deja depensee";
    } else {
      auto it = state.balances.find(e.sender);
      const std::uint64_t balance = it == state.balances.end() ? 0 : it->second;
      std::uint64_t& owed = debit[e.sender];
      std::uint64_t cost = 0;
      // Only entries that are kept add to owed. With a balance of 100 and costs of 50, 60 and 40
      // in pool order, the first stays, the second is dropped because 50 is above 40, and the
      // third stays, bringing the total to 90.
      if (__builtin_add_overflow(e.amount, e.fee, &cost) || cost > balance || owed > balance - cost)
        reason = "solde confirme insuffisant";
      else
        owed += cost;
    }
    if (reason != nullptr) {
      write_stdout(fmt::format("Mempool: TX retiree {} - {}\n", short16(e.tx_id), reason));
      continue;
    }
    kept.push_back(std::move(e));
  }
  // Moving entries out leaves the length of pool unchanged, so the difference is the number
  // dropped.
  const std::size_t dropped = pool.size() - kept.size();
  if (dropped > 0) (void)mempool_save(kept);
  return dropped;
}

Result<void> replace_signed_transfer(const std::string& tx_id, const MempoolTx& replacement) {
  MempoolFileLock lock;
  std::vector<MempoolTx> pool = mempool_load();
  auto it = std::find_if(pool.begin(), pool.end(),
                         [&](const MempoolTx& e) { return e.tx_id == tx_id && !e.claimed; });
  if (it == pool.end()) return fail(std::string(kFeeTxUnknown));
  if (replacement.fee <= it->fee)
    return fail(fmt::format("Les nouveaux frais doivent dépasser les actuels ({} ZPHR)", it->fee));
  // Only the same payment with another fee: same sender, receiver and amount, and the same replay
  // tag, so that the chain can never take both.
  if (replacement.sender != it->sender || replacement.receiver != it->receiver ||
      replacement.amount != it->amount || it->key_image.empty() || replacement.key_image != it->key_image)
    return refuse("RBF refuse: la TX de remplacement n'est pas le meme paiement");
  // Copied because the erase below invalidates the iterator and the final message still needs the
  // old fee.
  const MempoolTx old = *it;
  // The old entry has to leave first, or admit_checked would refuse the replacement for sharing
  // its key image. Only the list in memory changes here, so a refusal returns without saving and
  // the file still holds the old entry.
  pool.erase(it);
  MempoolTx entry = replacement;
  take_pool_fields(entry);
  StateSlot state;
  if (auto admitted = admit_checked(pool, entry, state); !admitted) return admitted;
  write_stdout(fmt::format("RBF: TX {}... fee {} -> {} ZPHR\n", short16(old.tx_id), old.fee, entry.fee));
  if (auto saved = mempool_save(pool); !saved) return saved;
  return {};
}

std::size_t return_transparent_txs(const std::vector<Transaction>& txs) {
  std::size_t count = 0;
  std::vector<MempoolTx> fresh;
  {
    // The inner block releases the lock before submit_many_to_mempool takes it again.
    MempoolFileLock lock;
    std::vector<MempoolTx> pool = mempool_load();
    bool unclaimed = false;
    for (const Transaction& t : txs) {
      auto it = std::find_if(pool.begin(), pool.end(), [&](const MempoolTx& e) { return e.tx_id == t.tx_id; });
      if (it == pool.end()) {
        fresh.push_back(transaction_to_mempool_tx(t));
      } else if (it->claimed) {
        it->claimed = false;
        unclaimed = true;
        ++count;
      }
    }
    if (unclaimed) (void)mempool_save(pool);
  }
  // These pass the full admission rules, so one whose sender can no longer pay is refused and not
  // counted.
  if (!fresh.empty()) count += submit_many_to_mempool(fresh);
  return count;
}

}  // namespace corvane
