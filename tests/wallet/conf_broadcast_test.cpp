/*
 * Sends conf transactions through broadcast_conf_transaction and checks the three traces of an
 * admission: the pool entry, the log line and the mesh publication. An empty result means either
 * newly admitted or already in the pool, and only the first of these leaves traces. A refusal
 * returns the pool's message instead. Pool and log carry over from one step of a test to the next,
 * so the order of the broadcasts matters.
 */
#include "node/wallet/conf_broadcast.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

#include "node/common/settings.hpp"
#include "node/p2p/node_context.hpp"
#include "node/pools/confpool.hpp"
#include "node/privacy/txid.hpp"
#include "tests/support/conf_fixture.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A chain at height 64 with spendable outputs and an account with 100; the activity log set up
// (relative to the working directory, which the test moves into its data directory), and the
// mesh publication counted.
class ConfBroadcastTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    conf_.add_outputs(12, 100, 1);
    credit_balance(conf_.state, conf_.account, 100);
    conf_.state.block_height = 64;
    // Saved once all changes to the state are made: the broadcast takes no state argument, so a
    // later edit of conf_.state alone would not reach it.
    save_chain_state(conf_.state);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    activity_log_init(false);
    saved_tasks_ = peer_tasks();
    PeerTasks tasks = saved_tasks_;
    // Keeps the id and the origin rather than the transaction itself, which is enough to tell what
    // was published and on whose behalf.
    tasks.mesh_publish_conf_tx = [this](const ConfTx& tx, std::string_view origin) {
      published_.push_back({conf_txid(tx), std::string(origin)});
    };
    set_peer_tasks(tasks);
  }
  void TearDown() override {
    // The installed task points at this fixture and must not outlive it.
    set_peer_tasks(saved_tasks_);
    std::filesystem::current_path(old_cwd_);
    DataDirTest::TearDown();
  }
  // The refusal test relies on this giving an empty text when nothing has been logged.
  std::string log() const { return read("zephyrium.log"); }

  ConfFixture conf_;
  std::filesystem::path old_cwd_;
  PeerTasks saved_tasks_;
  std::vector<std::pair<std::string, std::string>> published_;
};

TEST_F(ConfBroadcastTest, AdmittedOnceLoggedAndPublished) {
  const ConfTx migration = conf_.migration(10, 1, 9);
  const std::string id = conf_txid(migration);
  EXPECT_EQ(broadcast_conf_transaction(migration, std::nullopt), std::nullopt);
  // MatchesRegex must match the whole text, so this also shows that nothing else was logged. The
  // time is matched by its shape because it changes with each run.
  EXPECT_THAT(log(), MatchesRegex("\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC\\] \\[TX\\] "
                                  "Broadcast conf TX " +
                                  id.substr(0, 16) + " \\(migration\\) - 1 ZPHR fee\n"));
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0], std::make_pair(id, std::string("local")));
  ASSERT_EQ(confpool_load().size(), 1u);

  // The pool holds it already: no message, and nothing more is logged or published.
  EXPECT_EQ(broadcast_conf_transaction(migration, std::nullopt), std::nullopt);
  EXPECT_EQ(published_.size(), 1u);
  const std::string once = log();
  EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 1);

  // By now the log holds the migration's line too, hence a substring match. The kind in brackets
  // changes with the transaction's body, and the fee is 2 here.
  const ConfTx transfer = conf_.transfer({0}, 2, false).tx;
  EXPECT_EQ(broadcast_conf_transaction(transfer, std::nullopt), std::nullopt);
  EXPECT_THAT(log(), HasSubstr("Broadcast conf TX " + conf_txid(transfer).substr(0, 16) +
                               " (transfert) - 2 ZPHR fee\n"));
}

TEST_F(ConfBroadcastTest, RefusalIsThePoolsTextAndLeavesNoTrace) {
  ConfTx forged = conf_.migration(10, 1, 9);
  std::get<MigrationTx>(forged.body).amount = 11;  // no longer what was signed
  // The pool is asked first so that its own wording becomes the expected text. A refusal stores
  // nothing, so the broadcast below meets the same empty pool.
  const ConfAdmission verdict = confpool_admit(forged);
  ASSERT_EQ(verdict.kind, ConfAdmission::Kind::refused);
  EXPECT_EQ(broadcast_conf_transaction(forged, std::nullopt), verdict.message);
  EXPECT_TRUE(published_.empty());
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(confpool_load().empty());
}

}  // namespace
}  // namespace corvane::testing
