/*
 * Keeps the node's chain, its cached state, the files on disk and the transaction pools in step. A
 * writer takes the chain lock, repairs an earlier failed save, validates the new blocks against a
 * cached or replayed state, changes the list through ChainGuard and saves the block file before
 * the state file. When that save succeeds, the cache and the pools follow; when it fails, the old
 * list is put back under the same lock. At start-up the block file is read, repaired and replayed
 * before the list is shared. Cache lookups match on block count, tip hash and difficulty, so a
 * state left from another list is not used by mistake.
 */
#include "node/chain/block_store.hpp"
#include "node/chain/state_checkpoint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include <sys/stat.h>

#include "node/common/console.hpp"
#include "node/privacy/orderings.hpp"
#include "node/common/time_text.hpp"
#include "node/chain/chain_state.hpp"
#include "node/chain/consensus.hpp"
#include "node/chain/validation.hpp"
#include "node/chain/conf_block.hpp"
#include "node/common/settings.hpp"
#include "node/privacy/txid.hpp"
#include "node/common/store_file.hpp"
#include "platform/memory.hpp"
#include "platform/private_file.hpp"

namespace corvane {

namespace {

// Guards the pointer alone. Callers work on the copy that chain_pools returns, so pool methods run
// without this mutex held.
std::mutex g_pools_mutex;
std::shared_ptr<ChainPools> g_pools;

// The result is a reference, so the value for an empty chain is static and outlives the call. It
// is the same "0" that chain_tip reports and that a first block carries as previous_hash.
const std::string& tip_hash_of(std::span<const MinedBlock> blocks) {
    static const std::string zero = "0";
    return blocks.empty() ? zero : blocks.back().hash;
}

// An empty file is a success that gives an empty string; nullopt with `error` set means that the
// open or a read failed.
std::optional<std::string> read_whole_file(const std::filesystem::path& p, std::string& error) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) {
        error = platform::system_error_text(errno);
        return std::nullopt;
    }
    std::string out;
    char buf[1 << 16];
    std::size_t n;
    // Cleared so that a value left by an earlier call is not reported as the cause of a read
    // failure.
    errno = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // Saved before fclose, which may change errno. A stream error that set no errno is reported as
    // EIO below.
    const int read_errno = errno;
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
        error = platform::system_error_text(read_errno != 0 ? read_errno : EIO);
        return std::nullopt;
    }
    return out;
}

}  // namespace

void set_chain_pools(std::shared_ptr<ChainPools> pools) {
    std::lock_guard<std::mutex> lk(g_pools_mutex);
    g_pools = std::move(pools);
}

// Returns an owning copy, so the pools stay alive for the caller even if set_chain_pools replaces
// them meanwhile.
std::shared_ptr<ChainPools> chain_pools() {
    std::lock_guard<std::mutex> lk(g_pools_mutex);
    return g_pools;
}

// ---- shared chain and its guard ----

SharedChain::SharedChain(std::vector<MinedBlock> blocks) : blocks_(std::move(blocks)) {}

namespace {
// A count and not a flag, since one thread may hold the guards of several chains. The chain mutex
// is not recursive: a thread that already holds it must not lock the same chain again.
thread_local int t_chain_locks_held = 0;
}  // namespace

bool this_thread_holds_a_chain_lock() { return t_chain_locks_held > 0; }

