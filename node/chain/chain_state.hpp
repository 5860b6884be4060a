// Blocks and the saved chain state. MinedBlock is one block of the chain, compact in the block
// file and in peer and mesh messages; ChainState with its work record is zephyrium_chain.json,
// indented.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "node/json/record.hpp"
#include "node/records/conf_tx.hpp"
#include "node/records/transaction.hpp"

namespace corvane {

struct MinedBlock {
  std::uint32_t index = 0;    // height; 1 for the first block
  json::u128 timestamp = 0;   // milliseconds since the Unix epoch
  std::string merkle_root;    // empty in blocks of the older form
  std::string data;           // the miner's coinbase description
  std::string previous_hash;  // "0" for the first block
  std::string hash;
  std::uint64_t nonce = 0;
  std::uint64_t tx_count = 0;  // may exceed the lists' lengths in older blocks
  std::uint64_t fees_collected = 0;
  std::vector<Transaction> transactions;
  std::vector<ConfTx> conf_txs;
  std::optional<CoinbaseOutput> coinbase_output;
  bool operator==(const MinedBlock&) const = default;
};

constexpr auto json_record(json::Tag<MinedBlock>) {
  using json::field;
  using B = MinedBlock;
  return json::record("MinedBlock", field("index", &B::index), field("timestamp", &B::timestamp),
                      field("merkle_root", &B::merkle_root).defaulted(), field("data", &B::data),
                      field("previous_hash", &B::previous_hash), field("hash", &B::hash),
                      field("nonce", &B::nonce), field("tx_count", &B::tx_count),
                      field("fees_collected", &B::fees_collected),
                      field("transactions", &B::transactions).defaulted(),
                      field("conf_txs", &B::conf_txs).defaulted().omit_empty(),
                      field("coinbase_output", &B::coinbase_output).optional_with_default().omit_absent());
}

// Appends the block's compact text.
void write_mined_block_json(const MinedBlock& block, std::string& out);
Result<MinedBlock> read_mined_block_json(std::string_view text);
// The block file and the messages that carry several blocks: one compact array.
void write_mined_block_list_json(const std::vector<MinedBlock>& blocks, std::string& out);
Result<std::vector<MinedBlock>> read_mined_block_list_json(std::string_view text);
inline MinedBlock clone_mined_block(const MinedBlock& block) {
  return block;
}

struct WorkSample {
  std::uint64_t height = 0;
  json::u128 timestamp = 0;  // the block's, in milliseconds
  std::uint64_t work = 0;
  bool operator==(const WorkSample&) const = default;
};

constexpr auto json_record(json::Tag<WorkSample>) {
  using json::field;
  return json::record("WorkSample", field("height", &WorkSample::height),
                      field("timestamp", &WorkSample::timestamp), field("work", &WorkSample::work));
}

struct WorkTracker {
  json::u128 cumulative = 0;
  std::vector<WorkSample> recent;  // oldest first
  bool operator==(const WorkTracker&) const = default;
};

constexpr auto json_record(json::Tag<WorkTracker>) {
  using json::field;
  return json::record("WorkTracker", field("cumulative", &WorkTracker::cumulative).defaulted(),
                      field("recent", &WorkTracker::recent).defaulted());
}

// Balances and spent key images live in ordered containers, so that the same state always
// saves to the same bytes.
struct ChainState {
  std::uint64_t block_height = 0;
  std::uint64_t minted_supply = 0;
  json::Count difficulty = 4;
  std::string last_block_hash = "0";
  std::int64_t last_block_time = 0;  // Unix seconds
  std::uint64_t total_tx_count = 0;
  std::uint64_t total_fees = 0;
  std::map<std::string, std::uint64_t> balances;  // by account address
  std::set<std::string> spent_key_images;
  std::vector<OutputRecord> outputs;  // in the order added
  WorkTracker work;
  // The one-time keys of `outputs`, for the uniqueness check; in memory only, rebuilt after a load.
  std::unordered_set<std::string> output_keys;
  bool operator==(const ChainState&) const = default;
};

constexpr auto json_record(json::Tag<ChainState>) {
  using json::field;
  using S = ChainState;
  return json::record(
      "ChainState", field("block_height", &S::block_height), field("minted_supply", &S::minted_supply),
      field("difficulty", &S::difficulty), field("last_block_hash", &S::last_block_hash),
      field("last_block_time", &S::last_block_time), field("total_tx_count", &S::total_tx_count),
      field("total_fees", &S::total_fees), field("balances", &S::balances).defaulted(),
      field("spent_key_images", &S::spent_key_images).defaulted(), field("outputs", &S::outputs).defaulted(),
      field("work", &S::work).defaulted());
}

Result<ChainState> read_chain_state_json(std::string_view text);
// The indented text of the chain-state file (no line break after the closing brace).
void write_chain_state_json(const ChainState& state, std::string& out);

// ---- the chain state's operations and its file ----

// One pair of the alias table: a full account address and its short form (its first 16 characters).
struct AccountAlias {
  std::string full;
  std::string short_form;
};
// The built-in table. Its pairs belong to a deployed chain that this network does not carry, so it
// stays empty until this network defines short forms of its own.
std::span<const AccountAlias> builtin_aliases();
// Installs another alias table for the lifetime of the object (tests); not for concurrent use.
class ScopedAliases {
 public:
  explicit ScopedAliases(std::span<const AccountAlias> table);
  ~ScopedAliases();
  ScopedAliases(const ScopedAliases&) = delete;
  ScopedAliases& operator=(const ScopedAliases&) = delete;

