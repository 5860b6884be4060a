// Three server-mode node processes on 127.0.0.1 that bootstrap from each other, fed with blocks
// mined here by the library's miner at the chain's own difficulty.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "node/keys/address.hpp"
#include "node/chain/chain_state.hpp"
#include "node/crypto/group.hpp"
#include "node/pools/miner.hpp"
#include "node/common/settings.hpp"
#include "node/chain/block_store.hpp"
#include "tests/integration/node_process.hpp"

namespace corvane::testing {
namespace {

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
  }
  // Mines the next block and has `port` take it; the node's height once it holds it.
  std::optional<std::uint32_t> mine_and_submit(std::uint16_t port) {
    ScopedDataDir here(dir_);
    // Timestamps must rise strictly, in milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto block = mine_block(id_, chain_);
    if (!block) return std::nullopt;
    const auto index = block->index;
    if (!append_and_confirm_mined_block(chain_, cache_, *block)) return std::nullopt;
    hashes_.push_back(block->hash);
    ask_node(port, NodeMessage{NodeMessage::NewBlockFull{*block}}, std::chrono::seconds(5), false);
    // One at a time: a block whose parent the node does not hold yet is not kept.
    auto s = status_until(port, [&](const messages::Status& st) { return st.blocks >= index; });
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

std::optional<messages::ChainTip> tip_of(std::uint16_t port) {
  auto m = ask_node(port, NodeMessage{NodeMessage::GetChainTip{}}, std::chrono::seconds(5));
  if (!m) return std::nullopt;
  if (auto* t = std::get_if<NodeMessage::ChainTip>(&m->value)) return *t;
  return std::nullopt;
}

class NodeNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fresh_dir("node-network");
    for (auto& p : ports_) p = free_port();
  }
  void TearDown() override {
    for (auto& n : nodes_) n.reset();
    std::filesystem::remove_all(work_);
  }
  std::filesystem::path data(std::size_t i) const { return work_ / ("node" + std::to_string(i)); }
  // Each node knows the two others, and nothing past 127.0.0.1.
  std::map<std::string, std::string> env(std::size_t i) const {
    std::string others;
    for (std::size_t j = 0; j < ports_.size(); ++j)
      if (j != i) others += (others.empty() ? "" : ",") + ("127.0.0.1:" + std::to_string(ports_[j]));
    return {{"ZEPHYRIUM_SERVER", "1"},          {"ZEPHYRIUM_DATA_DIR", data(i).string()},
            {"ZEPHYRIUM_P2P_PORT", std::to_string(ports_[i])},
            {"ZEPHYRIUM_BOOTSTRAP_PEERS", others}, {"ZEPHYRIUM_SEEDS", others},
            {"ZEPHYRIUM_WEB", "0"},             {"ZEPHYRIUM_NO_UPNP", "1"},
            {"ZEPHYRIUM_MESH", "0"},            {"ZEPHYRIUM_NOSTR", "0"},
            {"ZEPHYRIUM_DHT", "0"}};
  }
  void start(std::size_t i) { nodes_[i] = std::make_unique<NodeProcess>(std::vector<std::string>{}, env(i), work_); }
  std::string logs() const {
    std::string all;
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i]) all += "--- node " + std::to_string(i) + "\n" + nodes_[i]->out() + nodes_[i]->err();
    return all;
  }
  // Whether node i reaches exactly the miner's chain, tip hash included, within the patience.
  bool holds_chain(std::size_t i, const Miner& miner, std::chrono::seconds patience) const {
    auto s = status_until(ports_[i], [&](const messages::Status& st) { return st.blocks >= miner.height(); },
                          patience);
    if (!s || s->blocks != miner.height()) return false;
    auto t = tip_of(ports_[i]);
    return t && t->last_index == miner.height() && t->last_hash == miner.tip_hash();
  }

  std::filesystem::path work_;
  std::array<std::uint16_t, 3> ports_{};
  std::array<std::unique_ptr<NodeProcess>, 3> nodes_;
};

// Bootstrap runs 3 s after start and then every 15 s, so a node that misses a relay still
// catches up within one period.
constexpr std::chrono::seconds kConverge{40};

TEST_F(NodeNetwork, NodesConvergeAndAKilledNodeCatchesUpAfterARestart) {
  for (std::size_t i = 0; i < 3; ++i) start(i);
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(status_until(ports_[i], [](auto&) { return true; })) << logs();

  Miner miner(work_ / "miner");
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(miner.mine_and_submit(ports_[0])) << logs();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(holds_chain(i, miner, kConverge)) << "node " << i << "\n" << logs();

  // A node killed outright leaves files that load whole.
  nodes_[2]->kill_now();
  {
    ScopedDataDir node2(data(2));
    BlockStore store = load_block_store();
    EXPECT_EQ(chain_tip_index(*store.chain), miner.height());
    EXPECT_EQ(load_chain_state().block_height, miner.height());
  }

  for (int k = 0; k < 3; ++k) ASSERT_TRUE(miner.mine_and_submit(ports_[0])) << logs();
  EXPECT_TRUE(holds_chain(1, miner, kConverge)) << logs();

  start(2);
  auto first = status_until(ports_[2], [](auto&) { return true; });
  ASSERT_TRUE(first) << logs();
  EXPECT_GE(first->blocks, 4u);  // what it held before the kill
  EXPECT_TRUE(holds_chain(2, miner, kConverge)) << logs();
}

}  // namespace
}  // namespace corvane::testing