// The mutex is taken in the initialiser list, before poisoned_ is read. When the body throws, the
// destructor does not run, but the member lock_ is still released and the thread's count is still
// untouched.
ChainGuard::ChainGuard(SharedChain& chain)
    : chain_(chain), lock_(chain.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {
    if (chain_.poisoned_) throw PoisonedLock("shared chain mutex poisoned");
    ++t_chain_locks_held;
}

ChainGuard::~ChainGuard() {
    --t_chain_locks_held;
    // Compares counts because a guard may be created while another exception is already unwinding:
    // with 1 at entry, just a rise to 2 means that this holder failed. The flag is written before
    // lock_ is destroyed, thus still under the mutex.
    if (std::uncaught_exceptions() > exceptions_at_entry_) chain_.poisoned_ = true;
}

const std::vector<MinedBlock>& ChainGuard::blocks() const { return chain_.blocks_; }

// Cuts the kept text back to the unchanged blocks and closes it again. With blocks of 3 and 5
// bytes the text is "[aaa,bbbbb]" and the ends are {4, 10}; keeping 1 leaves ends {4} and the text
// "[aaa]". A prefix given too large would leave the old blocks' bytes in the file for new blocks.
void ChainGuard::replace(std::vector<MinedBlock> blocks, std::size_t kept_prefix) {
    auto& ends = chain_.encoded_ends_;
    // Fewer blocks may be encoded than the caller keeps, since encoding waits for file_text; the
    // remainder is encoded there later.
    kept_prefix = std::min({kept_prefix, blocks.size(), ends.size()});
    ends.resize(kept_prefix);
    // The file holds blocks beyond the kept prefix, so its closing bracket is no longer where an
    // append would look for it. Forgetting the count forces a whole rewrite.
    if (chain_.on_disk_ && *chain_.on_disk_ > kept_prefix) chain_.on_disk_.reset();
    chain_.encoded_.resize(kept_prefix == 0 ? 1 : ends.back());
    chain_.encoded_.push_back(']');
    chain_.blocks_ = std::move(blocks);
}

// Does not encode the block: encoded_ends_ stays shorter than blocks_, and that gap tells
// file_text what to add.
void ChainGuard::append(MinedBlock block) { chain_.blocks_.push_back(std::move(block)); }

// The encoded text still describes the list taken, so file_text and write_file must not be called
// until replace has given a list back.
std::vector<MinedBlock> ChainGuard::take() {
    std::vector<MinedBlock> out = std::move(chain_.blocks_);
    chain_.blocks_.clear();
    return out;
}

std::string_view ChainGuard::file_text() {
    std::string& text = chain_.encoded_;
    auto& ends = chain_.encoded_ends_;
    const auto& blocks = chain_.blocks_;
    if (ends.size() < blocks.size()) {
        // Removes the closing bracket so that the new blocks can follow the last one; it is put
        // back after the loop.
        text.pop_back();
        for (std::size_t i = ends.size(); i < blocks.size(); ++i) {
            // The comma goes in before the block and belongs to neither neighbour's length, which
            // is why encoded_size starts one byte after the previous end.
            if (i) text += ',';
            write_mined_block_json(blocks[i], text);
            ends.push_back(text.size());
        }
        text += ']';
    }
    return text;
}

// With ends {4, 10}, block 0 starts at 1, after the opening bracket, and has 3 bytes; block 1
// starts at 5, after the comma, and has 5.
std::size_t ChainGuard::encoded_size(std::size_t i) const {
    const auto& ends = chain_.encoded_ends_;
    const std::size_t start = i == 0 ? 1 : ends[i - 1] + 1;
    return ends[i] - start;
}

namespace {

void print_blocks_failure(const std::filesystem::path& path, const std::string& error) {
    write_stdout(fmt::format("Failed to save blocks {}: {}\n", path.string(), error));
}

}  // namespace

Result<void> ChainGuard::write_file(const std::filesystem::path& path) {
    const std::string_view text = file_text();
    const auto& ends = chain_.encoded_ends_;
    const std::size_t n = chain_.blocks_.size();
    if (chain_.on_disk_ && *chain_.on_disk_ <= n) {
        const std::size_t k = *chain_.on_disk_;
        // If the file is "[aaa]" and block 2 is new, k is 1 and `at` is 4, so ",bbbbb]" is written
        // over the bracket. With k equal to n the tail is the bracket alone.
        const std::size_t at = k == 0 ? 1 : ends[k - 1];  // the closing bracket's place
        chain_.on_disk_.reset();                           // unknown until the append is through
        // A refused or failed append is not reported: control falls through to the whole rewrite,
        // which does not depend on what the file holds.
        if (overwrite_closing_tail(path, at, ']', text.substr(at))) {
            chain_.on_disk_ = n;
            return {};
        }
    }
    chain_.on_disk_.reset();
    auto r = write_restricted(path, text, false);
    // Recorded on success alone. After a failure the count stays unknown, so the next write is a
    // whole one too.
    if (r) chain_.on_disk_ = n;
    return r;
}

bool ChainGuard::save() {
    auto path = blocks_file_path();
    std::error_code ec;
    // The result is ignored here because a missing folder shows up as a failure of the write
    // itself.
    if (path.has_parent_path()) (void)platform::create_folders(path.parent_path(), platform::FileAccess::standard);
    auto r = write_file(path);
    if (!r) print_blocks_failure(path, r.error());
    return r.has_value();
}

bool ChainGuard::save_pending() const { return chain_.save_pending_; }
void ChainGuard::set_save_pending(bool pending) { chain_.save_pending_ = pending; }
void ChainGuard::poison() { chain_.poisoned_ = true; }

// ---- state cache ----

std::optional<ChainState> StateCache::cached_state_for(std::span<const MinedBlock> blocks, std::uint64_t difficulty) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (poisoned_ || !entry_) return std::nullopt;
    // Blocks are chained by previous_hash, so equal count, tip hash and difficulty stand for an
    // equal list without comparing it block by block.
    if (entry_->count != blocks.size() || entry_->tip_hash != tip_hash_of(blocks) || entry_->difficulty != difficulty)
        return std::nullopt;
    // A copy, so the caller may apply further blocks to it while the cache still matches the
    // current chain.
    return *entry_->state;
}

std::optional<ChainState> StateCache::take_state_for(std::span<const MinedBlock> blocks, std::uint64_t difficulty) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (poisoned_ || !entry_) return std::nullopt;
    if (entry_->count != blocks.size() || entry_->tip_hash != tip_hash_of(blocks) || entry_->difficulty != difficulty)
        return std::nullopt;
    // A reader still holds the shared state: it keeps its own, unchanged.
    std::optional<ChainState> out;
    // New references are handed out under mutex_, so a count of 1 cannot grow while it is held and
    // moving is sound. A reader letting go at this moment costs no more than an unneeded copy.
    if (entry_->state.use_count() == 1)
        out.emplace(std::move(*entry_->state));
    else
        out.emplace(*entry_->state);
    entry_.reset();
    return out;
}

