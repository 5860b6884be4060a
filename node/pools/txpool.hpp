// The transparent pool: signed transparent transfers waiting for a block, kept only in
// zephyrium_mempool.json behind one process-wide lock. Every change reads the file, changes the
// list and writes the whole file back; admission, expiry, the choice for a block, fee replacement
// and confirmation marks all follow that pattern.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "node/records/mempool_tx.hpp"
#include "node/chain/block_store.hpp"
#include "node/records/transaction.hpp"
#include "platform/result.hpp"

namespace corvane {

inline constexpr std::uint64_t MEMPOOL_NOMINAL_SIZE = 250;
inline constexpr std::size_t MEMPOOL_CAPACITY = 10'000;
inline constexpr std::int64_t MEMPOOL_UNCONFIRMED_LIFETIME = 3'600;
inline constexpr std::int64_t MEMPOOL_CONFIRMED_LIFETIME = 604'800;
inline constexpr std::size_t MEMPOOL_BLOCK_CHOICE = 100;
inline constexpr std::uint32_t MEMPOOL_RELAY_BOUND = 16;

// ---- entries and transactions (no file, no lock) ----

MempoolTx new_mempool_tx(std::string tx_id, std::string sender, std::string receiver, std::uint64_t amount,
                         std::uint64_t fee);
MempoolTx transaction_to_mempool_tx(const Transaction& tx);
Transaction mempool_tx_to_transaction(const MempoolTx& tx, std::uint32_t block_index);
Result<void> verify_mempool_tx_signature(const MempoolTx& tx);
Result<void> validate_mempool_tx(const MempoolTx& tx);
const char* fee_tier(std::uint64_t fee_rate);
// Now minus the entry's timestamp, saturating; negative for a future timestamp.
std::int64_t mempool_entry_age(const MempoolTx& tx, std::int64_t now);
bool mempool_entry_too_old(const MempoolTx& tx, std::int64_t now);
bool mempool_entry_live(const MempoolTx& tx, std::int64_t now);

// ---- operations on a list the caller has read (no lock) ----

// True when the entry was appended; prints the outcome.
bool mempool_admit(std::vector<MempoolTx>& pool, const MempoolTx& entry);
// Removes the entries that are too old, keeping the order of the rest; returns how many went.
std::size_t expire_mempool_entries(std::vector<MempoolTx>& pool);
// The live entries by fee rate (older first on ties), at most 100.
std::vector<MempoolTx> top_mempool_txs(const std::vector<MempoolTx>& pool);
void print_mempool(const std::vector<MempoolTx>& pool);

// ---- the file and the lock ----

// Exclusive hold of the pool file lock. A holder that leaves by an exception poisons the lock;
// the next taker then gets PoisonedLock("mempool file mutex poisoned").
class MempoolFileLock {
 public:
  MempoolFileLock();
  ~MempoolFileLock();
  MempoolFileLock(const MempoolFileLock&) = delete;
  MempoolFileLock& operator=(const MempoolFileLock&) = delete;

 private:
  int exceptions_at_entry_;
};

// Lock held: reads and repairs the file; never fails.
std::vector<MempoolTx> mempool_load();
// Lock held: writes the file; a failure is printed and returned.
Result<void> mempool_save(const std::vector<MempoolTx>& pool);
std::vector<MempoolTx> load_mempool();
Result<void> save_mempool(const std::vector<MempoolTx>& pool);

// Admission under the lock. An admission whose file write fails is a refusal: the transaction
// would otherwise be lost while its sender is told it was taken.
bool submit_to_mempool(const MempoolTx& entry);
// The same with the refusal's reason (the text of the pool's "Mempool: …" line, or the file write's).
Result<void> submit_transfer(const MempoolTx& entry);
// The longest `timestamp_human` a peer's transfer may carry, in bytes.
inline constexpr std::size_t MEMPOOL_TIME_TEXT_MAX = 64;
// Admission of a transfer a peer sent: the pool's own fields (`claimed`, `relay_count` bounded by
// the relay limit) are set here, the unsigned time text is bounded, a `timestamp` (seconds) beyond
// the chain's future limit is refused, and so is a transfer its sender cannot pay (amount plus fee)
// from its confirmed balance less its other pending transfers. The refusal text, or nothing.
Result<void> check_peer_transfer(const MempoolTx& entry, const ChainState& state,
                                 const std::vector<MempoolTx>& pool, std::int64_t now);
// The rule of every admission: the sender's confirmed balance less its other live pending
// transfers covers amount plus fee.
Result<void> check_sender_funds(const MempoolTx& entry, const ChainState& state,
                                const std::vector<MempoolTx>& pool, std::int64_t now);
// check_peer_transfer, then submit_to_mempool under one pool lock; true when stored. The pool's
// own fields (`claimed`, `receiver_claimed`, `relay_count`, `size_bytes`, `fee_rate`) are set here.
bool submit_peer_transfer(MempoolTx entry);
// A peer's pool entries, their pool fields set as submit_peer_transfer sets them.
std::size_t submit_many_to_mempool(const std::vector<MempoolTx>& entries);
// The live entries by fee rate, at most max(1, min(limit, 10,000)).
std::vector<MempoolTx> mempool_snapshot(std::uint64_t limit);
void mark_mempool_confirmed(const std::vector<std::string>& tx_ids, std::uint32_t height);
// Raises the fee of a pending entry. A signed entry is refused: its fee is part of what the
// sender signed, so a new fee would make the entry invalid.
bool replace_by_fee(const std::string& tx_id, std::uint64_t new_fee);
inline constexpr std::string_view kFeeTxUnknown = "TX non trouvée ou déjà confirmée";
// The same with the reason of a refusal: kFeeTxUnknown, a fee not above the current one, a signed
// entry, or the file's write.
Result<void> replace_fee(const std::string& tx_id, std::uint64_t new_fee);
// Drops the pending entries the chain at `state` could no longer carry: every one once transparent
// transfers are closed, those whose replay tag the chain has spent, and those their sender's confirmed
// balance no longer covers beside its earlier entries (in pool order). Confirmed and expired entries
// are left to their lifetimes. Returns how many went.
std::size_t prune_mempool(const ChainState& state);
// Puts a transfer signed again with a higher fee in place of the pending entry `tx_id`: the same
// sender, receiver, amount and replay tag, admitted by the rules of every admission with the old
// entry left out. Nothing changes on a refusal (kFeeTxUnknown, the fee, another payment, a rule).
Result<void> replace_signed_transfer(const std::string& tx_id, const MempoolTx& replacement);
// Transactions of blocks a reorganisation abandoned: a claimed entry with the same identifier is
// unclaimed, a pending one is left, the others are admitted as new entries. Returns how many were
// unclaimed or admitted.
std::size_t return_transparent_txs(const std::vector<Transaction>& txs);

}  // namespace corvane
