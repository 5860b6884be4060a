// Three nodes in one process, each with its own chain, pools and peer book, driven by
// peer-manager passes.
#include <utility>

#include <gtest/gtest.h>

#include "node/p2p/peer_manager.hpp"
#include "node/p2p/peer_tips.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/pools/pool_fixture.hpp"
#include "tests/p2p/sync_harness.hpp"

namespace corvane {
namespace {

using testing::ChainBuilder;
using testing::LiveNode;
using testing::Runtime;
using testing::ScriptedPeer;

using NetworkTest = testing::NodesTest;

TEST_F(NetworkTest, NodesConvergeOnALongerBranch) {
  ChainBuilder c;
  c.extend_to(10);
  auto common = c.blocks;
  c.extend_to(14);
  LiveNode& a = node(c.blocks);
  LiveNode& b = node(common);
  LiveNode& far = node(common);  // knows only b
  b.know(a.addr);
  b.know(far.addr);
  far.know(b.addr);
  pass(b, 0);
  pass(far, 0);
  EXPECT_TRUE(all_on(c.blocks.back().hash)) << printed;
  EXPECT_NE(printed.find("[p2p] connecte a " + a.addr + "\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[p2p] connecte a " + far.addr + "\n"), std::string::npos) << printed;
  EXPECT_EQ(b.outbound_count(), 2u);
}

// Past the retarget height a block's work follows the spacing of the blocks before it, so a
// shorter branch of close blocks outweighs a longer one of spread-out blocks.
TEST_F(NetworkTest, HeavierChainWinsOverALongerLighterOne) {
  ChainBuilder c;
  c.extend_to(68);
  auto common = c.blocks;
  ChainBuilder heavy = c;
  heavy.miner = "CV1-heavy";
  heavy.spacing_ms = 30'000;
  heavy.extend_to(72);
  ChainBuilder light = c;
  light.miner = "CV1-light";
  light.extend_to(73);
  ASSERT_LT(cumulative_work(light.blocks, 0), cumulative_work(heavy.blocks, 0));

  LiveNode& l = node(light.blocks);
  LiveNode& h = node(heavy.blocks);
  LiveNode& behind = node(common);
  for (auto& n : nodes)
    for (auto& m : nodes)
      if (n != m) n->know(m->addr);
  for (std::uint64_t round = 0; round < 2; ++round) {
    pass(h, round);
    pass(l, round);
    pass(behind, round);
  }
  // Everyone ends on the heavy branch, the longer node included, and nobody is blamed for it.
  EXPECT_TRUE(all_on(heavy.blocks.back().hash)) << printed;
  for (auto& n : nodes)
    for (auto& m : nodes) EXPECT_EQ(n->record(m->addr).misbehavior, 0u);
}

TEST_F(NetworkTest, FiveBlockForkReorganisesEveryNode) {
  ChainBuilder c;
  c.extend_to(64);
  ChainBuilder held = c;
  held.miner = "CV1-held";
  held.extend_to(67);
  ChainBuilder fork = c;
  fork.miner = "CV1-fork";
  fork.extend_to(69);  // five blocks past the common ancestor
  ScriptedPeer source(rt->ioc(), fork.blocks);
  LiveNode& a = node(held.blocks);
  LiveNode& b = node(held.blocks);
  LiveNode& far = node(held.blocks);
  a.know(source.addr());
  b.know(a.addr);
  far.know(b.addr);
  pass(a, 0);
  pass(b, 0);
  pass(far, 0);
  EXPECT_TRUE(all_on(fork.blocks.back().hash)) << printed;
  EXPECT_NE(printed.find("reorganisation"), std::string::npos) << printed;
}

TEST_F(NetworkTest, TransactionRelayReachesEveryPool) {
  ChainBuilder c;
  c.extend_to(3);
  LiveNode& a = node(c.blocks);
  LiveNode& b = node(c.blocks);
  LiveNode& far = node(c.blocks);
  b.know(a.addr);
  far.know(b.addr);
  pass(b, 1);
  pass(far, 1);  // b now holds a outbound and far inbound: both are live to it

  MempoolTx tx;
  tx.tx_id = "tx00112233445566778899aabbccddeeff0011";
  tx.amount = 5;
  testing::Client client(a.addr);
  client.send(NodeMessage{NodeMessage::NewTx{tx}});
  auto ack = client.receive();
  ASSERT_TRUE(ack);
  ASSERT_TRUE(std::get<NodeMessage::TxAck>(ack->value).accepted);
  auto pooled = [](LiveNode& n, const std::string& id) {
    return testing::eventually([&] {
      std::lock_guard l(n.chain->mutex);
      for (auto& p : n.chain->pool)
        if (p.tx_id == id) return true;
      return false;
    });
  };
  EXPECT_TRUE(pooled(b, tx.tx_id));
  EXPECT_TRUE(pooled(far, tx.tx_id));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST_F(NetworkTest, PoolExchangeFillsANodeThatMissedATransaction) {
  ScopedPoolClock clock{testing::kNow};
  auto alice = testing::random_account();
  auto bob = testing::random_account();
  ChainBuilder c;
  c.extend_to(2);
  ChainState funded = c.state;  // the pool admits only what the sender can pay
  funded.balances[alice.address] = 100;
  save_chain_state(funded);
  LiveNode& holder = node(c.blocks);
  LiveNode& missed = node(c.blocks);  // the only node whose pool is the data directory's file
  MempoolTx tx = transaction_to_mempool_tx(testing::signed_transfer(alice, bob.address, 5, 1, 1));
  {
    std::lock_guard l(holder.chain->mutex);
    holder.chain->pool.push_back(tx);
  }
  missed.know(holder.addr);
  pass(missed, 0);
  auto pooled = mempool_snapshot(10);
  ASSERT_EQ(pooled.size(), 1u) << printed;
  EXPECT_EQ(pooled[0].tx_id, tx.tx_id);
  EXPECT_NE(printed.find("Mempool sync imported 1 tx from " + holder.addr + "\n"), std::string::npos) << printed;
}

}  // namespace
}  // namespace corvane
