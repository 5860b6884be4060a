#include "node/pools/confpool.hpp"

#include <gtest/gtest.h>

#include "node/chain/conf_block.hpp"
#include "node/chain/consensus.hpp"
#include "node/common/store_file.hpp"
#include "pool_fixture.hpp"
#include "tests/support/conf_fixture.hpp"

namespace corvane {
void PrintTo(const ConfAdmission& a, std::ostream* os) {
  *os << (a.kind == ConfAdmission::Kind::accepted ? "accepted"
          : a.kind == ConfAdmission::Kind::already_pooled ? "already pooled"
                                                          : "refused: " + a.message);
}
}  // namespace corvane

namespace corvane::testing {
namespace {

using Kind = ConfAdmission::Kind;

// A chain at height 64 holding 12 spendable outputs of 100 and an account with 100.
class ConfpoolTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    conf_.add_outputs(12, 100, 1);
    credit_balance(conf_.state, conf_.account, 100);
    conf_.state.block_height = 64;
    save_chain_state(conf_.state);
  }

  // A pool entry that is never validated (pool files are read as they are).
  static PoolEntry stored(const std::string& id, std::uint64_t fee, std::int64_t received_at,
                          const std::string& key_image = "") {
    TransferTx t;
    t.fee = fee;
    ConfInput in;
    in.key_image = key_image.empty() ? id : key_image;
    t.inputs.push_back(in);
    return PoolEntry{id, ConfTx{t}, received_at};
  }

  // The text of a pool with two pending entries, cut short by one byte.
  static std::string read_fixture_pool() {
    std::string text;
    write_conf_pool_json(ConfPool{{stored("ct-a", 3, kNow), stored("ct-b", 2, kNow)}}, text);
    text.pop_back();
    return text;
  }

  ConfFixture conf_;
};

TEST_F(ConfpoolTest, AdmissionChecksInOrder) {
  const ConfTx t1 = conf_.transfer({0}, 2, false).tx;
  const ConfTx same_image = conf_.transfer({0}, 3, false).tx;
  ConfTx tampered = conf_.transfer({1}, 2, false).tx;
  std::get<TransferTx>(tampered.body).fee = 1;
  const std::string invalid = validate_conf_block(conf_.state, std::vector<ConfTx>{tampered}, 65).error();
  const ConfTx m60 = conf_.migration(60, 1, 1);
  const ConfTx m40 = conf_.migration(40, 1, 2);
  const ConfTx m38 = conf_.migration(38, 1, 3);

  struct Case {
    const char* name;
    const ConfTx& tx;
    ConfAdmission expected;
  };
  const std::vector<Case> cases = {
      {"new transfer", t1, ConfAdmission::accepted()},
      {"same again", t1, ConfAdmission::already_pooled()},
      {"same key image", same_image, ConfAdmission::refused("conflit : key image deja en attente dans le pool")},
      {"invalid", tampered, ConfAdmission::refused(invalid)},
      {"migration 60 + 1", m60, ConfAdmission::accepted()},
      {"migration 40 + 1 over the pending one", m40,
       ConfAdmission::refused("solde insuffisant (migrations deja en attente)")},
      {"migration 38 + 1", m38, ConfAdmission::accepted()},
  };
  for (const Case& c : cases) {
    const std::string before = read("zephyrium_confpool.json");
    EXPECT_EQ(confpool_admit(c.tx), c.expected) << c.name;
    if (c.expected.kind != Kind::accepted) {
      EXPECT_EQ(read("zephyrium_confpool.json"), before) << c.name;
    }
  }
  const std::vector<PoolEntry> pool = confpool_load();
  ASSERT_EQ(pool.size(), 3u);
  EXPECT_EQ(pool[0].tx_id, conf_txid(t1));
  EXPECT_EQ(pool[0].received_at, kNow);
  EXPECT_EQ(pool[2].tx, m38);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "zephyrium_confpool.json"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "zephyrium_confpool.json.tmp"));
}

TEST_F(ConfpoolTest, FullPoolStillKnowsItsEntries) {
  const ConfTx t = conf_.transfer({0}, 2, false).tx;
  std::vector<PoolEntry> full;
  for (std::size_t i = 0; i + 1 < CONFPOOL_CAPACITY; ++i) full.push_back(stored("ct" + std::to_string(i), 1, kNow));
  full.push_back(PoolEntry{conf_txid(t), t, kNow});
  ASSERT_TRUE(confpool_save(full));
  EXPECT_EQ(confpool_admit(t).kind, Kind::already_pooled);
  EXPECT_EQ(confpool_admit(conf_.transfer({1}, 2, false).tx), ConfAdmission::refused_here("pool plein"));
  full.pop_back();
  ASSERT_TRUE(confpool_save(full));
  EXPECT_EQ(confpool_admit(t).kind, Kind::accepted);
}

