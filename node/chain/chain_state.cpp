/*
 * Keeps the ledger's running totals in a ChainState and mirrors them to one JSON file. Blocks
 * enter through apply_segment, which validates each one against the state left by its predecessors
 * and then folds it in with apply_block_to_state. Loading prefers a registered in-process source
 * over the file, and saving drops that source. Process-wide caches, each behind its own mutex,
 * hold the last file's stat data and the encoded text of its output records, so repeated saves and
 * difficulty lookups stay cheap. The alias table is also process-wide but has no lock.
 */
#include "node/chain/chain_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sstream>
#include <system_error>

#include "node/common/time_text.hpp"
#include "node/chain/consensus.hpp"
#include "node/chain/validation.hpp"
#include "node/chain/conf_block.hpp"
#include "node/common/settings.hpp"
#include "node/chain/difficulty.hpp"
#include "node/common/store_file.hpp"
#include "platform/private_file.hpp"
#include "node/common/unicode_text.hpp"

namespace corvane {

namespace {

// Pairs of the deployed chain are not part of this network; the table stays empty until
// this network defines its own short forms.
std::span<const AccountAlias> g_aliases{};

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

std::string file_name_or(const std::filesystem::path& p, const char* fallback) {
    std::string n = p.filename().string();
    return n.empty() ? std::string(fallback) : n;
}

// Looks the address up without inserting it, unlike operator[] on the map, so a query never adds
// an empty account to the state.
std::optional<std::uint64_t> own_balance(const ChainState& s, std::string_view addr) {
    auto it = s.balances.find(std::string(addr));
    if (it == s.balances.end()) return std::nullopt;
    return it->second;
}

// What this process last wrote or read of the chain-state file, so that a reader that needs only
// the difficulty skips the parse while the file is untouched since.
struct FileMemo {
    std::filesystem::path path;
    struct stat st {};
    std::uint64_t difficulty = 0;
};
std::mutex g_memo_mutex;
std::optional<FileMemo> g_memo;

// Sources of states newer than their files, by file.
struct LiveSource {
    std::uint64_t token;
    LiveChainState source;
};
// Lock order: g_write_mutex comes first, then g_live_mutex or g_memo_mutex for a short step inside
// it. Taking g_write_mutex while holding either of those could deadlock with a save.
std::mutex g_live_mutex;
std::map<std::filesystem::path, LiveSource> g_live;
std::uint64_t g_live_tokens = 0;
// Orders a checkpoint's write against a save of the same file.
std::mutex g_write_mutex;

// Copies the callback under the lock and calls it after the lock is released, so the source may
// take its own locks, or register and unregister, without deadlocking on g_live_mutex.
std::optional<ChainState> live_state_for(const std::filesystem::path& path) {
    LiveChainState source;
    {
        std::lock_guard<std::mutex> lk(g_live_mutex);
        auto it = g_live.find(path);
        if (it == g_live.end()) return std::nullopt;
        source = it->second.source;
    }
    return source();
}

void drop_live_source(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lk(g_live_mutex);
    g_live.erase(path);
}

// Size and modification time catch a rewrite in place; device and inode catch a file replaced by a
// rename.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void remember_file(const std::filesystem::path& path, const struct stat& st, std::uint64_t difficulty) {
    std::lock_guard<std::mutex> lk(g_memo_mutex);
    g_memo = FileMemo{path, st, difficulty};
}

void forget_file() {
    std::lock_guard<std::mutex> lk(g_memo_mutex);
    g_memo.reset();
}

// The indented text of the output records of the last file text built, so that a save encodes
// only the records added or changed since (in a growing chain, those of the new block). The text
// of a record depends on nothing but the record, and the list always sits at the same depth.
struct OutputsText {
    std::vector<OutputRecord> records;
    std::string text;               // the records' texts with the separators between them
    std::vector<std::size_t> ends;  // the end of each record's text in `text`
};
std::mutex g_outputs_mutex;
OutputsText g_outputs;

// Finds the longest run of leading records equal to the kept ones, pastes their text in one piece
// and encodes only the rest. A change at position i therefore re-encodes everything from i on,
// while a pure append costs only the new records.
void write_outputs_reusing(json::PrettyWriter& w, const std::vector<OutputRecord>& outputs, OutputsText& kept) {
    std::size_t same = 0;
    const std::size_t n = std::min(kept.records.size(), outputs.size());
    while (same < n && kept.records[same] == outputs[same]) ++same;
    kept.records.resize(same);
    kept.ends.resize(same);
    // Cutting at the end of the last kept record also drops the separator after it. If two records
    // take 100 and 120 bytes with 2 bytes between them, the ends are 100 and 222; when the second
    // one changes, the text is cut back to 100 and element() writes a new separator.
    kept.text.resize(same == 0 ? 0 : kept.ends.back());
    std::string& out = w.out;
    w.begin_array();
    std::size_t first = out.size();  // where the first record's text starts
    if (same > 0) {
        // One element() call stands for the whole pasted run, since the separators inside it are
        // already part of the text.
        w.element();
        first = out.size();
        w.value().append(kept.text);
    }
    for (std::size_t i = same; i < outputs.size(); ++i) {
        w.element();
        if (i == 0) first = out.size();
        json::write_value(w, outputs[i]);
        kept.records.push_back(outputs[i]);
        // Ends are measured from the first record's text and not from the start of `out`, so they
        // stay valid when the fields before the list change length.
        kept.ends.push_back(out.size() - first);
    }
    // Copies only the newly encoded tail, including the separator before it. The first
    // kept.text.size() bytes after `first` are the pasted run, which is already held.
    kept.text.append(out, first + kept.text.size(), std::string::npos);
    w.end_array();
}

// write_chain_state_json's text, the output records written through `kept`.
void write_state_reusing_outputs(const ChainState& state, std::string& out, OutputsText& kept) {
    json::PrettyWriter w(out);
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& m = state.*(f.member);
                    // Leaves only the inner lambda, so an omitted field is skipped and the fold
                    // goes on with the next one.
                    if (f.omit(m)) return;
                    w.key(f.key);
                    // The choice is made by the field's type. A second field of this type would
                    // share `kept` with the first, and each would push the other's records out on
                    // every save.
                    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(m)>, std::vector<OutputRecord>>)
                        write_outputs_reusing(w, m, kept);
                    else
                        json::write_value(w, m);
                }(),
                ...);
        },
        json::record_desc<ChainState>.fields);
    w.end_object();
}

