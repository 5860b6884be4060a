// The three views of the open wallet computed from the engine's own chain copy, its confidential
// pool file and the wallet's sent history (the node is never asked): the balance, the merged
// history of sent entries and received outputs, and a small block explorer.
//
// They never fail and rebuild everything at every call; each takes the shared chain lock once,
// while it walks or copies the blocks. A poisoned chain lock reads as a chain copy without blocks.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/wallet_files.hpp"
#include "node/chain/block_store.hpp"

namespace nimbo {

using u128 = unsigned __int128;

// Whole coins.
struct BalanceInfo {
  std::uint64_t private_ready = 0;     // confidential, spendable now
  std::uint64_t private_maturing = 0;  // confidential, not mature yet
  std::uint64_t public_account = 0;    // the account address and its alias forms, less migrations under way
  std::uint64_t outgoing_pending = 0;  // amount + fee of sent entries not in the chain and not refused
  std::uint64_t height = 0;
  bool privacy_active = false;  // the next block is at least 60
  std::uint64_t privacy_activation_height = 60;
  std::uint64_t min_fee = 1;
  bool operator==(const BalanceInfo&) const = default;
};

// One line of the history.
// The note of a block reward paid to the wallet's public account (its coins are there, not among
// the confidential outputs).
inline constexpr std::string_view kPublicRewardNote = "sur le compte public";

struct HistoryEntry {
  std::string kind;  // "envoi", "migration", "minage", "monnaie" or "recu"
  std::optional<std::string> tx_id;
  std::uint64_t amount = 0;
  std::optional<std::uint64_t> fee;  // sent entries only
  std::optional<std::uint64_t> block;
  std::optional<std::string> block_hash;
  std::uint64_t confirmations = 0;
  std::string status;  // "confirmee", "non_confirmee", "diffusion" or "rejetee"
  std::optional<std::string> counterparty;
  std::optional<u128> time_ms;
  std::optional<std::uint64_t> output_index;
  bool spent = false;
  std::string note;
  bool operator==(const HistoryEntry&) const = default;
};

struct BlockView {
  std::uint32_t index = 0;
  std::string hash;           // at most 128 bytes, cut only between characters
  std::string previous_hash;  // the same
  u128 timestamp_ms = 0;
  std::uint64_t public_tx = 0;
  std::uint64_t conf_tx = 0;
  std::vector<std::string> conf_tx_ids;
  bool stealth_coinbase = false;
  bool operator==(const BlockView&) const = default;
};

struct ExplorerView {
  std::uint64_t height = 0;
  std::uint64_t difficulty = 0;
  std::uint64_t stealth_outputs = 0;
  std::uint64_t key_images = 0;
  std::uint64_t conf_pool = 0;
  std::vector<BlockView> blocks;  // oldest first
  bool operator==(const ExplorerView&) const = default;
};

// The chain state of the chain copy's newest block: the handle's cached one when it matches, else
// the chain-state file.
corvane::ChainState chain_state_snapshot(corvane::BlockStore& chain);

BalanceInfo wallet_balance_info(const OpenWallet& wallet, corvane::BlockStore chain);
// Sent entries then received outputs, stable-sorted newest first: by block (none above all), then
// by time (none below all).
std::vector<HistoryEntry> tx_history(const OpenWallet& wallet, corvane::BlockStore chain);
// The last min(limit, blocks) blocks, oldest first, with the chain state's figures.
ExplorerView recent_blocks(corvane::BlockStore chain, std::uint64_t limit);

// The history's order, for lines already built.
void sort_history(std::vector<HistoryEntry>& lines);

}  // namespace nimbo
