// The engine's send, broadcast, mining and views over a fixture chain that the test mines: blocks
// paying the wallet's public account, its balance migrated to its stealth address at the
// activation height, then enough blocks for the outputs to mature, served by real nodes of ours.
#include <utility>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/broadcast.hpp"
#include "engine/env.hpp"
#include "engine/mining.hpp"
#include "engine/node_access.hpp"
#include "engine/send.hpp"
#include "engine/views.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/pools/confpool.hpp"
#include "node/privacy/scan.hpp"
#include "node/privacy/tx_build.hpp"
#include "node/privacy/txid.hpp"
#include "tests/engine/engine_harness.hpp"
#include "tests/p2p/sync_harness.hpp"

namespace nimbo {
namespace {

namespace fs = std::filesystem;
using corvane::BlockStore;
using corvane::ConfTx;
using corvane::MinedBlock;
using corvane::testing::ChainBuilder;

constexpr const char* kChainPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr std::uint64_t kMigrated = 1'000;
constexpr std::uint64_t kMigrationFee = 2;

OpenWallet phrase_wallet() {
  OpenWallet w;
  w.keys = *corvane::mnemonic_restore(kChainPhrase);
  return w;
}

// A chain mined for the wallet: transparent rewards to its account up to 59, the migration of
// 1,000 in block 60, the wallet's stealth reward in the blocks listed, then plain blocks.
struct FixtureChain {
  OpenWallet wallet = phrase_wallet();
  ChainBuilder c{0, 150};
  std::string migration_id;