std::shared_ptr<const ChainState> StateCache::shared_state_for(std::span<const MinedBlock> blocks,
                                                               std::uint64_t difficulty) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (poisoned_ || !entry_) return nullptr;
    if (entry_->count != blocks.size() || entry_->tip_hash != tip_hash_of(blocks) || entry_->difficulty != difficulty)
        return nullptr;
    return entry_->state;
}

// Call it with the chain lock held and with the state of exactly these blocks: nothing here checks
// that the two belong together.
void StateCache::remember_state(std::span<const MinedBlock> blocks, ChainState state) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (poisoned_) return;
    // Read first, because the state is moved from when the entry is built.
    std::uint64_t d = state.difficulty;
    // Makes a new object and does not write into the old one, so readers that still hold the
    // previous state see no change.
    entry_ = Entry{std::make_shared<ChainState>(std::move(state)), tip_hash_of(blocks), blocks.size(), d};
}

std::shared_ptr<const ChainState> StateCache::latest_state() {
    std::lock_guard<std::mutex> lk(mutex_);
    if (poisoned_ || !entry_) return nullptr;
    return entry_->state;
}

void StateCache::clear() {
    std::lock_guard<std::mutex> lk(mutex_);
    if (!poisoned_) entry_.reset();
}

// Nothing sets poisoned_ back. From here on lookups find nothing and remember_state does nothing,
// so writers work from the state file or a replay.
void StateCache::poison() {
    std::lock_guard<std::mutex> lk(mutex_);
    poisoned_ = true;
    entry_.reset();
}

// ---- queries ----

std::uint32_t chain_tip_index(SharedChain& chain) { return chain_tip(chain).first; }
std::string chain_tip_hash(SharedChain& chain) { return chain_tip(chain).second; }

// Index and hash are read under one lock and belong to the same block; separate calls of
// chain_tip_index and chain_tip_hash could have an append between them. An empty chain gives 0 and
// "0".
std::pair<std::uint32_t, std::string> chain_tip(SharedChain& chain) {
    auto g = chain.lock();
    const auto& b = g.blocks();
    if (b.empty()) return {0, "0"};
    return {b.back().index, b.back().hash};
}

// Walks the whole list under the chain lock, so the cost grows with the chain.
bool chain_has_block(SharedChain& chain, const std::string& hash) {
    auto g = chain.lock();
    for (const MinedBlock& b : g.blocks())
        if (b.hash == hash) return true;
    return false;
}

std::vector<MinedBlock> chain_blocks_since(SharedChain& chain, std::uint32_t from, std::size_t limit,
                                           std::size_t max_bytes) {
    // A limit of 0 becomes 1, and one above 512 becomes 512.
    limit = std::clamp<std::size_t>(limit, 1, MAX_BLOCKS_SINCE);
    auto g = chain.lock();
    // Sized by the block file's kept text: copying blocks a frame cannot carry would hold
    // hundreds of large blocks per request.
    const bool sized = max_bytes != SIZE_MAX;
    // Called for its effect: it fills the block ends that encoded_size reads. The first call of a
    // run may encode the whole chain.
    if (sized) (void)g.file_text();
    const auto& blocks = g.blocks();
    std::vector<MinedBlock> out;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const MinedBlock& b = blocks[i];
        if (b.index <= from) continue;
        if (out.size() >= limit) break;
        if (sized) {
            const std::size_t add = g.encoded_size(i) + (out.empty() ? 0 : 1);
            // The first block is taken whatever its size, so a caller can get past a large one.
            // `bytes` may then exceed the budget, and the min keeps the subtraction from wrapping:
            // with a budget of 100 and a first block of 150, 0 bytes remain and the next block
            // stops the loop. The array's two brackets are not counted.
            if (!out.empty() && add > max_bytes - std::min(bytes, max_bytes)) break;
            bytes += add;
        }
        out.push_back(b);
    }
    return out;
}

u128 chain_cumulative_work(SharedChain& chain) {
    std::uint64_t d = chain_state_difficulty();
    auto g = chain.lock();
    return cumulative_work(g.blocks(), d);
}

// ---- the block file ----

std::string encode_blocks(std::span<const MinedBlock> blocks) {
    // Gives the same layout as ChainGuard::file_text, for a list that has no SharedChain and so no
    // kept text.
    std::string text = "[";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) text += ',';
        write_mined_block_json(blocks[i], text);
    }
    text += ']';
    return text;
}

// Does not know of any chain's on_disk_ count. Use it on lists not yet shared; for a live chain go
// through ChainGuard, or a later append would rely on a count that no longer fits the file.
bool save_blocks(std::span<const MinedBlock> blocks) {
    auto path = blocks_file_path();
    std::error_code ec;
    if (path.has_parent_path()) (void)platform::create_folders(path.parent_path(), platform::FileAccess::standard);
    std::string text = encode_blocks(blocks);
    auto r = write_restricted(path, text, false);
    if (!r) {
        write_stdout(fmt::format("Failed to save blocks {}: {}\n", path.string(), r.error()));
        return false;
    }
    return true;
}

