// Three server-mode node processes on 127.0.0.1 that bootstrap from each other, fed with blocks
// mined here by the library's miner at the chain's own difficulty.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "node/chain/chain_state.hpp"
#include "tests/integration/node_miner.hpp"

namespace corvane::testing {
namespace {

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
