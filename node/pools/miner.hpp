// The miner: one block on top of the local chain for the wallet's mining entry. It catches up
// with peers, fills the block from both pools, pays reward and fees to the wallet and searches
// nonces on the calling thread. Its caller appends the block; the pool entries it took are
// marked as included only once that append has succeeded.
#pragma once
#include <atomic>
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/chain/chain_state.hpp"
#include "node/crypto/hash.hpp"
#include "node/keys/stealth_address.hpp"
#include "platform/result.hpp"

namespace corvane {

class SharedChain;
class StateCache;

inline constexpr std::uint64_t MINER_PROGRESS_EVERY = 500'000;

// The wallet's miner record: where rewards go, and the two numbers mine_block writes back.
struct MinerIdentity {
  std::string payout_address;
  std::optional<StealthAddress> payout_stealth;
  std::uint64_t difficulty_seen = 0;
  std::uint64_t rewards_total = 0;
  // Set by another thread to end the nonce search early (the block is then not mined).
  const std::atomic<bool>* stop = nullptr;
};

// What the miner needs of the peer network and the wallet's activity log. The network registers
// the synchronisation when it runs an asynchronous runtime; until then the pre-mining steps are
// skipped. Unset members do nothing.
struct MinerServices {
  // The peers to catch up with: the node's seed targets followed by the bootstrap peers.
  std::function<std::vector<std::string>()> targets;
  // Blocks the calling thread until the chain sync over the targets is done; imported blocks.
  std::function<std::size_t(const std::vector<std::string>&, SharedChain&)> block_sync;
  // The same for the pool exchange; admitted entries.
  std::function<std::size_t(const std::vector<std::string>&, SharedChain&)> mempool_sync;
  std::function<void(std::string_view level, std::string_view message)> log_activity;
};
void set_miner_services(MinerServices services);

std::size_t run_premining_block_sync(const std::vector<std::string>& targets, SharedChain& chain);
std::size_t run_premining_mempool_sync(const std::vector<std::string>& targets, SharedChain& chain);

// Work the search must meet at `index` against the state before the block.
std::uint64_t miner_work(const ChainState& state, std::uint32_t index);

// Nonce search over a header whose every field but the nonce is fixed: the prefix is absorbed
// once and each nonce continues from that SHA-256 state, so only the tail is hashed per attempt.
class NonceSearch {
 public:
  explicit NonceSearch(std::string_view prefix);
  // Whether the hash of prefix + decimal nonce meets the work (the rule of pow_ok).
  bool meets(std::uint64_t nonce, std::uint64_t work) const;
  // The first nonce from 0 that meets the work; `progress` is called at every multiple of 500,000.
  std::uint64_t search(std::uint64_t work, const std::function<void(std::uint64_t)>& progress) const;
  // The same, given up (none) once `stop` is set; it is looked at every few thousand nonces.
  std::optional<std::uint64_t> search(std::uint64_t work, const std::function<void(std::uint64_t)>& progress,
                                      const std::atomic<bool>* stop) const;

 private:
  crypto::Sha256Prefix prefix_state_;
};

inline constexpr std::string_view kMiningStopped = "minage interrompu";
// Builds and mines one block; the refusal text when a stealth payout is required but missing, or
// kMiningStopped when the identity's stop was set during the search.
Result<MinedBlock> mine_block(MinerIdentity& miner, SharedChain& chain);

// Appends a mined block and, when it is then on the chain, marks its transparent transactions as
// included in the pool. Returns whether the block was appended.
bool append_and_confirm_mined_block(SharedChain& chain, StateCache& cache, MinedBlock block);

}  // namespace corvane