BlockStore load_block_store() {
    auto path = blocks_file_path();
    std::error_code ec;
    if (path.has_parent_path()) (void)platform::create_folders(path.parent_path(), platform::FileAccess::standard);
    auto cache = std::make_shared<StateCache>();
    auto empty_chain = [&]() {
        // The old state file would describe blocks that the empty chain does not hold.
        reset_chain_state_file();
        write_stdout("Loaded 0 block(s) from disk\n");
        return BlockStore{std::make_shared<SharedChain>(), cache};
    };
    // Only a file that is not there starts an empty chain: one that cannot be read would be
    // overwritten by the next block.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return empty_chain();
        throw BlockStoreUnreadable(
            fmt::format("Unable to read block store {}: {}", path.string(), platform::system_error_text(errno)));
    }
    std::string err;
    auto text = read_whole_file(path, err);
    if (!text) throw BlockStoreUnreadable(fmt::format("Unable to read block store {}: {}", path.string(), err));
    auto parsed = read_block_file_text(*text);
    // Reached when the text could not be read as a block file at all. A file cut short by an
    // interrupted write parses, with `whole` false, and keeps its complete blocks.
    if (!parsed) {
        write_stdout(fmt::format("Corrupted block store {}: {}. Backing it up and rebuilding from empty chain.\n",
                               path.string(), parsed.error()));
        std::string name = path.filename().string();
        if (name.empty()) name = "zephyrium_blocks.json";
        const auto backup = path.parent_path() / fmt::format("{}.corrupt.{}", name, unix_seconds_now());
        // The empty chain replaces the file at its next save: without a copy its blocks are lost.
        std::filesystem::rename(path, backup, ec);
        // A copy serves when the rename fails: the original then stays in place until the next
        // save replaces it. If neither works, start-up stops.
        if (ec) {
            std::error_code copy_ec;
            std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing, copy_ec);
            if (copy_ec)
                throw BlockStoreUnreadable(fmt::format("Unable to keep a copy of the corrupted block store {}: {}",
                                                       path.string(), ec.message()));
        }
        return empty_chain();
    }
    std::vector<MinedBlock> blocks = std::move(parsed->blocks);
    const bool cut = !parsed->whole;
    if (cut)
        write_stdout(fmt::format("Block store {}: a write was interrupted; keeping its {} whole block(s) ({} byte(s) "
                                 "after them dropped)\n",
                                 path.string(), blocks.size(), text->size() - parsed->kept_bytes));
    const std::size_t total = blocks.size();
    const ChainState on_disk = load_chain_state_file();
    ChainState s = new_chain_state();
    // The difficulty comes from the state file and not from the blocks. Each replay below must
    // start with it, or the final comparison with on_disk could not match.
    s.difficulty = on_disk.difficulty;
    std::vector<MinedBlock> accepted;
    if (total > 0) {
        bool out_of_order = false;
        // Equal neighbours do not count as disorder: 1, 2, 2, 3 is in order, while 1, 3, 2 is not.
        // Duplicates are dealt with by hash further down.
        for (std::size_t i = 1; i < total; ++i)
            if (blocks[i].index < blocks[i - 1].index) out_of_order = true;
        sort_blocks_by_index(blocks);
        // The chain-state file names the block it was written after: when that is one of ours, the
        // blocks up to it were verified when they came, and only their proofs are taken on trust
        // (links, hashes, work and every state rule are checked again). The trust holds only if
        // the state they give is the file's; otherwise every block is verified again.
        const std::size_t vouched =
            on_disk.block_height > 0 && on_disk.block_height <= total &&
                    blocks[on_disk.block_height - 1].hash == on_disk.last_block_hash
                ? static_cast<std::size_t>(on_disk.block_height)
                : 0;
        // Gives false, with the blocks back in place, when the trust does not hold.
        auto normalise = [&](std::size_t trusted) {
            // Starts from a fresh state and an empty list on each call, since a second pass may
            // follow a failed first one.
            s = new_chain_state();
            s.difficulty = on_disk.difficulty;
            accepted.clear();
            accepted.reserve(total);
            // Positions are needed because skipped duplicates shift the lists: hashes A, A, B give
            // the positions 0 and 2. give_back runs while the accepted blocks are all trusted
            // ones, so the two lists have equal length.
            std::vector<std::size_t> taken_from;  // of the blocks taken on trust
            auto give_back = [&] {
                for (std::size_t i = 0; i < taken_from.size(); ++i) blocks[taken_from[i]] = std::move(accepted[i]);
                accepted.clear();
                return false;
            };
            std::unordered_set<std::string> seen;
            for (std::size_t i = 0; i < total; ++i) {
                MinedBlock& b = blocks[i];
                // The hash is noted before validation, so a second copy of a refused block is
                // skipped as well. The skipped copy also makes accepted shorter than total, which
                // causes the file to be rewritten.
                if (!seen.insert(b.hash).second) continue;
                const bool trust = accepted.size() < trusted;
                auto ok = validate_block(b, accepted, s, trust ? Proofs::trust : Proofs::verify);
                if (!ok) {
                    // A failure inside the trusted part does not discard the block; it ends the
                    // pass, and the caller starts again with proofs verified.
                    if (trust) return give_back();
                    write_stdout(
                        fmt::format("Discarding invalid local block #{} during normalization: {}\n", b.index, ok.error()));
                    // The loop goes on, but a block linked to the discarded one fails its own link
                    // check, so the accepted list stays contiguous.
                    continue;
                }
                apply_block_to_state(s, b);
                if (trust) taken_from.push_back(i);
                // Leaves blocks[i] hollow, which is why a failed pass has to move the blocks back
                // before the next one.
                accepted.push_back(std::move(b));
                // The comparison happens right after the last trusted block, before any later
                // block alters the state. With trusted at 0 it does not take place.
                if (accepted.size() == trusted && !(s == on_disk)) return give_back();
            }
            // Duplicates can leave fewer accepted blocks than were vouched for; the state was then
            // not compared, so the pass counts as failed.
            return accepted.size() >= trusted || give_back();
        };
        // With 0 trusted blocks the pass cannot fail: bad blocks are dropped one by one.
        if (!normalise(vouched)) (void)normalise(0);
        if (accepted.size() < total)
            write_stdout(fmt::format("Local chain repaired: kept {} contiguous block(s) out of {}\n", accepted.size(), total));
        // When nothing was reordered, dropped or cut, the block file is left as it is.
        if (out_of_order || accepted.size() < total || cut) save_blocks(accepted);
    } else if (cut) {
        save_blocks(accepted);
    }
    save_chain_state(s);
    reconcile_pools_after_blocks(accepted, s);
    write_stdout(fmt::format("Loaded {} block(s) from disk\n", accepted.size()));
    // Must precede the return, which moves the accepted list away.
    cache->remember_state(accepted, s);
    return BlockStore{std::make_shared<SharedChain>(std::move(accepted)), cache};
}

