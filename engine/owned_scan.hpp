// The wallet's outputs on the chain, kept between views: a view after a new block scans only that
// block's outputs; after a reorganisation, those from the fork on.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "node/chain/block_store.hpp"
#include "node/keys/keys.hpp"
#include "node/privacy/scan.hpp"

namespace nimbo {

using corvane::ChainState;

// What a view reads: the chain's state, the wallet's outputs in it, and which of the transaction
// identifiers asked about a block of the chain holds.
struct ScannedChain {
  std::shared_ptr<const ChainState> state;  // never null; shared with the chain's cache
  std::vector<corvane::SpendCandidate> owned;
  std::set<std::string> on_chain;
};

class OwnedScan {
 public:
  OwnedScan() = default;
  OwnedScan(const OwnedScan&) = delete;
  OwnedScan& operator=(const OwnedScan&) = delete;
  ~OwnedScan();  // the one-time secrets found are wiped

  // The state of `chain` (its cached state, or the file's when the cache has none) and the outputs
  // `keys` own in it. Only a state that matches the chain's blocks is scanned from where the last
  // scan stopped.
  ScannedChain scan(corvane::BlockStore& chain, const corvane::WalletKeys& keys,
                    const std::vector<std::string>& asked_ids = {});

 private:
  void forget_from(std::size_t position);

  std::mutex mutex_;
  std::vector<std::string> hashes_;  // the hash of each block the scan has read, in chain order
  std::vector<std::vector<std::string>> block_ids_;  // the transaction identifiers of each of them
  std::unordered_map<std::string, std::size_t> ids_;  // how many of those blocks hold each identifier
  std::size_t scanned_ = 0;          // output positions read
  std::vector<corvane::SpendCandidate> found_;
};

}  // namespace nimbo