  FixtureChain() { c.miner = wallet.keys.address; }
  void add(std::vector<ConfTx> conf = {}, bool wallet_reward = false) {
    MinedBlock b = c.draft({}, std::move(conf));
    if (wallet_reward && b.coinbase_output) {
      b.coinbase_output = corvane::derive_coinbase_output(network_params(wallet), b.coinbase_output->amount);
      ChainBuilder::seal_root(b);
    }
    c.mine(b);
    auto r = c.push(b);
    ASSERT_TRUE(r) << "block " << b.index << ": " << r.error();
  }
  void up_to(std::uint32_t height, bool wallet_reward = false) {
    while (c.next_index() <= height) add({}, wallet_reward);
  }
  void migrate() {
    auto m = corvane::build_migration_tx(wallet.keys.keys, wallet.keys.address, kMigrated, kMigrationFee,
                                         network_params(wallet));
    ASSERT_TRUE(m) << m.error();
    ConfTx tx{*m};
    migration_id = corvane::conf_txid(tx);
    add({tx});
  }
};

class WalletChain : public testing::EngineTest {
 protected:
  // A signed transfer from the wallet's spendable outputs, as the signing step builds it.
  ConfTx transfer_to(const OpenWallet& w, const std::string& to, std::uint64_t amount, std::uint64_t fee) {
    auto req = check_send_request(w, to, amount, fee);
    EXPECT_TRUE(req) << req.error();
    auto t = corvane::build_conf_transfer(w.keys.keys, req->state, req->recipient, amount, fee, false);
    EXPECT_TRUE(t) << t.error();
    return ConfTx{*t};
  }
  Result<BroadcastResult> broadcast(const OpenWallet& w, ConfTx tx, std::uint64_t amount, const std::string& to,
                                    const std::string& node) {
    return rt.run(broadcast_signed_tx(w, std::move(tx), "envoi", amount, to, node));
  }
  std::string recipient = corvane::encode_stealth_address(
      corvane::StealthAddress{corvane::crypto::Point::base_mul(corvane::crypto::random_scalar()),
                              corvane::crypto::Point::base_mul(corvane::crypto::random_scalar()), false});
};

const HistoryEntry* find_line(const std::vector<HistoryEntry>& h, const std::string& kind) {
  auto it = std::find_if(h.begin(), h.end(), [&](const HistoryEntry& e) { return e.kind == kind; });
  return it == h.end() ? nullptr : &*it;
}

// A migration under way is outgoing, not also still on the account; a refused one is neither.
TEST_F(WalletChain, AMigrationUnderWayLeavesTheAccountBalance) {
  FixtureChain f;
  f.up_to(59);
  BlockStore store = store_of(f.c.blocks);
  EXPECT_EQ(wallet_balance_info(f.wallet, store).public_account, 65u * 59);
  append_sent_entry(f.wallet, SentEntry{"mig-refused", "migration", 700, 1, "ZS1-me", 1'700'000'000, false, "Refusée par le nœud."});
  append_sent_entry(f.wallet, SentEntry{"mig-sent", "migration", 1'000, 1, "ZS1-me", 1'700'000'001, true, "Acceptée par le nœud."});
  const BalanceInfo b = wallet_balance_info(f.wallet, store);
  EXPECT_EQ(b.outgoing_pending, 1'001u);
  EXPECT_EQ(b.public_account, 65u * 59 - 1'001);
}

TEST_F(WalletChain, SendMineConfirmAndResendThroughARealNode) {
  FixtureChain f;
  f.up_to(59);
  f.migrate();
  f.up_to(75);
  const OpenWallet& w = f.wallet;
  testing::RealNode node(dir_ / "node", f.c.blocks);
  ASSERT_TRUE(configure_node_env(dir_, node.addr()));
  BlockStore store = store_of(f.c.blocks);
  install_engine_miner_services(rt.ioc().get_executor(), store);

  BalanceInfo before = wallet_balance_info(w, store);
  EXPECT_EQ(before, (BalanceInfo{kMigrated, 0, 65 * 59 - kMigrated - kMigrationFee, 0, 75, true, 60, 1}));

  // The preview comes from a throwaway build; signing builds anew.
  auto preview = build_confidential_transfer(w, recipient, 100, 2);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->available, kMigrated);
  EXPECT_EQ(preview->total, 102u);
  EXPECT_EQ(preview->remaining, kMigrated - 102);
  EXPECT_GE(preview->inputs, 1u);

  ConfTx tx = transfer_to(w, recipient, 100, 2);
  auto sent = broadcast(w, tx, 100, recipient, node.addr());
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, (BroadcastResult{corvane::conf_txid(tx), true, "Acceptée par le nœud."}));
  auto history = load_sent_history(w);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].node_accepted, true);
  EXPECT_EQ(history[0].fee, 2u);
  EXPECT_EQ(wallet_balance_info(w, store).outgoing_pending, 102u);
  EXPECT_LE(wallet_balance_info(w, store).private_ready, kMigrated - 102);  // its inputs are no longer ready
  auto lines = tx_history(w, store);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].kind, "envoi");
  EXPECT_EQ(lines[0].status, "non_confirmee");
  EXPECT_FALSE(lines[0].block);

