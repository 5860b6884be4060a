// The block store: the node's chain as one shared list behind the chain lock, a cache of the chain
// state of that list, the block file zephyrium_blocks.json with its repair at start-up, the append of
// a locally mined block, pool reconciliation, and the import of block segments by cumulative work.
#pragma once
#include <cstdint>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "node/chain/chain_state.hpp"
#include "node/chain/difficulty.hpp"

namespace corvane {

inline constexpr std::size_t MAX_REORG_DEPTH = 10;
inline constexpr std::size_t FORK_FLOOR = 63;
inline constexpr std::size_t MAX_BLOCKS_SINCE = 512;

// Thrown to the task that meets a lock whose previous holder failed while holding it. Task runners
// end the task with this message.
class PoisonedLock : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the chain needs of the two transaction pools. The pools register their implementation with
// set_chain_pools; without one, reconciliation and the return of abandoned transactions do nothing.
// Calls happen with the chain lock held, so an implementation takes only its own pool locks.
class ChainPools {
public:
    virtual ~ChainPools() = default;
    // Drops confidential entries the next block could no longer carry (spent, too old, of the other
    // signature kind, past the chain's outputs or their account's balance).
    virtual void prune_confpool(const ChainState& state) = 0;
    // The same after a reorganisation whose first new block is at `fork_height`: entries leaning on
    // the new branch are checked whole again.
    virtual void recheck_confpool_after_fork(const ChainState& state, std::uint64_t fork_height) {
        (void)fork_height;
        prune_confpool(state);
    }
    // Drops transparent entries the next block could no longer carry (closed, spent, unpaid); called
    // after the blocks' own entries are marked as included.
    virtual void prune_mempool(const ChainState& state) { (void)state; }
    // Marks transparent entries with these identifiers as included in the block at `height`.
    virtual void mark_mempool_confirmed(const std::vector<std::string>& tx_ids, std::uint32_t height) = 0;
    // Gives back transparent transactions of abandoned blocks: under the pool file lock, an entry with
    // the same identifier that is claimed is unclaimed, one that is pending is left, and the others are
    // submitted as new entries. Returns how many were unclaimed or admitted.
    virtual std::size_t return_transparent_txs(const std::vector<Transaction>& txs) = 0;
    // Offers a confidential transaction of an abandoned block; true when admitted.
    virtual bool confpool_admit(const ConfTx& tx) = 0;
};
void set_chain_pools(std::shared_ptr<ChainPools> pools);
std::shared_ptr<ChainPools> chain_pools();

class SharedChain;

// Exclusive access to the shared chain. A holder that leaves by an exception poisons the lock.
class ChainGuard {
public:
    explicit ChainGuard(SharedChain& chain);
    ~ChainGuard();
    ChainGuard(const ChainGuard&) = delete;
    ChainGuard& operator=(const ChainGuard&) = delete;

