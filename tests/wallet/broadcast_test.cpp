// The transparent broadcast: its targets, and what an accepted and a refused transfer leave behind
// (log line, mesh publication) without a runtime to relay on.
#include <gtest/gtest.h>

#include <fstream>

#include "node/chain/chain_state.hpp"
#include "node/keys/address.hpp"
#include "node/keys/transfer_builder.hpp"
#include "node/p2p/node_context.hpp"
#include "node/pools/txpool.hpp"
#include "node/wallet/activity_log.hpp"
#include "node/wallet/broadcast.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane {
namespace {

// Moves the process into the test's data directory and replaces mesh publication by a recorder, so
// each trace of a broadcast can be examined locally.
class Broadcast : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    old_cwd_ = std::filesystem::current_path();
    // The log is opened as zephyrium.log relative to the working directory. That directory belongs
    // to the whole process, so the old one is kept for TearDown.
    std::filesystem::current_path(dir_);
    activity_log_init(false);
    saved_ = peer_tasks();
    // One task is replaced in a copy; the others stay as they were.
    PeerTasks t = saved_;
    t.mesh_publish_tx = [this](const MempoolTx& tx, std::string_view origin) {
      published.emplace_back(tx.tx_id, std::string(origin));
    };
    set_peer_tasks(t);
  }
  void TearDown() override {
    // The recorder captures this fixture, so it has to be uninstalled before the fixture is
    // destroyed.
    set_peer_tasks(saved_);
    std::filesystem::current_path(old_cwd_);
    DataDirTest::TearDown();
  }
  // Edits a copy of the current settings and installs it as a new object. seeds_given follows from
  // whether the seed list has entries.
  void targets(std::vector<std::string> seeds, std::vector<std::string> bootstrap) {
    auto s = std::make_shared<NodeSettings>(*node_settings());
    s->seeds = std::move(seeds);
    s->seeds_given = !s->seeds.empty();
    s->bootstrap_peers = std::move(bootstrap);
    install_node_settings(s);
  }
  std::vector<std::pair<std::string, std::string>> published;
  std::filesystem::path old_cwd_;
  PeerTasks saved_;
};

TEST_F(Broadcast, TargetsAreTheSortedUnionOfSeedsAndBootstrapPeers) {
  // The seeds are out of order and 9001 is in both lists; the result is sorted and names it once.
  targets({"127.0.0.1:9003", "127.0.0.1:9001"}, {"127.0.0.1:9001", "127.0.0.1:9002"});
  EXPECT_EQ(peer_list_for_broadcast(),
            (std::vector<std::string>{"127.0.0.1:9001", "127.0.0.1:9002", "127.0.0.1:9003"}));
}

TEST_F(Broadcast, AcceptedIsLoggedAndPublishedRefusedLeavesNothing) {
  targets({"127.0.0.1:1"}, {});
  const WalletKeys k = keys_from_secret_text("broadcast sender");
  const std::string from = address_encode(k.spend_public, false);
  const std::string to = address_encode(keys_from_secret_text("broadcast receiver").spend_public, false);

  ChainState state = new_chain_state();
  state.balances[from] = 100;
  state.block_height = 60;  // no transparent transfers from here on
  save_chain_state(state);
  // Amount 5 and fee 1 fit well within the balance of 100, and the same arguments succeed at
  // height 3 below, so the height alone causes this refusal.
  auto refused = build_signed_transfer(k, from, to, 5, 1);
  EXPECT_FALSE(broadcast_transaction(clone_transaction(*refused), std::nullopt));
  // The file must not even exist: setting up the log does not create it, the first line does.
  EXPECT_FALSE(std::filesystem::exists("zephyrium.log"));
  EXPECT_TRUE(published.empty());

  state.block_height = 3;
  // The broadcast gets no state argument, so the new height reaches it only through the saved
  // state.
  save_chain_state(state);
  auto tx = build_signed_transfer(k, from, to, 5, 1);
  ASSERT_TRUE(broadcast_transaction(clone_transaction(*tx), std::nullopt));
  ASSERT_EQ(load_mempool().size(), 1u);
  EXPECT_EQ(load_mempool()[0].tx_id, tx->tx_id);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0], std::make_pair(tx->tx_id, std::string("local")));
  std::ifstream log("zephyrium.log");
  std::string line;
  std::getline(log, line);
  // The bracketed timestamp, such as [2025-01-31 08:05:09 UTC], takes 25 characters and varies, so
  // the comparison starts after it. The id and both addresses are cut to 16.
  EXPECT_EQ(line.substr(25), " [TX] Broadcast TX " + tx->tx_id.substr(0, 16) + " - 1 ZPHR fee - " + from.substr(0, 16) +
                                 " -> " + to.substr(0, 16));
}

}  // namespace
}  // namespace corvane
