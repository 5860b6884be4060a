// The chain state's operations and its file zephyrium_chain.json: balances with their aliases, the
// output index, applying and replaying blocks, and the load and save of the file with its repair.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "node/records/block.hpp"

namespace corvane {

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
// The chain's current state: that of zephyrium_chain.json, or, while this process holds a chain
// whose newer state the file does not show yet (the file is a checkpoint written behind the
// chain), that chain's state.
ChainState load_chain_state();
// The state of the file alone; a missing, unreadable or unparsable file is replaced by a fresh
// state (an unparsable one kept as "<name>.corrupt.<unix seconds>"). Never fails.
ChainState load_chain_state_file();

// A chain that holds a state newer than the file at `path`: load_chain_state() asks it (nullopt:
// read the file). Registering replaces an earlier source for the path and gives a token; a save
// of the file (save_chain_state) removes the source, since the file is then what was asked.
using LiveChainState = std::function<std::optional<ChainState>()>;
std::uint64_t register_live_chain_state(const std::filesystem::path& path, LiveChainState source);
// Removes the source if it is still the one registered with this token.
void unregister_live_chain_state(const std::filesystem::path& path, std::uint64_t token);
// Writes a checkpoint's text to the file if the source with this token is still registered (a
// save in between wins); false when it was not written (no longer registered, or the write
// failed, which is printed).
bool write_chain_state_checkpoint(const std::filesystem::path& path, std::uint64_t token, const ChainState& state,
                                  const std::string& text, bool& still_registered);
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

// The account a block's transparent reward pays ("unknown" when its data names none).
std::string coinbase_miner(std::string_view data);
struct BlockPayout {
    std::uint32_t index = 0;
    std::uint64_t amount = 0;  // reward and fees, as the state credits them
};
// The transparent rewards a block list pays to this account, in chain order.
std::vector<BlockPayout> transparent_payouts_to(std::span<const MinedBlock> blocks, std::string_view address);
// Applies a block that validated against the state.
void apply_block_to_state(ChainState& state, const MinedBlock& block);
// The state of a whole block list from a fresh state with this difficulty, or "block #{}: {}" for
// the first block that does not validate.
Result<ChainState> replay_chain(std::span<const MinedBlock> blocks, std::uint64_t difficulty);
// Validates and applies blocks[start..], each against the blocks before it; `state` must be the
// state of blocks[0..start-1].
Result<ChainState> apply_segment(ChainState state, std::span<const MinedBlock> blocks, std::size_t start);

}  // namespace corvane