// Returns the fresh state even when the save fails, so the loader always has something to hand
// back.
ChainState fresh_saved() {
    ChainState s = new_chain_state();
    save_chain_state(s);
    return s;
}

}  // namespace

std::span<const AccountAlias> builtin_aliases() { return {}; }
// Only the span is stored, so the table must outlive this object. Nested instances must end in
// reverse order for each to restore the right predecessor.
ScopedAliases::ScopedAliases(std::span<const AccountAlias> table) : previous_(g_aliases) { g_aliases = table; }
ScopedAliases::~ScopedAliases() { g_aliases = previous_; }

std::vector<std::string> alias_list(std::string_view address) {
    std::vector<std::string> out;
    for (const AccountAlias& a : g_aliases)
        if (a.full == address) out.push_back(a.short_form);
    return out;
}

// The block time comes from the clock, so two fresh states made at different moments are not
// equal. The hash "0" is also what the loader puts in place of a blank one.
ChainState new_chain_state() {
    ChainState s;
    s.block_height = 0;
    s.minted_supply = 0;
    s.difficulty = 4;
    s.last_block_hash = "0";
    s.last_block_time = unix_seconds_now();
    s.total_tx_count = 0;
    s.total_fees = 0;
    return s;
}

// The lock covers the whole build because the kept records and text are both read and rewritten
// during it; concurrent callers take turns.
std::string chain_state_file_text(const ChainState& state) {
    std::lock_guard<std::mutex> lk(g_outputs_mutex);
    std::string text;
    text.reserve(g_outputs.text.size() + 4096);
    write_state_reusing_outputs(state, text, g_outputs);
    return text;
}