  // The same transaction again is refused by the local pool and leaves its entry alone.
  auto again = broadcast(w, tx, 100, recipient, node.addr());
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("Transaction refusée par la validation locale : ")) << again.error();
  EXPECT_EQ(load_sent_history(w), history);

  // One more block, mined by the engine, carries it; the node takes the block as its tip.
  ::testing::internal::CaptureStdout();
  auto mined = rt.run(mine_one_block(w, store, node.addr()));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(mined) << mined.error();
  EXPECT_EQ(mined->height, 76u);
  EXPECT_TRUE(mined->stealth_reward);
  EXPECT_EQ(mined->reward, 65u + 2);
  for (int i = 0; i < 100 && node.tip()->last_hash != mined->hash; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(node.tip()->last_hash, mined->hash) << node.output();

  BalanceInfo after = wallet_balance_info(w, store);
  EXPECT_EQ(after.outgoing_pending, 0u);
  EXPECT_EQ(after.height, 76u);
  EXPECT_EQ(after.private_ready, kMigrated - 102);
  EXPECT_EQ(after.private_maturing, 67u);  // the block reward
  lines = tx_history(w, store);
  const HistoryEntry* envoi = find_line(lines, "envoi");
  ASSERT_TRUE(envoi);
  EXPECT_EQ(envoi->status, "confirmee");
  EXPECT_EQ(envoi->block, 76u);
  EXPECT_EQ(envoi->block_hash, mined->hash);
  EXPECT_EQ(envoi->confirmations, 1u);
  const HistoryEntry* change = find_line(lines, "monnaie");
  ASSERT_TRUE(change);
  EXPECT_EQ(change->tx_id, corvane::conf_txid(tx));
  const HistoryEntry* reward = find_line(lines, "minage");
  ASSERT_TRUE(reward);
  EXPECT_EQ(reward->note, "en maturation");
  EXPECT_EQ(reward->amount, 67u);
  const HistoryEntry* received = find_line(lines, "recu");  // the migration's outputs
  ASSERT_TRUE(received);
  EXPECT_EQ(received->tx_id, f.migration_id);
  EXPECT_EQ(received->block, 60u);
  EXPECT_EQ(received->confirmations, 17u);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    return a.block.value_or(UINT64_MAX) > b.block.value_or(UINT64_MAX);
  }));

  ExplorerView ex = recent_blocks(store, 3);
  ASSERT_EQ(ex.blocks.size(), 3u);
  EXPECT_EQ(ex.blocks.back().index, 76u);
  EXPECT_EQ(ex.blocks.back().conf_tx_ids, std::vector<std::string>{corvane::conf_txid(tx)});
  EXPECT_TRUE(ex.blocks.back().stealth_coinbase);
  EXPECT_EQ(ex.conf_pool, 0u);
  EXPECT_EQ(ex.height, 76u);

  // With the node down the answer is absent and the entry says so; mining refuses.
  node.stop();
  ConfTx second = transfer_to(w, recipient, 50, 1);
  auto silent = broadcast(w, second, 50, recipient, node.addr());
  ASSERT_TRUE(silent) << silent.error();
  const std::string unreachable =
      "Nœud " + node.addr() + " injoignable : la transaction reste dans le pool local et sera renvoyée.";
  EXPECT_EQ(*silent, (BroadcastResult{corvane::conf_txid(second), std::nullopt, unreachable}));
  EXPECT_EQ(load_sent_history(w).back().node_message, unreachable);
  EXPECT_EQ(tx_history(w, store)[0].status, "non_confirmee");
  EXPECT_EQ(rt.run(mine_one_block(w, store, node.addr())).error(), "Nœud injoignable : minage impossible (risque de fork).");
  const std::int64_t t = 1'000'000;
  EXPECT_TRUE(rt.run(resend_unanswered(w, store, node.addr(), t)).size() == 1u);  // tried, still silent
  EXPECT_EQ(load_sent_history(w).back().node_accepted, std::nullopt);

  // Back up: the next resend due sends it again and records the answer.
  node.start();
  EXPECT_TRUE(rt.run(resend_unanswered(w, store, node.addr(), t + 2)).empty());  // not due yet
  auto resent = rt.run(resend_unanswered(w, store, node.addr(), t + 3));
  EXPECT_EQ(resent, (std::vector<BroadcastResult>{{corvane::conf_txid(second), true, "Acceptée par le nœud."}}));
  EXPECT_EQ(load_sent_history(w).back().node_accepted, true);
  EXPECT_TRUE(rt.run(resend_unanswered(w, store, node.addr(), t + 10'000)).empty());
}

// A node that never gives the expected answer: each resend waits twice as long as the one before,
// at most 20 minutes, and after twelve the entry says so and is no longer sent.
TEST_F(WalletChain, ResendsBackOffAndStop) {
  FixtureChain f;
  f.up_to(59);
  f.migrate();
  f.up_to(75);
  const OpenWallet& w = f.wallet;
  BlockStore store = store_of(f.c.blocks);
  corvane::testing::ScriptedPeer odd(rt.ioc(), 3);
  ConfTx tx = transfer_to(w, recipient, 10, 1);
  auto first = broadcast(w, tx, 10, recipient, odd.addr());
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->node_accepted, std::nullopt);
  const std::int64_t t0 = 2'000'000;
  std::vector<std::int64_t> sent_at;
  for (std::int64_t now = t0; now < t0 + 3 * 3600; now += 3)
    if (!rt.run(resend_unanswered(w, store, odd.addr(), now)).empty()) sent_at.push_back(now - t0);
  EXPECT_EQ(sent_at, (std::vector<std::int64_t>{0, 3, 9, 21, 45, 93, 189, 381, 765, 1533, 2733, 3933}));
  EXPECT_EQ(odd.count<corvane::NodeMessage::NewConfTx>(), 13u);
  const SentEntry e = load_sent_history(w).back();
  EXPECT_EQ(e.node_accepted, std::nullopt);
  EXPECT_EQ(e.node_message, kResendsStopped);
  EXPECT_EQ(tx_history(w, store)[0].status, "non_confirmee");
}

// A sent transaction found neither on the chain nor in the pool any more (the pool dropped it at a
// new tip) can no longer confirm: after a short grace it is marked so and its amount is no longer
// outgoing; one still pooled or already mined is left as it is.
TEST_F(WalletChain, ASendThePoolDroppedIsMarkedAndItsAmountFreed) {
  FixtureChain f;
  f.up_to(59);
  f.migrate();
  f.up_to(75);
  const OpenWallet& w = f.wallet;
  BlockStore store = store_of(f.c.blocks);
  corvane::testing::ScriptedPeer node(rt.ioc(), 75);
  const ConfTx pooled = transfer_to(w, recipient, 20, 1);
  ASSERT_EQ(corvane::confpool_admit(pooled).kind, corvane::ConfAdmission::Kind::accepted);
  const std::string pooled_id = corvane::conf_txid(pooled);
  const std::int64_t t0 = 2'000'000;
  append_sent_entry(w, SentEntry{f.migration_id, "migration", kMigrated, kMigrationFee, "ZS1-me", t0, true, "ok"});
  append_sent_entry(w, SentEntry{pooled_id, "envoi", 20, 1, recipient, t0, true, "ok"});
  append_sent_entry(w, SentEntry{"dropped-at-the-new-tip", "envoi", 10, 1, recipient, t0, true, "ok"});
  EXPECT_EQ(wallet_balance_info(w, store).outgoing_pending, 32u);

  auto status_of = [&](const std::string& id) {
    for (const HistoryEntry& h : tx_history(w, store))
      if (h.tx_id == id) return h.status;
    return std::string("absent");
  };
  for (std::int64_t later : {0, 9}) {
    EXPECT_TRUE(rt.run(resend_unanswered(w, store, node.addr(), t0 + later)).empty());
    EXPECT_EQ(status_of("dropped-at-the-new-tip"), "non_confirmee") << "within the grace, " << later << " s";
  }
  EXPECT_TRUE(rt.run(resend_unanswered(w, store, node.addr(), t0 + 10)).empty());
  EXPECT_EQ(status_of("dropped-at-the-new-tip"), "rejetee");
  EXPECT_EQ(status_of(pooled_id), "non_confirmee");
  EXPECT_EQ(status_of(f.migration_id), "confirmee");
  EXPECT_EQ(wallet_balance_info(w, store).outgoing_pending, 21u);
  const std::vector<SentEntry> sent = load_sent_history(w);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent.back().tx_id, "dropped-at-the-new-tip");
  EXPECT_EQ(sent.back().node_accepted, false);
  EXPECT_EQ(sent.back().node_message, kNoLongerConfirmable);
  EXPECT_EQ(node.count<corvane::NodeMessage::NewConfTx>(), 0u);
}