    const std::vector<MinedBlock>& blocks() const;
    // Replaces the list; the first `kept_prefix` blocks are the unchanged blocks of the old list.
    void replace(std::vector<MinedBlock> blocks, std::size_t kept_prefix);
    void append(MinedBlock block);
    // Moves the list out, leaving it empty; the caller gives a list back with replace before it
    // lets go of the lock. The kept compact bytes stay with the list taken.
    std::vector<MinedBlock> take();
    // The block file's text, built from the kept compact bytes of the unchanged blocks; valid
    // until the list changes.
    std::string_view file_text();
    // The length of block i's compact JSON in file_text(); call file_text() first.
    std::size_t encoded_size(std::size_t i) const;
    // Writes the block file alone; false when the write failed (the error is printed).
    bool save();
    // Brings the block file to file_text(): when it is known to hold the first blocks of it, the
    // new blocks' bytes are appended in place of its closing bracket; otherwise (a list changed
    // other than at its end, a failed write, the first write of a run) it is rewritten whole.
    Result<void> write_file(const std::filesystem::path& path);
    // A failed write is repaired by the next writer: it saves the whole chain again.
    bool save_pending() const;
    void set_save_pending(bool pending);
    // Marks the lock poisoned (the holder failed).
    void poison();

private:
    SharedChain& chain_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
};

class SharedChain : public std::enable_shared_from_this<SharedChain> {
public:
    SharedChain() = default;
    explicit SharedChain(std::vector<MinedBlock> blocks);
    // Throws PoisonedLock("shared chain mutex poisoned") when a holder failed.
    ChainGuard lock() { return ChainGuard(*this); }

private:
    friend class ChainGuard;
    std::mutex mutex_;
    bool poisoned_ = false;
    bool save_pending_ = false;
    std::vector<MinedBlock> blocks_;
    // The block file's text for the first encoded_ends_.size() blocks, closing bracket included,
    // filled on first save and kept so that appends do not re-serialise the old blocks; the end of
    // each block's compact JSON in it.
    std::string encoded_ = "[]";
    std::vector<std::size_t> encoded_ends_;
    // How many blocks of encoded_ the block file holds, byte for byte and closed by its bracket;
    // none when not known.
    std::optional<std::size_t> on_disk_;
};

class StateCache : public std::enable_shared_from_this<StateCache> {
public:
    // A copy of the cached state when it belongs to exactly this list and difficulty.
    std::optional<ChainState> cached_state_for(std::span<const MinedBlock> blocks, std::uint64_t difficulty);
    // The same, moved out of the cache (which is left empty) to spare a copy of a large state; the
    // caller, holding the chain lock, remembers a state again before it lets go.
    std::optional<ChainState> take_state_for(std::span<const MinedBlock> blocks, std::uint64_t difficulty);
    // The cached state itself, shared and never changed: a reader of a large state pays no copy.
    std::shared_ptr<const ChainState> shared_state_for(std::span<const MinedBlock> blocks, std::uint64_t difficulty);
    void remember_state(std::span<const MinedBlock> blocks, ChainState state);
    // The state last remembered, whatever list it belongs to; none while a holder of the chain
    // lock has taken it out.
    std::shared_ptr<const ChainState> latest_state();
    void clear();
    void poison();

private:
    struct Entry {
        std::shared_ptr<ChainState> state;  // shared only with readers of shared_state_for
        std::string tip_hash;
        std::size_t count;
        std::uint64_t difficulty;
    };
    std::mutex mutex_;
    bool poisoned_ = false;
    std::optional<Entry> entry_;
};

struct BlockStore {
    std::shared_ptr<SharedChain> chain;
    std::shared_ptr<StateCache> cache;
};

// Queries of the shared chain.
std::uint32_t chain_tip_index(SharedChain& chain);
std::string chain_tip_hash(SharedChain& chain);
std::pair<std::uint32_t, std::string> chain_tip(SharedChain& chain);
bool chain_has_block(SharedChain& chain, const std::string& hash);
// Blocks above `from`, at most `limit` (1 to MAX_BLOCKS_SINCE) and, past the first, no more than
// their compact JSON, commas included, fits in `max_bytes`.
std::vector<MinedBlock> chain_blocks_since(SharedChain& chain, std::uint32_t from, std::size_t limit,
                                           std::size_t max_bytes = SIZE_MAX);
u128 chain_cumulative_work(SharedChain& chain);

// The block file is there but cannot be read, or a corrupted one could not be set aside: the node
// does not start, since its next save would replace blocks it never read.
class BlockStoreUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Compact JSON array of the blocks.
std::string encode_blocks(std::span<const MinedBlock> blocks);
// Throws BlockStoreUnreadable; a missing file gives an empty chain.
BlockStore load_block_store();
// Writes the block file; false when serialisation or the write failed (the error is printed).
bool save_blocks(std::span<const MinedBlock> blocks);
// Appends a locally mined block and saves the chain; a block whose save fails is not kept.
void append_mined_block(SharedChain& chain, StateCache& cache, MinedBlock block);
void reconcile_pools_after_blocks(std::span<const MinedBlock> blocks);
// The same with the state of the chain that now holds the blocks.
void reconcile_pools_after_blocks(std::span<const MinedBlock> blocks, const ChainState& state);
// Whether the calling thread holds the lock of some shared chain.
bool this_thread_holds_a_chain_lock();
// A block after which transparent pool entries may no longer be valid: it moves balances, spends
// replay tags, or is the last before transparent transfers close.
bool changes_transparent_pool_rules(const MinedBlock& b);
// What the block file holds for an account: the transfers it sends or receives (with their
// block's height), the transparent rewards its blocks pay it, and the tx_pubkey of each migration
// that moved its balance to stealth outputs.
struct ChainActivity {
    std::vector<std::pair<Transaction, std::uint32_t>> transfers;
    std::vector<BlockPayout> rewards;
    std::set<std::string> migration_tx_pubkeys;
};
ChainActivity chain_activity_for_address(const std::string& address);

namespace segment {
struct Rejected {
    std::string message;
};
struct Empty {};
struct Extended {
    std::size_t added;
};
struct Reorganised {
    std::size_t removed;
    std::size_t added;
    // The confidential transactions of the abandoned blocks that the pool took back, to be
    // relayed again: peers that saw them mined dropped them from their pools.
    std::vector<ConfTx> handed_back = {};
};
struct ParentNotFound {};
struct NothingNew {};
struct TooDeep {
    std::size_t removed;
};
// The blocks were valid but could not be saved: the chain stays as it is on disk.
struct NotSaved {};
}  // namespace segment
using SegmentOutcome = std::variant<segment::Rejected, segment::Empty, segment::Extended, segment::Reorganised,
                                    segment::ParentNotFound, segment::NothingNew, segment::TooDeep,
                                    segment::NotSaved>;

// Adopts a segment that brings more work; one whose save fails is refused whole (NotSaved).
SegmentOutcome import_segment(SharedChain& chain, StateCache& cache, std::vector<MinedBlock> segment);
// After an import that took blocks, outside the chain lock: an import parses, copies and replays
// large values, and what it freed goes back to the system, at most every few seconds since the
// walk over the heap has its own cost.
void give_back_memory_after_import();

}  // namespace corvane