// After a failed write the file's content is unknown, so the memo is dropped and the next
// difficulty lookup parses the file again. After a good one, the stat is taken from the finished
// file and stored with the difficulty just written.
bool chain_state_written(const ChainState& state, const std::filesystem::path& path, const Result<void>& written) {
    if (!written) {
        forget_file();
        fmt::print("Failed to save chain state {}: {}\n", path.string(), written.error());
        std::fflush(stdout);
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        remember_file(path, st, state.difficulty);
    else
        forget_file();
    return true;
}

bool try_save_chain_state(const ChainState& state) {
    auto path = chain_state_path();
    const std::string text = chain_state_file_text(state);
    std::error_code ec;
    if (path.has_parent_path()) (void)platform::create_folders(path.parent_path(), platform::FileAccess::standard);
    // The source is dropped and the file written under one lock. A checkpoint waiting here then
    // finds its token gone and cannot put older text over this save.
    std::lock_guard<std::mutex> lk(g_write_mutex);
    drop_live_source(path);
    return chain_state_written(state, path, write_restricted(path, text, false));
}

std::uint64_t register_live_chain_state(const std::filesystem::path& path, LiveChainState source) {
    std::lock_guard<std::mutex> lk(g_live_mutex);
    // Tokens start at 1 and are not reused. If A registers with token 1 and B then replaces it
    // with token 2, a late unregister by A finds a different token and leaves B in place.
    const std::uint64_t token = ++g_live_tokens;
    g_live[path] = LiveSource{token, std::move(source)};
    return token;
}

void unregister_live_chain_state(const std::filesystem::path& path, std::uint64_t token) {
    std::lock_guard<std::mutex> lk(g_live_mutex);
    auto it = g_live.find(path);
    if (it != g_live.end() && it->second.token == token) g_live.erase(it);
}

// `still_registered` separates the two reasons for returning false: when it is false the source
// was replaced or removed, and when it is true the write itself failed.
bool write_chain_state_checkpoint(const std::filesystem::path& path, std::uint64_t token, const ChainState& state,
                                  const std::string& text, bool& still_registered) {
    std::lock_guard<std::mutex> lk(g_write_mutex);
    {
        // Held only for the check, so loads that look up a source do not wait for the disk.
        // g_write_mutex stays held, which is what keeps a save from slipping in between the check
        // and the write.
        std::lock_guard<std::mutex> live(g_live_mutex);
        auto it = g_live.find(path);
        still_registered = it != g_live.end() && it->second.token == token;
    }
    if (!still_registered) return false;
    if (path.has_parent_path()) (void)platform::create_folders(path.parent_path(), platform::FileAccess::standard);
    return chain_state_written(state, path, write_restricted(path, text, false));
}

std::uint64_t chain_state_difficulty() {
    auto path = chain_state_path();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // This lock must end before the fallback below, because load_chain_state_file takes the
        // same non-recursive mutex when it stores the memo.
        std::lock_guard<std::mutex> lk(g_memo_mutex);
        if (g_memo && g_memo->path == path && same_file(g_memo->st, st)) return g_memo->difficulty;
    }
    // Blocks never change the difficulty: the file's is the chain's.
    return load_chain_state_file().difficulty;
}

void save_chain_state(const ChainState& state) { (void)try_save_chain_state(state); }

ChainState load_chain_state() {
    // A source that returns nullopt is treated like no source at all, and the file is read.
    if (auto live = live_state_for(chain_state_path())) return std::move(*live);
    return load_chain_state_file();
}

ChainState load_chain_state_file() {
    auto path = chain_state_path();
    std::error_code ec;
    if (path.has_parent_path()) (void)platform::create_folders(path.parent_path(), platform::FileAccess::standard);
    if (!std::filesystem::exists(path, ec) || ec) return fresh_saved();
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fmt::print("Unable to read chain state file {}: {}. Resetting state.\n", path.string(),
                       std::error_code(errno, std::generic_category()).message());
            return fresh_saved();
        }
        std::ostringstream ss;
        ss << in.rdbuf();
        if (in.bad()) {
            fmt::print("Unable to read chain state file {}: {}. Resetting state.\n", path.string(), "read error");
            return fresh_saved();
        }
        text = std::move(ss).str();
    }
    struct stat before {};
    bool stat_ok = ::stat(path.c_str(), &before) == 0;
    auto parsed = read_chain_state_json(text);
    if (!parsed) {
        fmt::print("Corrupted chain state file {}: {}. Backing it up and resetting state.\n", path.string(),
                   parsed.error());
        // The bad file is moved aside first, because fresh_saved writes to the same path.
        if (std::filesystem::exists(path, ec)) {
            auto target = path.parent_path() /
                          fmt::format("{}.corrupt.{}", file_name_or(path, "zephyrium_chain.json"), unix_seconds_now());
            std::filesystem::rename(path, target, ec);
        }
        return fresh_saved();
    }
    ChainState s = std::move(*parsed);
    // The memo takes the difficulty as parsed. The repairs below do not touch that field, so it
    // matches what callers receive.
    if (stat_ok) remember_file(path, before, s.difficulty);
    // These repairs change only the returned state; the file keeps its old values until the next
    // save.
    if (s.minted_supply > MAX_SUPPLY) s.minted_supply = MAX_SUPPLY;
    if (is_blank(s.last_block_hash)) s.last_block_hash = "0";
    // The key set is derived from the outputs, so it is built here for output_key_on_chain to
    // answer by lookup.
    rebuild_output_keys(s);
    return s;
}