TEST_F(WalletChain, NodeAnswersGiveTheOutcomeTable) {
  FixtureChain f;
  f.up_to(59);
  f.migrate();
  f.up_to(75);
  const OpenWallet& w = f.wallet;
  BlockStore store = store_of(f.c.blocks);
  testing::RealNode behind(dir_ / "behind", std::vector<MinedBlock>(f.c.blocks.begin(), f.c.blocks.begin() + 50));
  corvane::testing::ScriptedPeer odd(rt.ioc(), 3);
  const std::string closed = corvane::testing::closed_addr(rt.ioc());
  ConfTx tx = transfer_to(w, recipient, 10, 1);
  const std::string id = corvane::conf_txid(tx);
  struct Case {
    std::string node;
    BroadcastResult result;
  };
  const std::vector<Case> cases = {
      {behind.addr(), {id, false, "Refusée par le nœud."}},
      {odd.addr(), {id, std::nullopt, "Réponse inattendue du nœud."}},
      {closed, {id, std::nullopt, "Nœud " + closed + " injoignable : la transaction reste dans le pool local et sera renvoyée."}},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "zephyrium_confpool.json");
    auto r = broadcast(w, tx, 10, recipient, c.node);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.result);
    auto h = load_sent_history(w);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].node_accepted, c.result.node_accepted);
    EXPECT_EQ(h[0].node_message, c.result.message);
  }
  // Refused entries that left the pool show "rejetee" and count nowhere; unanswered ones left the
  // pool show "diffusion" and still count.
  fs::remove(dir_ / "zephyrium_confpool.json");
  EXPECT_EQ(tx_history(w, store)[0].status, "diffusion");
  EXPECT_EQ(wallet_balance_info(w, store).outgoing_pending, 11u);
  SentEntry refused = load_sent_history(w)[0];
  refused.node_accepted = false;
  append_sent_entry(w, refused);
  EXPECT_EQ(tx_history(w, store)[0].status, "rejetee");
  EXPECT_EQ(wallet_balance_info(w, store).outgoing_pending, 0u);

  // A transaction the local validation refuses is neither recorded nor sent.
  const auto before = read(sent_history_path(w.keys.address).filename());
  ConfTx spoiled = tx;
  std::get<corvane::TransferTx>(spoiled.body).fee = 7;
  auto bad = broadcast(w, spoiled, 10, recipient, odd.addr());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Transaction refusée par la validation locale : TX ")) << bad.error();
  EXPECT_EQ(read(sent_history_path(w.keys.address).filename()), before);
  EXPECT_EQ(odd.count<corvane::NodeMessage::NewConfTx>(), 1u);
}

