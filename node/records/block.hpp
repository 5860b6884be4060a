// Block and chain-state records. MinedBlock is one block of the chain, compact in the block
// file and in peer and mesh messages; ChainState with its work record is zephyrium_chain.json,
// indented.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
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
ZPHR_JSON_COMPILED_ONCE(MinedBlock);

// Appends the block's compact text.
void write_mined_block_json(const MinedBlock& block, std::string& out);
Result<MinedBlock> read_mined_block_json(std::string_view text);
// The block file and the messages that carry several blocks: one compact array.
void write_mined_block_list_json(const std::vector<MinedBlock>& blocks, std::string& out);
Result<std::vector<MinedBlock>> read_mined_block_list_json(std::string_view text);
// The block file as every reader takes it. The file grows by appends in place of its closing
// bracket, so a stop during one leaves it cut short: such a file gives its longest prefix of whole
// valid blocks, `whole` false and `kept_bytes` the bytes of that prefix. A file that closes its
// array and still does not parse is an error, as is a cut one without a valid prefix.
struct BlockFileRead {
  std::vector<MinedBlock> blocks;
  bool whole = true;
  std::size_t kept_bytes = 0;
};
Result<BlockFileRead> read_block_file_text(std::string_view text);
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
ZPHR_JSON_COMPILED_ONCE(WorkTracker);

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
ZPHR_JSON_COMPILED_ONCE(ChainState);

Result<ChainState> read_chain_state_json(std::string_view text);
// The indented text of the chain-state file (no line break after the closing brace).
void write_chain_state_json(const ChainState& state, std::string& out);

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