// Reads the file and not a live source. If the file is missing or cannot be parsed, the load has
// already replaced it, and the difficulty kept is the fresh state's 4.
void reset_chain_state_file() {
    std::uint64_t d = load_chain_state_file().difficulty;
    ChainState s = new_chain_state();
    s.difficulty = d;
    save_chain_state(s);
}

// Creates the account at zero when it is new, and holds at the 64-bit maximum instead of wrapping
// around.
void credit_balance(ChainState& state, const std::string& address, std::uint64_t amount) {
    auto& b = state.balances[address];
    b = add_sat_u64(b, amount);
}

// Takes the full amount or nothing, and does not report which. Callers cap the amount at the
// balance first, as debit_balance does.
void take_from_balance(ChainState& state, const std::string& address, std::uint64_t amount) {
    auto& b = state.balances[address];
    if (b >= amount) b -= amount;
}

std::uint64_t balance_with_aliases(const ChainState& state, std::string_view address) {
    std::uint64_t total = own_balance(state, address).value_or(0);
    for (const std::string& a : alias_list(address)) total = add_sat_u64(total, own_balance(state, a).value_or(0));
    return total;
}

// With 50 of its own and 30 under one alias, a debit of 70 passes the check against 80, takes 50
// from the address, and then 20 from the alias, which keeps 10. The check comes before any change,
// so a refusal leaves all balances as they were.
bool debit_balance(ChainState& state, const std::string& address, std::uint64_t amount) {
    if (balance_with_aliases(state, address) < amount) return false;
    std::uint64_t part = std::min(amount, own_balance(state, address).value_or(0));
    // Skipping a zero part avoids creating an empty entry for an address that holds funds only
    // under aliases.
    if (part > 0) take_from_balance(state, address, part);
    std::uint64_t remaining = amount - part;
    for (const std::string& a : alias_list(address)) {
        if (remaining == 0) break;
        std::uint64_t b = own_balance(state, a).value_or(0);
        if (b == 0) continue;
        std::uint64_t take = std::min(remaining, b);
        take_from_balance(state, a, take);
        remaining -= take;
    }
    return true;
}

void rebuild_output_keys(ChainState& state) {
    state.output_keys.clear();
    state.output_keys.reserve(state.outputs.size());
    for (const OutputRecord& r : state.outputs) state.output_keys.insert(r.key);
}

void add_output_record(ChainState& state, OutputRecord record) {
    // Unequal sizes mean the set does not reflect the list, for example when outputs were filled
    // in directly. Rebuilding first keeps this insert from making a stale set look complete.
    if (state.output_keys.size() != state.outputs.size()) rebuild_output_keys(state);
    state.output_keys.insert(record.key);
    state.outputs.push_back(std::move(record));
}

bool output_key_on_chain(const ChainState& state, const std::string& key) {
    // Equal sizes are taken as proof that the set is current. Otherwise the state is const and
    // cannot be rebuilt here, so the list is scanned; two records sharing a key also lead to this
    // slower path, with the same answer.
    if (state.output_keys.size() == state.outputs.size()) return state.output_keys.count(key) != 0;
    for (const OutputRecord& r : state.outputs)
        if (r.key == key) return true;
    return false;
}

// "coinbase:miner=abc reward=50" gives "abc": the prefix is removed from the first piece before it
// is compared. Empty data gives "unknown", while a bare "miner=" gives an empty string.
std::string coinbase_miner(std::string_view data) {
    // The first space-separated piece "miner=..." (other white space does not split).
    std::size_t pos = 0;
    while (pos <= data.size()) {
        std::size_t end = data.find(' ', pos);
        if (end == std::string_view::npos) end = data.size();
        std::string_view piece = data.substr(pos, end - pos);
        if (piece.substr(0, 9) == "coinbase:") piece.remove_prefix(9);
        if (piece.substr(0, 6) == "miner=") return std::string(piece.substr(6));
        pos = end + 1;
    }
    return "unknown";
}