namespace {

// `none` means that the block file write failed, `blocks_only` that the new block file is in place
// but its state is not. `both` also covers a state handed over as a checkpoint, which may reach
// the disk later.
enum class Saved { both, none, blocks_only };

// Writes the block file and, only once it is saved, has the chain-state file follow as a checkpoint
// (written now when the chain is not shared); failures are printed. A chain-state file must never
// describe blocks the block file does not hold. The caller gives the cache the chain's state
// before it lets go of the lock.
Saved save_chain_and_state(ChainGuard& g, SharedChain& chain, StateCache& cache, const ChainState& s) {
    const auto blocks_path = blocks_file_path();
    const auto state_path = chain_state_path();
    std::error_code ec;
    if (blocks_path.has_parent_path()) (void)platform::create_folders(blocks_path.parent_path(), platform::FileAccess::standard);
    if (auto written = g.write_file(blocks_path); !written) {
        print_blocks_failure(blocks_path, written.error());
        return Saved::none;
    }
    // When the offer is accepted, the state file may lag behind the block file for a while;
    // state_of_chain allows for that by comparing height and tip hash.
    if (offer_state_checkpoint(state_path, chain, cache, s.difficulty.value)) return Saved::both;
    const std::string state_text = chain_state_file_text(s);
    if (!chain_state_written(s, state_path, write_restricted(state_path, state_text, false))) return Saved::blocks_only;
    return Saved::both;
}

// Whether the confidential pool can hold entries the next block no longer takes once this block is
// on the chain: it spends key images, moves account balances, or is the last block before the
// ring signature changes kind.
bool changes_pool_rules(const MinedBlock& b) {
    // The sum is made in 64 bits, so the highest 32-bit index does not wrap to 0. If the constant
    // were 100, block 99 would give true, since block 100 is the first under the new rule.
    return !b.conf_txs.empty() || !b.transactions.empty() || b.index + 1ULL == CLSAG_HEIGHT;
}

}  // namespace

bool changes_transparent_pool_rules(const MinedBlock& b) {
    return !b.conf_txs.empty() || !b.transactions.empty() || b.index + 1ULL == CONF_ACTIVATION_HEIGHT;
}

namespace {

// After a refused change the list is the old one again; a block file already replaced by the
// refused list is written back, and when even that fails the next writer repairs the disk.
void undo_unsaved(ChainGuard& g, Saved saved) {
    // The caller must have put the old list back first, because save writes the list as it now
    // stands. After `none` there is nothing to undo on disk.
    if (saved == Saved::blocks_only) g.set_save_pending(!g.save());
}

// A writer that meets a failed earlier write saves the whole current chain and its state again.
void repair_pending_save(ChainGuard& g, SharedChain& chain, StateCache& cache, std::uint64_t difficulty) {
    if (!g.save_pending()) return;
    auto s = cache.cached_state_for(g.blocks(), difficulty);
    if (!s) {
        // Replayed when the cache has no match, as the state must be that of the list about to be
        // saved.
        auto r = replay_chain(g.blocks(), difficulty);
        if (r) s = std::move(*r);
    }
    if (s) {
        g.set_save_pending(save_chain_and_state(g, chain, cache, *s) != Saved::both);
        // Remembered even if the save failed again: the state describes the list in memory, which
        // is unchanged either way.
        cache.remember_state(g.blocks(), std::move(*s));
    } else {
        // Without a state just the blocks can be made good, and success here clears the mark.
        g.set_save_pending(!g.save());
    }
}

// The state of the chain held under `g` when the cache has none: the file's when it was written
// after the chain's last block (it may be a checkpoint of an earlier block), else the chain's
// blocks replayed.
ChainState state_of_chain(ChainGuard& g, std::uint64_t difficulty) {
    ChainState file = load_chain_state_file();
    const auto& blocks = g.blocks();
    // Height and tip hash must both match. An empty chain matches a file with height 0 and hash
    // "0".
    if (file.block_height == blocks.size() && file.last_block_hash == (blocks.empty() ? "0" : blocks.back().hash))
        return file;
    if (auto r = replay_chain(blocks, difficulty)) return std::move(*r);
    return file;
}

}  // namespace

