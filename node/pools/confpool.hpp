// The confidential pool: confidential transfers and migrations waiting for a block, kept only in
// zephyrium_confpool.json (one compact text) behind one process-wide lock. Admission runs the
// block rules on the new transaction against the chain state; pruning follows new blocks; the
// choice for a block re-checks every candidate it reaches.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "node/chain/chain_state.hpp"
#include "node/records/conf_tx.hpp"

namespace corvane {

inline constexpr std::size_t CONFPOOL_CAPACITY = 2'000;
inline constexpr std::int64_t CONFPOOL_LIFETIME = 86'399;
inline constexpr std::size_t CONFPOOL_BLOCK_CHOICE = 100;

struct ConfAdmission {
  enum class Kind { accepted, already_pooled, refused };
  Kind kind = Kind::refused;
  std::string message;  // the refusal's text
  bool ours = false;    // refused for this node's own state (full pool, failed save), not the transaction

  static ConfAdmission accepted() { return {Kind::accepted, {}}; }
  static ConfAdmission already_pooled() { return {Kind::already_pooled, {}}; }
  static ConfAdmission refused(std::string m) { return {Kind::refused, std::move(m)}; }
  static ConfAdmission refused_here(std::string m) { return {Kind::refused, std::move(m), true}; }
  bool operator==(const ConfAdmission&) const = default;
};

// The data directory (ZEPHYRIUM_DATA_DIR when set and valid UTF-8, else "./data") joined with
// "zephyrium_confpool.json". Creates nothing.
std::filesystem::path confpool_path();

// Lock held: a missing, unreadable or unparsable file is an empty pool; an unparsable one is first
// moved aside as "<name>.corrupt.<unix seconds>".
std::vector<PoolEntry> read_confpool_file();
// Writes the file through its "json.tmp" sibling; the result says whether it reached the disk.
Result<void> confpool_save(const std::vector<PoolEntry>& entries);
std::vector<PoolEntry> confpool_load();

// Prints nothing; callers report the outcome. An admission whose file write fails is refused
// with the system's error, so that no peer is told a lost transaction was taken; that refusal and
// the full pool's are marked as this node's own.
ConfAdmission confpool_admit(const ConfTx& tx);
// Drops what the next block could no longer carry: entries older than a day, spending a key image
// of the state, signed with the other ring signature than the next height takes, with a ring
// member the chain does not hold, or migrating more than their account holds (in the order they
// came). After a reorganisation whose first new block is at `fork_height`, entries leaning on
// outputs from that height on (and migrations) are checked whole again. Returns how many went.
std::size_t prune_confpool(const ChainState& state, std::optional<std::uint64_t> fork_height = std::nullopt);
// Up to 100 transactions for a block at `height`, highest fees first; none below 60.
std::vector<ConfTx> confpool_select(const std::vector<PoolEntry>& entries, const ChainState& state,
                                    std::uint64_t height);

// The key images the pooled transfers spend.
std::set<std::string> pending_key_images(const std::vector<PoolEntry>& entries);
// Those of this process's pool file.
std::set<std::string> pooled_key_images();

// What a migration takes from its account: amount + fee, saturating.
std::uint64_t migration_debit(const MigrationTx& tx);

}  // namespace corvane
