// One block mined for the open wallet on request: catch up with the node first (a block on a
// stale tip would start a fork), mine on the engine's chain copy with the wallet's stealth keys
// as the reward's destination, append it, check that it became the tip, and hand it to the node
// with NewBlockFull without waiting for an answer.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/wallet_files.hpp"
#include "node/chain/block_store.hpp"

namespace nimbo {

struct MiningResult {
  std::uint32_t height = 0;  // the block's index
  std::string hash;
  std::uint64_t reward = 0;  // block reward plus the block's fees
  bool stealth_reward = false;  // the block carries a stealth coinbase output
  bool operator==(const MiningResult&) const = default;
};

// Points the miner's pre-mining block and pool sync at the engine's chain, driven on `ex`: the
// peers are the seed targets of the settings in force (the node address) and the bootstrap peers.
// Called once at start-up.
void install_engine_miner_services(boost::asio::any_io_executor ex, corvane::BlockStore chain);

// Where a block's reward goes: the wallet's public account and stealth address (no secret).
struct MiningPayee {
  std::string address;
  corvane::StealthAddress stealth;
};
MiningPayee mining_payee(const OpenWallet& wallet);

inline constexpr std::string_view kMiningStoppedByLock = "Minage interrompu : wallet verrouillé.";

// The caller holds the one-at-a-time mining lock for the whole call; the wallet itself is not
// needed past the payee, so locking it does not wait for the search. `stop`, when set during the
// nonce search, ends it with kMiningStoppedByLock. The search runs on the blocking pool, off the
// runtime's workers.
boost::asio::awaitable<Result<MiningResult>> mine_one_block_for(MiningPayee payee, corvane::BlockStore chain,
                                                                 std::string node_addr,
                                                                 std::shared_ptr<const std::atomic<bool>> stop);
// The same for an open wallet, never stopped.
boost::asio::awaitable<Result<MiningResult>> mine_one_block(const OpenWallet& wallet, corvane::BlockStore chain,
                                                             std::string node_addr);

}  // namespace nimbo