// Builds the new state first, then changes the list, then saves; each early exit before the append
// gives the borrowed state back through keep_state.
void append_mined_block(SharedChain& chain, StateCache& cache, MinedBlock block) {
    auto g = chain.lock();
    const std::uint64_t d = chain_state_difficulty();
    repair_pending_save(g, chain, cache, d);
    // Taken and not copied, so the cache is empty until a state is remembered again; latest_state
    // gives none in between.
    auto cached = cache.take_state_for(g.blocks(), d);
    const bool was_cached = cached.has_value();
    ChainState s = was_cached ? std::move(*cached) : state_of_chain(g, d);
    // A block that is not appended leaves the cache as it was.
    auto keep_state = [&] {
        if (was_cached) cache.remember_state(g.blocks(), std::move(s));
    };
    // An equal index is enough to drop the block: when another block already fills that height,
    // the mined one came too late and is left out without a message.
    for (const MinedBlock& b : g.blocks())
        if (b.hash == block.hash || b.index == block.index) return keep_state();
    if (auto ok = validate_block(block, g.blocks(), s); !ok) {
        write_stdout(fmt::format("Rejected inconsistent local block #{}: {}\n", block.index, ok.error()));
        return keep_state();
    }
    // These are read now because the block is moved into the list below.
    const bool pool_rules_change = changes_pool_rules(block);
    const std::string hash = block.hash;
    const std::uint32_t index = block.index;
    apply_block_to_state(s, block);
    g.append(std::move(block));
    const auto& blocks = g.blocks();
    if (!std::is_sorted(blocks.begin(), blocks.end(),
                        [](const MinedBlock& a, const MinedBlock& b) { return a.index < b.index; })) {
        std::vector<MinedBlock> sorted = blocks;
        sort_blocks_by_index(sorted);
        // Keeps no prefix, so the whole text is encoded again and the file rewritten. This is
        // avoided when the new block has the highest index.
        g.replace(std::move(sorted), 0);
    }
    if (const Saved saved = save_chain_and_state(g, chain, cache, s); saved != Saved::both) {
        std::vector<MinedBlock> list = g.take();
        // Searched by hash, since sorting may have moved the block from the end. After a block
        // appended to a chain of 10, `kept` is 10: the text of the old blocks is reused and that
        // of the refused one is cut off.
        auto at = std::find_if(list.begin(), list.end(), [&](const MinedBlock& b) { return b.hash == hash; });
        const auto kept = static_cast<std::size_t>(at - list.begin());
        list.erase(at);
        g.replace(std::move(list), kept);
        undo_unsaved(g, saved);
        // The state in hand holds the refused block; the next writer rebuilds it.
        cache.clear();
        write_stdout(fmt::format("Block #{} not added: the chain could not be saved\n", index));
        return;
    }
    if (pool_rules_change)
        if (auto pools = chain_pools()) pools->prune_confpool(s);
    // The state applied the new block last, so it fits the list just when that block is also the
    // tip.
    if (!g.blocks().empty() && g.blocks().back().hash == hash)
        cache.remember_state(g.blocks(), std::move(s));
    else
        cache.clear();
    write_stdout("Block saved to disk\n");
}

void reconcile_pools_after_blocks(std::span<const MinedBlock> blocks) {
    // Checked first to spare loading the state when there are no pools to serve.
    if (!chain_pools()) return;
    reconcile_pools_after_blocks(blocks, load_chain_state());
}

void reconcile_pools_after_blocks(std::span<const MinedBlock> blocks, const ChainState& now) {
    auto pools = chain_pools();
    if (!pools) return;
    const ChainState* state = nullptr;
    if (std::any_of(blocks.begin(), blocks.end(), changes_pool_rules)) {
        state = &now;
        pools->prune_confpool(*state);
    }
    for (const MinedBlock& b : blocks) {
        // A block that declares no transactions has nothing to mark, so its list is not walked.
        if (b.tx_count == 0) continue;
        // Only transactions the block really carries are confirmed: the "txids=" text of its data
        // and the pool's own fee sums are claims of the miner, not proof of inclusion.
        std::vector<std::string> ids;
        for (const Transaction& t : b.transactions) ids.push_back(t.tx_id);
        if (!ids.empty()) pools->mark_mempool_confirmed(ids, b.index);
    }
    // Comes after the marking loop: an entry included in these blocks must already count as
    // confirmed when entries that are no longer valid are dropped.
    if (std::any_of(blocks.begin(), blocks.end(), changes_transparent_pool_rules)) pools->prune_mempool(now);
}