// Rewards mined to the wallet's public account are in the history too, each with its block and
// where the coins are; the account's transfers are not mixed in.
TEST_F(WalletChain, PublicRewardsAreInTheHistory) {
  FixtureChain f;
  f.up_to(3);
  f.c.miner = "CV1-someone-else";
  f.up_to(5);
  BlockStore store = store_of(f.c.blocks);
  const std::vector<HistoryEntry> lines = tx_history(f.wallet, store);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const HistoryEntry& h = lines[i];
    const std::uint64_t block = 3 - i;  // newest first
    SCOPED_TRACE(block);
    EXPECT_EQ(h.kind, "minage");
    EXPECT_EQ(h.amount, 65u);
    EXPECT_EQ(h.block, block);
    EXPECT_EQ(h.block_hash, f.c.blocks[block - 1].hash);
    EXPECT_EQ(h.time_ms, f.c.blocks[block - 1].timestamp);
    EXPECT_EQ(h.confirmations, 5 - block + 1);
    EXPECT_EQ(h.status, "confirmee");
    EXPECT_EQ(h.note, kPublicRewardNote);
    EXPECT_FALSE(h.output_index);
  }
}

// A block reward of the wallet found at 60 needs 3 blocks while the next block is below 64, then
// 60 from 64 on; privacy is active from a chain height of 59.
TEST_F(WalletChain, MaturityBoundaryAndActivation) {
  FixtureChain f;
  f.up_to(58);
  EXPECT_FALSE(wallet_balance_info(f.wallet, store_of(f.c.blocks)).privacy_active);
  f.up_to(59);
  EXPECT_TRUE(wallet_balance_info(f.wallet, store_of(f.c.blocks)).privacy_active);
  f.add({}, true);  // 60: the wallet's stealth reward of 65
  struct Row {
    std::uint32_t height;
    std::uint64_t ready, maturing;
  };
  for (const Row& r : std::vector<Row>{{60, 0, 65}, {61, 0, 65}, {62, 65, 0}, {63, 0, 65}}) {
    SCOPED_TRACE(r.height);
    f.up_to(r.height);
    BlockStore st = store_of(f.c.blocks);
    BalanceInfo b = wallet_balance_info(f.wallet, st);
    EXPECT_EQ(b.height, r.height);
    EXPECT_EQ(b.private_ready, r.ready);
    EXPECT_EQ(b.private_maturing, r.maturing);
    auto lines = tx_history(f.wallet, st);
    std::erase_if(lines, [](const HistoryEntry& h) { return !h.output_index; });  // the public rewards
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, "minage");
    EXPECT_EQ(lines[0].note, r.ready ? "" : "en maturation");
    EXPECT_FALSE(lines[0].tx_id);
    EXPECT_EQ(lines[0].block_hash, f.c.blocks[59].hash);
  }
  EXPECT_EQ(recent_blocks(store_of(f.c.blocks), 0).blocks.size(), 0u);
  EXPECT_EQ(recent_blocks(store_of(f.c.blocks), 1000).blocks.size(), 63u);
  EXPECT_EQ(recent_blocks(store_of(f.c.blocks), 1000).blocks.front().index, 1u);
}