// A file that does not parse is kept aside before anything replaces it: its pending entries may
// still be recovered by hand.
TEST_F(ConfpoolTest, UnparsableFileIsKeptAsideAndAnEmptyPoolReplacesIt) {
  const std::string damaged = read_fixture_pool();
  write("zephyrium_confpool.json", damaged);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(confpool_load().empty());
  const std::string line = ::testing::internal::GetCapturedStderr();
  const std::string aside = "zephyrium_confpool.json.corrupt." + std::to_string(kNow);
  EXPECT_EQ(read(aside), damaged);
  EXPECT_NE(line.find("Fichier illisible " + path("zephyrium_confpool.json").string()), std::string::npos) << line;
  EXPECT_NE(line.find(path(aside).string()), std::string::npos) << line;
  EXPECT_EQ(confpool_admit(conf_.migration(10, 1, 9)).kind, Kind::accepted);
  EXPECT_EQ(confpool_load().size(), 1u);
  EXPECT_EQ(read(aside), damaged);
}

TEST_F(ConfpoolTest, AdmissionWhoseWriteFailsIsRefusedWithTheSystemError) {
  store_testing::Hooks hooks;
  hooks.fail_at = store_testing::Step::rename;
  hooks.fail_errno = 28;  // ENOSPC
  store_testing::set_hooks(&hooks);
  const ConfAdmission r = confpool_admit(conf_.migration(10, 1, 9));
  store_testing::set_hooks(nullptr);
  EXPECT_EQ(r.kind, Kind::refused);
  EXPECT_TRUE(r.ours);
  EXPECT_NE(r.message.find("Failed to save confpool"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("space"), std::string::npos) << r.message;
  EXPECT_TRUE(confpool_load().empty());
}

// Once renamed into place the entry is in the pool: a folder that cannot be flushed afterwards
// does not turn the admission into a refusal.
TEST_F(ConfpoolTest, AdmissionWhoseFolderFlushFailsIsAccepted) {
  store_testing::Hooks hooks;
  hooks.fail_at = store_testing::Step::sync_folder;
  store_testing::set_hooks(&hooks);
  ::testing::internal::CaptureStderr();
  const ConfAdmission r = confpool_admit(conf_.migration(10, 1, 9));
  const std::string warning = ::testing::internal::GetCapturedStderr();
  store_testing::set_hooks(nullptr);
  EXPECT_EQ(r.kind, Kind::accepted);
  EXPECT_EQ(confpool_load().size(), 1u);
  EXPECT_NE(warning.find("non synchronise"), std::string::npos) << warning;
}

TEST_F(ConfpoolTest, PruneBoundariesAndSpentImages) {
  ASSERT_TRUE(confpool_save({stored("day-minus-1s", 1, kNow - 86'399), stored("day", 1, kNow - 86'400),
                             stored("future", 1, kNow + 500), stored("spent", 1, kNow, "ki-spent"),
                             stored("ancient", 1, INT64_MIN)}));
  ChainState s = conf_.state;
  s.spent_key_images.insert("ki-spent");
  EXPECT_EQ(prune_confpool(s), 3u);
  std::vector<std::string> kept;
  for (const PoolEntry& e : confpool_load()) kept.push_back(e.tx_id);
  EXPECT_EQ(kept, (std::vector<std::string>{"day-minus-1s", "future"}));
  const std::string file = read("zephyrium_confpool.json");
  EXPECT_EQ(prune_confpool(s), 0u);
  EXPECT_EQ(read("zephyrium_confpool.json"), file);
}

// After a block or a reorganisation the pool keeps only what the next block could still carry:
// the signature kind of the next height, ring members the chain still holds, migrations within
// their account's balance in the order they came, and, after a fork, a full check of entries that
// lean on outputs of the new branch.
TEST_F(ConfpoolTest, PruneDropsWhatTheNextBlockCouldNotCarry) {
  const ConfTx mlsag = conf_.transfer({0}, 2, false).tx;
  const ConfTx clsag = conf_.transfer({1}, 2, true, 11, CLSAG_HEIGHT).tx;
  const ConfTx m60 = conf_.migration(60, 1, 1);
  const ConfTx m30 = conf_.migration(30, 1, 2);
  auto pool_of = [](std::initializer_list<const ConfTx*> txs) {
    std::vector<PoolEntry> entries;
    for (const ConfTx* t : txs) entries.push_back(PoolEntry{conf_txid(*t), *t, kNow});
    return entries;
  };
  auto kept_after = [&](const ChainState& s, std::optional<std::uint64_t> fork) {
    (void)prune_confpool(s, fork);
    std::vector<std::string> kept;
    for (const PoolEntry& e : confpool_load()) kept.push_back(e.tx_id);
    return kept;
  };
  using Ids = std::vector<std::string>;

  // Before the CLSAG height only MLSAG signatures fit the next block, from it only CLSAG ones.
  ASSERT_TRUE(confpool_save(pool_of({&mlsag, &clsag})));
  EXPECT_EQ(kept_after(conf_.state, std::nullopt), Ids{conf_txid(mlsag)});
  ASSERT_TRUE(confpool_save(pool_of({&mlsag, &clsag})));
  ChainState at_switch = conf_.state;
  at_switch.block_height = CLSAG_HEIGHT - 2;
  EXPECT_EQ(kept_after(at_switch, std::nullopt), Ids{conf_txid(mlsag)}) << "the next block is still below it";
  at_switch.block_height = CLSAG_HEIGHT - 1;
  EXPECT_EQ(kept_after(at_switch, std::nullopt), Ids{}) << "the MLSAG transfer cannot be mined any more";

  // A ring member past the outputs the chain holds (a shorter branch won).
  ASSERT_TRUE(confpool_save(pool_of({&mlsag})));
  ChainState shorter = conf_.state;
  const std::uint64_t last = std::get<TransferTx>(mlsag.body).inputs[0].ring.back();
  shorter.outputs.resize(last);
  EXPECT_EQ(kept_after(shorter, std::nullopt), Ids{});

  // Migrations of one account are paid in the order they came, as at admission.
  ASSERT_TRUE(confpool_save(pool_of({&m60, &m30})));
  EXPECT_EQ(kept_after(conf_.state, std::nullopt), (Ids{conf_txid(m60), conf_txid(m30)}));
  ChainState poorer = conf_.state;
  poorer.balances[conf_.account] = 92;  // exactly both debits
  EXPECT_EQ(kept_after(poorer, std::nullopt), (Ids{conf_txid(m60), conf_txid(m30)}));
  poorer.balances[conf_.account] = 91;
  EXPECT_EQ(kept_after(poorer, std::nullopt), Ids{conf_txid(m60)});

  // After a fork, an output of the new branch under a ring member changes what was signed.
  ASSERT_TRUE(confpool_save(pool_of({&mlsag})));
  ChainState forked = conf_.state;
  OutputRecord& member = forked.outputs[std::get<TransferTx>(mlsag.body).inputs[0].ring.front()];
  member.key = crypto::point_text(Point::base_mul(crypto::random_scalar()));
  member.height = 50;
  EXPECT_EQ(kept_after(forked, 51), Ids{conf_txid(mlsag)}) << "an output below the fork is the same output";
  EXPECT_EQ(kept_after(forked, 50), Ids{});

  // A migration is checked whole after any fork: here the new branch holds its output key.
  ASSERT_TRUE(confpool_save(pool_of({&m30})));
  ChainState holds_key = conf_.state;
  OutputRecord taken = holds_key.outputs.front();
  taken.key = std::get<MigrationTx>(m30.body).outputs.front().key;
  taken.height = 61;
  add_output_record(holds_key, taken);
  EXPECT_EQ(kept_after(holds_key, std::nullopt), Ids{conf_txid(m30)}) << "no fork: the cheap checks alone";
  EXPECT_EQ(kept_after(holds_key, 61), Ids{});
}

// Admission judges a transaction by the block that would carry it, the next one; the choice for a
// block starts with the first confidential height and takes a migration that debits the whole
// balance.
TEST_F(ConfpoolTest, AdmissionAndSelectionAtTheirHeightBounds) {
  const ConfTx mlsag = conf_.transfer({0}, 2, false).tx;
  const ConfTx clsag = conf_.transfer({1}, 2, true, 11, CLSAG_HEIGHT).tx;
  ChainState s = conf_.state;
  s.block_height = CLSAG_HEIGHT - 2;
  save_chain_state(s);
  EXPECT_EQ(confpool_admit(mlsag), ConfAdmission::accepted()) << "the next block is below the CLSAG height";
  EXPECT_NE(confpool_admit(clsag).kind, Kind::accepted);
  ASSERT_TRUE(confpool_save({}));
  s.block_height = CLSAG_HEIGHT - 1;
  save_chain_state(s);
  EXPECT_EQ(confpool_admit(clsag), ConfAdmission::accepted()) << "the next block is at the CLSAG height";
  EXPECT_NE(confpool_admit(mlsag).kind, Kind::accepted);

  const ConfTx whole = conf_.migration(98, 2, 1);  // 100: the account's whole balance
  const std::vector<PoolEntry> entries = {{conf_txid(whole), whole, kNow}};
  EXPECT_TRUE(confpool_select(entries, conf_.state, CONF_ACTIVATION_HEIGHT - 1).empty());
  EXPECT_EQ(confpool_select(entries, conf_.state, CONF_ACTIVATION_HEIGHT), std::vector<ConfTx>{whole});
}

TEST_F(ConfpoolTest, SelectionByFeeWithinBalanceAndKeyImages) {
  const ConfTx a = conf_.transfer({0}, 5, false).tx;
  const ConfTx a_twin = conf_.transfer({0}, 4, false).tx;  // same key image, lower fee
  const ConfTx b = conf_.transfer({1}, 3, false).tx;
  const ConfTx m_old = conf_.migration(60, 2, 1);
  const ConfTx m_new = conf_.migration(60, 2, 2);  // same fee, newer: over the balance with m_old
  const ConfTx bad = [&] {
    ConfTx t = conf_.transfer({2}, 9, false).tx;
    std::get<TransferTx>(t.body).fee = 8;
    return t;
  }();
  std::vector<PoolEntry> entries = {
      {conf_txid(m_new), m_new, kNow - 10}, {conf_txid(b), b, kNow - 50},     {conf_txid(a_twin), a_twin, kNow - 70},
      {conf_txid(m_old), m_old, kNow - 20}, {conf_txid(bad), bad, kNow - 90}, {conf_txid(a), a, kNow - 60},
  };
  EXPECT_TRUE(confpool_select(entries, conf_.state, 59).empty());
  const std::vector<ConfTx> chosen = confpool_select(entries, conf_.state, 65);
  EXPECT_EQ(chosen, (std::vector<ConfTx>{a, b, m_old}));
}

// Two migrations that are valid alone but share their outputs: a block may carry only one of
// them (output keys are unique from height 64), so the choice keeps the higher fee.
TEST_F(ConfpoolTest, SelectionSkipsAnOutputKeyAlreadyChosen) {
  const ConfTx first = conf_.migration(30, 3, 1);
  ConfTx twin = conf_.migration(30, 2, 2);
  {
    const MigrationTx& from = std::get<MigrationTx>(first.body);
    MigrationTx& to = std::get<MigrationTx>(twin.body);
    to.outputs = from.outputs;
    to.range_proof = from.range_proof;
    to.blinding_excess = from.blinding_excess;
    to.tx_pubkey = from.tx_pubkey;
    conf_.sign_migration(twin);
  }
  const ConfTx other = conf_.migration(20, 1, 3);
  ASSERT_TRUE(validate_conf_block(conf_.state, std::span<const ConfTx>(&twin, 1), 65));
  const std::vector<PoolEntry> entries = {
      {conf_txid(twin), twin, kNow - 10}, {conf_txid(other), other, kNow - 30}, {conf_txid(first), first, kNow - 20}};
  const std::vector<ConfTx> chosen = confpool_select(entries, conf_.state, 65);
  EXPECT_EQ(chosen, (std::vector<ConfTx>{first, other}));
  EXPECT_TRUE(validate_conf_block(conf_.state, chosen, 65)) << "the block built from the choice must validate";
}

// At most 100 transactions go into one block, the highest fees first.
TEST_F(ConfpoolTest, SelectionTakesAtMostAHundred) {
  credit_balance(conf_.state, conf_.account, 10'000);
  std::vector<PoolEntry> entries;
  for (std::uint64_t i = 0; i < CONFPOOL_BLOCK_CHOICE + 2; ++i) {
    const ConfTx t = conf_.migration(2, 1 + i, 100 + i);
    entries.push_back({conf_txid(t), t, kNow - static_cast<std::int64_t>(i)});
  }
  const std::vector<ConfTx> chosen = confpool_select(entries, conf_.state, 65);
  ASSERT_EQ(chosen.size(), 100u);
  EXPECT_EQ(conf_tx_fee(chosen.front()), 102u);
  EXPECT_EQ(conf_tx_fee(chosen.back()), 3u);
}

}  // namespace
}  // namespace corvane::testing