// Works from the file and not from the shared list, so it needs no chain lock. A file that is
// missing or cannot be read gives an empty result, the same as an account without activity. A
// transfer from an account to itself is listed once.
ChainActivity chain_activity_for_address(const std::string& address) {
    ChainActivity out;
    std::string err;
    auto text = read_whole_file(blocks_file_path(), err);
    if (!text) return out;
    auto read = read_block_file_text(*text);
    if (!read) return out;
    const std::vector<MinedBlock>* blocks = &read->blocks;
    for (const MinedBlock& b : *blocks) {
        for (const Transaction& t : b.transactions)
            if (t.sender_address == address || t.receiver_address == address) out.transfers.emplace_back(t, b.index);
        for (const ConfTx& c : b.conf_txs)
            if (const auto* m = std::get_if<MigrationTx>(&c.body); m && m->account == address)
                out.migration_tx_pubkeys.insert(m->tx_pubkey);
    }
    out.rewards = transparent_payouts_to(*blocks, address);
    return out;
}

// ---- fork choice ----

void give_back_memory_after_import() {
    static std::atomic<std::int64_t> last_trim{0};
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::int64_t last = last_trim.load(std::memory_order_relaxed);
    // Several threads may pass the 5-second test together; the exchange lets one of them do the
    // work, and the others find last_trim changed and leave.
    if (now - last >= 5 && last_trim.compare_exchange_strong(last, now)) platform::give_back_free_memory();
}