 private:
  std::span<const AccountAlias> previous_;
};
// The short forms of every pair whose full form is the address, in table order.
std::vector<std::string> alias_list(std::string_view address);

ChainState new_chain_state();
// The state of zephyrium_chain.json; a missing, unreadable or unparsable file is replaced by a fresh
// state (an unparsable one kept as "<name>.corrupt.<unix seconds>"). Never fails.
ChainState load_chain_state();
// Writes the file; a failure is printed, not returned.
void save_chain_state(const ChainState& state);
// The same, telling whether the file was written.
bool try_save_chain_state(const ChainState& state);
// The two halves of try_save_chain_state, for a caller that writes the file together with another
// one: the file's text (equal to write_chain_state_json's; the text of output records unchanged
// since the last call is reused), then the outcome of the write of that text to `path`: a failure
// is printed and gives false.
std::string chain_state_file_text(const ChainState& state);
bool chain_state_written(const ChainState& state, const std::filesystem::path& path, const Result<void>& written);
// The difficulty of the file: load_chain_state's, without parsing the file again while it is
// the one this process last wrote or read.
std::uint64_t chain_state_difficulty();
// Replaces the file by a fresh state that keeps the current file's difficulty.
void reset_chain_state_file();

void credit_balance(ChainState& state, const std::string& address, std::uint64_t amount);
void take_from_balance(ChainState& state, const std::string& address, std::uint64_t amount);
std::uint64_t balance_with_aliases(const ChainState& state, std::string_view address);
// Takes the amount from the address's own balance first, then from its aliases; false (and nothing
// changed) when they cannot cover it.
bool debit_balance(ChainState& state, const std::string& address, std::uint64_t amount);
void add_output_record(ChainState& state, OutputRecord record);
// Whether some record of the output index has this one-time key.
bool output_key_on_chain(const ChainState& state, const std::string& key);
void rebuild_output_keys(ChainState& state);

// Applies a block that validated against the state.
void apply_block_to_state(ChainState& state, const MinedBlock& block);
// The state of a whole block list from a fresh state with this difficulty, or "block #{}: {}" for
// the first block that does not validate.
Result<ChainState> replay_chain(std::span<const MinedBlock> blocks, std::uint64_t difficulty);
// Validates and applies blocks[start..], each against the blocks before it; `state` must be the
// state of blocks[0..start-1].
Result<ChainState> apply_segment(ChainState state, std::span<const MinedBlock> blocks, std::size_t start);

}  // namespace corvane

namespace corvane::json {
// A set of strings reads from an array (a repeated element counts once) and writes as one,
// in sorted order.
template <>
struct Codec<std::set<std::string>> {
  static bool read(Reader& r, std::set<std::string>& v);
  template <class W>
  static void write(W& w, const std::set<std::string>& v) {
    w.begin_array();
    for (const auto& e : v) {
      w.element();
      append_string(w.value(), e);
    }
    w.end_array();
  }
  static void debug(std::string& out, const std::set<std::string>& v);
};
}  // namespace corvane::json
