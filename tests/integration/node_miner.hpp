// The test's own miner for node processes on 127.0.0.1: blocks mined by the library's miner at the
// chain's own difficulty in a data directory of its own, handed to a node as a peer would.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node/chain/block_store.hpp"
#include "node/common/settings.hpp"
#include "node/crypto/group.hpp"
#include "node/keys/address.hpp"
#include "node/pools/miner.hpp"
#include "tests/integration/node_process.hpp"

namespace corvane::testing {

// Runs the library against `dir` as its data directory while it lives.
class ScopedDataDir {
 public:
  explicit ScopedDataDir(const std::filesystem::path& dir) {
    auto s = std::make_shared<NodeSettings>();
    s->data_dir = dir;
    previous_ = install_node_settings(std::move(s));
  }
  ~ScopedDataDir() { install_node_settings(std::move(previous_)); }
  ScopedDataDir(const ScopedDataDir&) = delete;
  ScopedDataDir& operator=(const ScopedDataDir&) = delete;

 private:
  std::shared_ptr<const NodeSettings> previous_;
};

// The test's own miner: its chain in its own data directory, each block sent to one node.
class Miner {
 public:
  explicit Miner(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    id_.payout_address = address_encode(crypto::Point::base_mul(crypto::random_scalar()), false);
    // From the privacy activation height on, the reward goes to a stealth output.
    id_.payout_stealth = StealthAddress{crypto::Point::base_mul(crypto::random_scalar()),
                                        crypto::Point::base_mul(crypto::random_scalar()), false};
  }
  // Mines the next block on the miner's own chain.
  std::optional<MinedBlock> mine() {
    ScopedDataDir here(dir_);
    // Timestamps must rise strictly, in milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto block = mine_block(id_, chain_);
    if (!block) return std::nullopt;
    if (!append_and_confirm_mined_block(chain_, cache_, *block)) return std::nullopt;
    hashes_.push_back(block->hash);
    return std::move(*block);
  }
  // Hands a block to the node on `port` as a peer relays it.
  static void submit(std::uint16_t port, const MinedBlock& block) {
    ask_node(port, NodeMessage{NodeMessage::NewBlockFull{block}}, std::chrono::seconds(5), false);
  }
  // Mines the next block and has `port` take it; the node's height once it holds it.
  std::optional<std::uint32_t> mine_and_submit(std::uint16_t port) {
    auto block = mine();
    if (!block) return std::nullopt;
    submit(port, *block);
    // One at a time: a block whose parent the node does not hold yet is not kept.
    auto s = status_until(port, [&](const messages::Status& st) { return st.blocks >= block->index; });
    if (!s) return std::nullopt;
    return s->blocks;
  }
  std::uint32_t height() const { return static_cast<std::uint32_t>(hashes_.size()); }
  const std::string& tip_hash() const { return hashes_.back(); }

 private:
  std::filesystem::path dir_;
  MinerIdentity id_;
  SharedChain chain_;
  StateCache cache_;
  std::vector<std::string> hashes_;
};

inline std::optional<messages::ChainTip> tip_of(std::uint16_t port) {
  auto m = ask_node(port, NodeMessage{NodeMessage::GetChainTip{}}, std::chrono::seconds(5));
  if (!m) return std::nullopt;
  if (auto* t = std::get_if<NodeMessage::ChainTip>(&m->value)) return *t;
  return std::nullopt;
}

}  // namespace corvane::testing