// Builds the candidate chain k from the current blocks up to the fork parent plus the segment, and
// adopts it if it has more work and passes validation. The tests on depth, floor and work come
// first, so a fork that cannot win is not replayed.
SegmentOutcome import_segment(SharedChain& chain, StateCache& cache, std::vector<MinedBlock> seg) {
    auto g = chain.lock();
    const std::uint64_t d = chain_state_difficulty();
    repair_pending_save(g, chain, cache, d);
    const std::vector<MinedBlock>& c = g.blocks();
    // A copy and not a take: a refused segment must leave the cache fitting the chain.
    auto cached = cache.cached_state_for(c, d);
    sort_blocks_by_index(seg);
    {
        std::unordered_set<std::string> seen;
        std::vector<MinedBlock> unique;
        unique.reserve(seg.size());
        for (MinedBlock& b : seg)
            if (seen.insert(b.hash).second) unique.push_back(std::move(b));
        seg = std::move(unique);
    }
    if (seg.empty()) return segment::Empty{};
    const MinedBlock& f = seg.front();
    // The number of current blocks kept below the segment. A parent at position 4 gives n = 5; a
    // segment that starts with block 1 on "0" gives 0 and competes with the whole chain.
    std::size_t n = 0;
    if (!(f.index == 1 && f.previous_hash == "0")) {
        auto it = std::find_if(c.begin(), c.end(), [&](const MinedBlock& b) { return b.hash == f.previous_hash; });
        if (it == c.end()) {
            if (debug_enabled())
                write_stdout(fmt::format("[sync] incoming segment starting at #{}: unknown fork parent {}\n", f.index,
                                       f.previous_hash));
            return segment::ParentNotFound{};
        }
        n = static_cast<std::size_t>(it - c.begin()) + 1;
    }
    // Read before the list may be moved out, because c refers to the guard's own list and is empty
    // after take.
    const std::size_t l = c.size();
    // A segment on the tip makes the candidate from the chain's own list, moved out under the lock:
    // copying the whole chain for every segment made a long sync quadratic. Every outcome but the
    // switch gives the list back unchanged, also when validation throws.
    const bool on_tip = n == l;
    std::vector<MinedBlock> k;
    if (on_tip)
        k = g.take();
    else
        k.assign(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n));
    // Declared after g and k, so it is destroyed before them and can still use both. It drops the
    // segment's blocks from k and returns the first l as an unchanged prefix, so their encoded
    // text is kept.
    struct GiveBack {
        ChainGuard& g;
        std::vector<MinedBlock>& k;
        std::size_t l;
        bool active;
        ~GiveBack() {
            if (!active) return;
            k.erase(k.begin() + static_cast<std::ptrdiff_t>(l), k.end());
            g.replace(std::move(k), l);
        }
    } give_back{g, k, l, on_tip};
    k.reserve(n + seg.size());
    // The current chain; when it was moved, the first l blocks of k (reserved above, so the pushes
    // below do not move them again).
    const std::span<const MinedBlock> cur = on_tip ? std::span<const MinedBlock>(k.data(), l) : std::span(c);
    for (MinedBlock& b : seg) k.push_back(std::move(b));
    const std::size_t m = k.size();
    // j counts the leading blocks both chains share. For a chain of 10 and a segment 8 to 12 whose
    // first three are known, n is 7, m 12 and j 10: nothing is removed and 2 are added. If the
    // segment differs from block 9 on, j is 8: 2 are removed and 4 added.
    std::size_t j = 0;
    while (j < std::min(l, m) && cur[j].hash == k[j].hash) ++j;
    if (j == m) return segment::NothingNew{};
    const std::size_t r = l > j ? l - j : 0;
    // A rollback of 10 blocks is allowed, one of 11 is not.
    if (r > MAX_REORG_DEPTH) {
        write_stdout(fmt::format("[sync] ignored fork: reorganisation of {} block(s) exceeds max depth {}\n", r,
                               MAX_REORG_DEPTH));
        return segment::TooDeep{r};
    }
    // A fork must share at least the first 63 blocks: j = 62 is refused, 63 passes. Plain
    // extensions have r = 0 and are exempt, so a node still below that height can sync.
    if (r > 0 && j < FORK_FLOOR) {
        std::string msg = fmt::format("fork sous le point de controle #{} (ancetre commun #{})", FORK_FLOOR, j);
        write_stdout(fmt::format("[sync] rejected segment: {}\n", msg));
        return segment::Rejected{msg};
    }
    const u128 wc = cumulative_work(cur, d), wk = cumulative_work(k, d);
    // Equal work keeps the current chain, so two branches of the same weight do not replace each
    // other in turn.
    if (wc >= wk) {
        if (r > 0 && debug_enabled())
            write_stdout(fmt::format("[sync] ignored competing fork with less or equal work (candidate {}, current {})\n",
                                   u128_to_decimal(wk), u128_to_decimal(wc)));
        return segment::NothingNew{};
    }
    // The cached state can be extended if the candidate contains the whole current chain, which is
    // what j == l says. A fork needs a replay from the first block, since the state is not rolled
    // back.
    Result<ChainState> next = (cached && j == l && cached->difficulty.value == d) ? apply_segment(std::move(*cached), k, l)
                                                                              : replay_chain(k, d);
    if (!next) {
        write_stdout(fmt::format("[sync] rejected segment: {}\n", next.error()));
        return segment::Rejected{next.error()};
    }
    ChainState s = std::move(*next);
    // Copied before replace, which overwrites the list that cur looks into. It serves both the
    // undo below and the return of transactions to the pools.
    std::vector<MinedBlock> removed(cur.begin() + static_cast<std::ptrdiff_t>(j), cur.end());
    const std::size_t a = m - j;
    // Switched off before k is moved; otherwise the destructor would put the old list back over
    // the new one.
    give_back.active = false;
    // Blocks from n to j have equal hashes but are the segment's own copies, so they are encoded
    // afresh and not counted as unchanged.
    g.replace(std::move(k), std::min(n, j));
    if (const Saved saved = save_chain_and_state(g, chain, cache, s); saved != Saved::both) {
        std::vector<MinedBlock> back = g.take();
        // Keeps the j shared blocks and adds the removed ones again: with 8 shared and 2 removed
        // the chain is back at 10. The cache has not yet been given the new state, so it needs no
        // clearing here.
        back.erase(back.begin() + static_cast<std::ptrdiff_t>(j), back.end());
        back.insert(back.end(), std::make_move_iterator(removed.begin()), std::make_move_iterator(removed.end()));
        g.replace(std::move(back), j);
        undo_unsaved(g, saved);
        write_stdout(fmt::format("[sync] segment of {} block(s) not integrated: the chain could not be saved\n", m - j));
        return segment::NotSaved{};
    }
    const std::vector<MinedBlock>& now = g.blocks();
    // A copy is stored, since s is still needed for the pools.
    cache.remember_state(now, s);
    std::span<const MinedBlock> added(now.data() + j, a);
    // Runs before the transactions of the old branch are offered again, so the pools first learn
    // what the new blocks include.
    reconcile_pools_after_blocks(added, s);
    if (r == 0) {
        write_stdout(fmt::format("P2P sync integrated {} block(s)\n", a));
        return segment::Extended{a};
    }
    // Identifiers the new branch already contains; a removed transaction found here is still on
    // the chain and must not become pending again.
    std::unordered_set<std::string> ids;
    for (const MinedBlock& b : added) {
        for (const Transaction& t : b.transactions) ids.insert(t.tx_id);
        for (const ConfTx& t : b.conf_txs) ids.insert(conf_txid(t));
    }
    std::size_t returned = 0;
    auto pools = chain_pools();
    std::vector<Transaction> back;
    // The key image test leaves out a transaction whose spend the new branch made under another
    // identifier. An empty key image has nothing to compare.
    for (const MinedBlock& b : removed)
        for (const Transaction& t : b.transactions)
            if (ids.count(t.tx_id) == 0 && (t.key_image.empty() || s.spent_key_images.count(t.key_image) == 0))
                back.push_back(t);
    if (pools && !back.empty()) returned += pools->return_transparent_txs(back);
    std::vector<ConfTx> handed_back;
    for (const MinedBlock& b : removed)
        for (const ConfTx& t : b.conf_txs) {
            if (ids.count(conf_txid(t)) != 0) continue;
            bool spent = false;
            for (const std::string& ki : conf_tx_key_images(t))
                if (s.spent_key_images.count(ki) != 0) spent = true;
            // A single spent key image rules out the whole transaction. handed_back lists just
            // what the pool admitted, so the caller does not relay refused ones.
            if (!spent && pools && pools->confpool_admit(t)) {
                ++returned;
                handed_back.push_back(t);
            }
        }
    // What was checked against the abandoned branch is checked against the new one.
    if (pools) pools->recheck_confpool_after_fork(s, now[j].index);
    write_stdout(fmt::format("[sync] reorg: rolled back {} block(s), applied {} (tip now #{}), {} TX back to pending\n", r, a,
                           now.empty() ? 0u : now.back().index, returned));
    return segment::Reorganised{r, a, std::move(handed_back)};
}

}  // namespace corvane