namespace {
// What the block mints: its own claim, or for blocks of the older form the schedule's amount.
std::uint64_t block_reward_of(const ChainState& before, const MinedBlock& b) {
    return coinbase_u64_field(b.data, "reward").value_or(max_block_reward(before.block_height, before.minted_supply));
}

void count_minted(ChainState& s, std::uint64_t reward) {
    s.block_height = add_sat_u64(s.block_height, 1);
    s.minted_supply = std::min(add_sat_u64(s.minted_supply, reward), MAX_SUPPLY);
}
}  // namespace

// The list must begin at the chain's first block, because height and supply are counted up from
// zero here. Every block is counted, whoever it pays, as later fallback rewards depend on those
// totals.
std::vector<BlockPayout> transparent_payouts_to(std::span<const MinedBlock> blocks, std::string_view address) {
    std::vector<BlockPayout> out;
    ChainState s = new_chain_state();
    for (const MinedBlock& b : blocks) {
        const std::uint64_t r = block_reward_of(s, b);
        if (b.index < CONF_ACTIVATION_HEIGHT && coinbase_miner(b.data) == address)
            out.push_back(BlockPayout{b.index, add_sat_u64(b.fees_collected, r)});
        count_minted(s, r);
    }
    return out;
}

void apply_block_to_state(ChainState& s, const MinedBlock& b) {
    const std::uint64_t h = b.index;
    // The work is computed from the samples of earlier blocks, before this block's own sample is
    // added. Swapping the two steps would let a block influence its own work.
    std::uint64_t w = h >= RETARGET_HEIGHT ? retarget_work(s.work.recent) : legacy_counted_work(b.hash, s.difficulty);
    s.work.cumulative = add_sat_u128(s.work.cumulative, w);
    if (h >= RETARGET_HEIGHT) {
        s.work.recent.push_back(WorkSample{h, b.timestamp, w});
        // Keeps the newest WORK_WINDOW samples by dropping from the front, so the list stays in
        // block order.
        if (s.work.recent.size() > WORK_WINDOW)
            s.work.recent.erase(s.work.recent.begin(), s.work.recent.end() - WORK_WINDOW);
    }
    const std::uint64_t r = block_reward_of(s, b);
    count_minted(s, r);
    s.last_block_hash = b.hash;
    // Block timestamps are in milliseconds and the state keeps whole seconds, so 5999 becomes 5.
    // Values too large for the signed field are held at its maximum.
    u128 secs = b.timestamp / 1000;
    s.last_block_time = secs > static_cast<u128>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(secs);
    s.total_tx_count = add_sat_u64(s.total_tx_count, b.tx_count);
    s.total_fees = add_sat_u64(s.total_fees, b.fees_collected);
    // Below the activation height, reward and fees go to the miner's balance; from it on, they are
    // represented by an output record. This runs before the transactions, so a transfer in the
    // same block can draw on the credit.
    if (h < CONF_ACTIVATION_HEIGHT) {
        credit_balance(s, coinbase_miner(b.data), add_sat_u64(b.fees_collected, r));
    } else if (b.coinbase_output) {
        add_coinbase_output_record(s, *b.coinbase_output, h);
    }
    // Order matters: each transfer sees the balances left by the ones before it, so funds received
    // early in a block can be spent later in it.
    for (const Transaction& t : b.transactions) {
        if (!t.key_image.empty()) s.spent_key_images.insert(t.key_image);
        std::uint64_t total = add_sat_u64(t.amount, t.fee);
        if (total > 0) (void)debit_balance(s, t.sender_address, total);
        if (t.amount > 0) credit_balance(s, t.receiver_address, t.amount);
    }
    for (const ConfTx& t : b.conf_txs) apply_conf_tx_to_state(s, t, h);
}

Result<ChainState> replay_chain(std::span<const MinedBlock> blocks, std::uint64_t difficulty) {
    ChainState s = new_chain_state();
    s.difficulty = difficulty;
    return apply_segment(std::move(s), blocks, 0);
}

// The state is taken by value and returned only on success, so a failure partway discards the
// blocks already applied to it. A `start` at or past the end returns the state unchanged.
Result<ChainState> apply_segment(ChainState s, std::span<const MinedBlock> blocks, std::size_t start) {
    for (std::size_t i = start; i < blocks.size(); ++i) {
        // Validation must come before the apply step, as it needs the state without this block,
        // along with the blocks that precede it.
        auto ok = validate_block(blocks[i], blocks.subspan(0, i), s);
        if (!ok) return fail(fmt::format("block #{}: {}", blocks[i].index, ok.error()));
        apply_block_to_state(s, blocks[i]);
    }
    return s;
}

}  // namespace corvane