// The views keep what they scanned: after new blocks, and after a reorganisation that drops the
// blocks holding two of the wallet's rewards, balance and history equal a scan of the whole chain.
TEST_F(WalletChain, TheKeptScanFollowsNewBlocksAndAReorganisation) {
  FixtureChain f;
  f.up_to(59);
  f.add({}, true);  // 60: a reward of the wallet on both branches
  FixtureChain other = f;
  f.add({}, true);
  f.add({}, true);  // 61, 62: rewards of the wallet on this branch only
  other.up_to(63);  // a longer branch from 60 on, paying someone else
  auto expect_whole_scan = [&](const std::vector<MinedBlock>& blocks, std::uint64_t owned) {
    BlockStore st = store_of(blocks);
    const BalanceInfo b = wallet_balance_info(f.wallet, st);
    const corvane::ConfidentialBalance whole = corvane::confidential_balance(corvane::load_chain_state(), f.wallet.keys.keys);
    EXPECT_EQ(b.private_ready, whole.spendable);
    EXPECT_EQ(b.private_maturing, whole.locked);
    EXPECT_EQ(b.private_ready + b.private_maturing, owned);
    auto lines = tx_history(f.wallet, st);
    std::erase_if(lines, [](const HistoryEntry& h) { return !h.output_index; });
    EXPECT_EQ(lines.size() * 65, owned);
  };
  {
    SCOPED_TRACE("three rewards");
    expect_whole_scan(f.c.blocks, 195);
  }
  {
    SCOPED_TRACE("after the reorganisation");
    expect_whole_scan(other.c.blocks, 65);
  }
  other.add({}, true);  // 64 on the new branch
  {
    SCOPED_TRACE("a new block on the new branch");
    expect_whole_scan(other.c.blocks, 130);
  }
}

TEST(HistoryOrder, UnconfirmedFirstThenBlocksThenTimesStably) {
  auto line = [](std::string note, std::optional<std::uint64_t> block, std::optional<u128> time) {
    HistoryEntry h;
    h.note = std::move(note);
    h.block = block;
    h.time_ms = time;
    return h;
  };
  std::vector<HistoryEntry> lines = {line("a", 5, 100), line("b", std::nullopt, 1), line("c", 5, std::nullopt),
                                     line("d", 7, 50),  line("e", 5, 300),          line("f", std::nullopt, 9),
                                     line("g", 5, 100), line("h", std::nullopt, std::nullopt)};
  sort_history(lines);
  std::string order;
  for (const auto& h : lines) order += h.note;
  EXPECT_EQ(order, "fbhdeagc");
}

}  // namespace
}  // namespace nimbo
