// The history file, its balances and card, the incoming scan over the pool file, confirmations,
// and the activity log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "node/common/settings.hpp"
#include "node/keys/address.hpp"
#include "node/keys/keys.hpp"
#include "node/keys/transfer_builder.hpp"
#include "node/pools/txpool.hpp"
#include "node/records/block.hpp"
#include "node/wallet/activity_log.hpp"
#include "node/wallet/tx_history.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane {
namespace {

using testing::DataDirTest;

// A function-local static is built on first use, so the keys are ready when kOther is initialised
// from them.
const WalletKeys& other_keys() {
  static const WalletKeys k = keys_from_secret_text("history test sender");
  return k;
}
const std::string kMe = address_encode(keys_from_secret_text("history test wallet").spend_public, false);
const std::string kOther = address_encode(other_keys().spend_public, false);

// Starts from a sent entry and changes its direction, so the address is kOther even for mining or
// received entries. Without an id it numbers them tx1, tx2 and so on across the whole process,
// which keeps generated ids from being refused as duplicates.
WalletTx entry(TxDirection d, std::uint64_t amount, std::uint64_t fee, bool confirmed, std::string id = "") {
  static int n = 0;
  WalletTx e = history_entry_sent(id.empty() ? "tx" + std::to_string(++n) : id, amount, fee, kOther);
  e.direction = d;
  if (confirmed) e.status = TxStatus{TxStatus::Confirmed{1}};
  return e;
}

// A signed pool entry (the pool keeps only entries whose signature holds); `name` maps to its id.
std::map<std::string, std::string> ids;
// The sender is always kOther. Asking for kOther as receiver therefore means "not for this
// wallet": the transfer goes to a third address, so sender and receiver are never the same.
MempoolTx pool_tx(const std::string& name, const std::string& receiver, std::uint64_t amount) {
  auto tx = build_signed_transfer(other_keys(), kOther, receiver == kOther ? kMe : receiver, amount, 1);
  if (receiver == kOther) {  // a transfer to someone else entirely
    static const std::string third = address_encode(keys_from_secret_text("third").spend_public, false);
    tx = build_signed_transfer(other_keys(), kOther, third, amount, 1);
  }
  // Ids come from the built transaction and can't be chosen, so tests refer to entries by name
  // through this map. A reused name points to its latest transaction.
  ids[name] = tx->tx_id;
  return transaction_to_mempool_tx(*tx);
}
// Searches by id, so callers need not rely on the order in which the pool was reloaded. The
// reference points into `pool`, which must stay alive and unchanged while it is used.
const MempoolTx& by_name(const std::vector<MempoolTx>& pool, const std::string& name) {
  for (const auto& tx : pool)
    if (tx.tx_id == ids[name]) return tx;
  throw std::runtime_error("not in pool: " + name);
}

class History : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // Comes after the base set-up because the history path lies inside dir_.
    store = history_path(kMe);
  }
  TxStore store;
};

TEST_F(History, FileNameKeepsTheFirstTwentyLettersAndDigits) {
  // Characters that are not ASCII letters or digits are dropped before counting. The first address
  // gives CV1 and 17 times a, 20 characters in all; the é is two non-ASCII bytes and vanishes; an
  // empty address still gives a file name.
  struct Case {
    std::string address, name;
  } cases[] = {
      {"CV1-" + std::string(64, 'a') + "-ABCD", "txhistory_CV1aaaaaaaaaaaaaaaaa.json"},
      {"CV1-ab_c-d", "txhistory_CV1abcd.json"},
      {"", "txhistory_.json"},
      {"é-1", "txhistory_1.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(history_path(c.address).path, dir_ / c.name) << c.address;
}

TEST_F(History, AddingKeepsOrderRefusesADuplicateAndWritesAnOwnerOnlyFile) {
  ASSERT_TRUE(add_history_entry(store, entry(TxDirection::Received, 5, 0, true, "one")));
  ASSERT_TRUE(add_history_entry(store, entry(TxDirection::Sent, 2, 1, false, "two")));
  const std::string before = read(store.path.filename());
  // The id alone decides: direction and amount differ from the first entry, and it is refused all
  // the same.
  EXPECT_FALSE(add_history_entry(store, entry(TxDirection::Mining, 9, 0, false, "one")));
  EXPECT_EQ(read(store.path.filename()), before);
  auto back = load_tx_history(store);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].tx_id, "one");
  EXPECT_EQ(back[1].tx_id, "two");
  EXPECT_EQ(before.substr(0, 8), "[\n  {\n  ");  // indented by two spaces
  struct stat st {};
  ASSERT_EQ(::stat(store.path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(History, Balances) {
  // Sent entries reduce the available balance with their fee as soon as they are pending: 100 -
  // (30 + 1) = 69. Spending more than was received gives 0 instead of wrapping around: 10 - 31
  // would be negative. Received and change entries move from pending to available when confirmed,
  // whereas mining counts as available at once and never as pending.
  struct Case {
    const char* what;
    std::vector<WalletTx> entries;
    std::uint64_t available, pending;
  } cases[] = {
      {"received 100, pending sent 30+1",
       {entry(TxDirection::Received, 100, 0, true), entry(TxDirection::Sent, 30, 1, false)}, 69, 0},
      {"pending received counts only as pending",
       {entry(TxDirection::Received, 100, 0, true), entry(TxDirection::Received, 50, 0, false)}, 100, 50},
      {"more sent than received", {entry(TxDirection::Received, 10, 0, true), entry(TxDirection::Sent, 30, 1, true)}, 0, 0},
      {"pending mining counts as available", {entry(TxDirection::Mining, 65, 0, false)}, 65, 0},
      {"change", {entry(TxDirection::Change, 7, 0, true), entry(TxDirection::Change, 3, 0, false)}, 7, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(available_balance(c.entries), c.available) << c.what;
    EXPECT_EQ(pending_balance(c.entries), c.pending) << c.what;
  }
}

TEST_F(History, Builders) {
  WalletTx s = history_entry_sent("s", 10, 2, kOther);
  EXPECT_EQ(s.direction, TxDirection::Sent);
  EXPECT_EQ(s.fee, 2u);
  EXPECT_EQ(s.address, kOther);
  EXPECT_TRUE(std::holds_alternative<TxStatus::Pending>(s.status.value));
  // Date and time take 19 characters, as in 2025-01-31 08:05:09, and " UTC" the other 4.
  EXPECT_EQ(s.timestamp.size(), 23u);
  EXPECT_EQ(s.timestamp.substr(19), " UTC");
  WalletTx r = history_entry_incoming("r", 4, kOther);
  EXPECT_EQ(r.direction, TxDirection::Received);
  EXPECT_EQ(r.fee, 0u);
  // A mining entry has no counterpart address and starts with one confirmation at its block's
  // height, whereas a sent entry starts pending.
  WalletTx m = history_entry_other("m", 65, 12);
  EXPECT_EQ(m.address, "coinbase");
  EXPECT_EQ(m.block_height, 12u);
  EXPECT_EQ(m.status, (TxStatus{TxStatus::Confirmed{1}}));
  EXPECT_EQ(m.note, "");
}

TEST_F(History, CardLines) {
  // The id is longer than the card's value column, so the expected card shows its first 47
  // characters; the address is cut to the same length.
  WalletTx e = history_entry_sent(std::string(60, 'f'), 30, 1, kMe);
  // The builder stamps the current time; a fixed text makes the whole card comparable.
  e.timestamp = "2025-01-31 08:05:09 UTC";
  const std::string card = format_history_card(e);
  // The line character takes three bytes in UTF-8, so it can't be repeated with std::string(57,
  // c).
  const std::string rule = [] {
    std::string r;
    for (int i = 0; i < 57; ++i) r += "─";
    return r;
  }();
  // Compared byte for byte, padding included. The total is amount plus fee: 30 + 1 = 31.
  const std::string expected = "┌" + rule + "┐\n" +
                               "│ 📤 Envoyé                                               │\n" + "├" + rule + "┤\n" +
                               "│ Montant  : 30 ZPHR                                         │\n"
                               "│ Frais    : 1 ZPHR                                          │\n"
                               "│ Total    : 31 ZPHR                                         │\n"
                               "│ Adresse  : " + kMe.substr(0, 47) + " │\n" +
                               "│ TX ID    : " + std::string(47, 'f') + " │\n" +
                               "│ Date     : 2025-01-31 08:05:09 UTC                         │\n"
                               "│ Status   : ⏳ Pending" + std::string(38, ' ') + " │\n" +
                               "└" + rule + "┘\n";
  EXPECT_EQ(card, expected);

  // A mined entry's card has no fee or total line but names its block. The space after #3 in the
  // search text keeps a number such as #31 from matching.
  WalletTx m = history_entry_other("coinbase_1", 65, 3);
  const std::string mined = format_history_card(m);
  EXPECT_EQ(mined.find("Frais"), std::string::npos);
  EXPECT_EQ(mined.find("Total"), std::string::npos);
  EXPECT_NE(mined.find("│ ⛏️  Minage "), std::string::npos);
  EXPECT_NE(mined.find("│ Bloc     : #3 "), std::string::npos);
  EXPECT_NE(mined.find("✅ Confirmé (1 conf.)"), std::string::npos);
}

// A file that does not parse is set aside before anything replaces it, and the user is told.
TEST_F(History, UnparsableFileIsMovedAsideBeforeTheNextSave) {
  write(store.path.filename(), "[{\"tx_id\": broken");
  std::ostringstream notices;
  // Loading alone moves the broken file away and reports it; the caller just sees an empty
  // history.
  EXPECT_TRUE(load_tx_history(store, notices).empty());
  EXPECT_NE(notices.str().find("Historique illisible"), std::string::npos);
  // The ending after ".corrupt." is not fixed here, so the directory is searched by prefix.
  // Exactly one copy must exist, with its bytes unchanged.
  int aside = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir_)) {
    const std::string name = f.path().filename().string();
    if (name.rfind(store.path.filename().string() + ".corrupt.", 0) == 0) {
      ++aside;
      EXPECT_EQ(read(name), "[{\"tx_id\": broken");
    }
  }
  EXPECT_EQ(aside, 1);
  // The next save starts a new file, so only this entry is in it.
  ASSERT_TRUE(add_history_entry(store, entry(TxDirection::Received, 1, 0, true)));
  EXPECT_EQ(load_tx_history(store).size(), 1u);
}

TEST_F(History, IncomingTransferIsReportedOnceOverTwoChecks) {
  // Three situations in one pool: a transfer already in the history, a new one, and one addressed
  // to someone else.
  std::vector<MempoolTx> pool = {pool_tx("known", kMe, 3), pool_tx("new", kMe, 40), pool_tx("elsewhere", kOther, 8)};
  ASSERT_TRUE(add_history_entry(store, entry(TxDirection::Received, 3, 0, false, ids["known"])));
  ASSERT_TRUE(save_mempool(pool));
  // Passed by reference and updated by the scan. It ends at 40, not 43, because the 3 of the known
  // transfer is not credited again.
  std::uint64_t balance = 0;
  std::ostringstream first;
  check_incoming_transfers(kMe, balance, store, first);
  EXPECT_NE(first.str().find("🔔 1 nouvelle(s) TX reçue(s) !"), std::string::npos) << first.str();
  EXPECT_NE(first.str().find("💰 +40 ZPHR de " + kOther.substr(0, 20) + "..."), std::string::npos);
  EXPECT_NE(first.str().find("💎 Solde disponible : 40 ZPHR"), std::string::npos);
  EXPECT_EQ(balance, 40u);
  // The scan records its claims in the pool file, not in this vector, so the pool is read back.
  // The known transfer gets its flag too, although it was not announced.
  pool = load_mempool();
  ASSERT_EQ(pool.size(), 3u);
  EXPECT_TRUE(by_name(pool, "known").receiver_claimed);
  EXPECT_TRUE(by_name(pool, "new").receiver_claimed);
  EXPECT_FALSE(by_name(pool, "elsewhere").receiver_claimed);
  auto history = load_tx_history(store);
  ASSERT_EQ(history.size(), 2u);
  // New entries are appended, so the known transfer keeps position 0.
  EXPECT_EQ(history[1].tx_id, ids["new"]);
  EXPECT_EQ(history[1].direction, TxDirection::Received);
  EXPECT_EQ(history[1].address, kOther);

  // The flags and the history entries from the first check persist on disk, so the second finds
  // nothing new: no output and the same balance.
  std::ostringstream second;
  check_incoming_transfers(kMe, balance, store, second);
  EXPECT_EQ(second.str(), "");
  EXPECT_EQ(balance, 40u);
}

TEST_F(History, IncludedTransactionsConfirmPendingEntries) {
  MempoolTx a = pool_tx("mined-one", kOther, 3);
  // This flag marks the transaction as included in a block; it is separate from receiver_claimed,
  // which the incoming scan sets.
  a.claimed = true;
  const MempoolTx b = pool_tx("still-waiting", kOther, 4);
  ASSERT_TRUE(add_history_entry(store, entry(TxDirection::Sent, 3, 1, false, a.tx_id)));
  ASSERT_TRUE(add_history_entry(store, entry(TxDirection::Sent, 4, 1, false, b.tx_id)));
  ASSERT_TRUE(save_mempool({a, b}));
  std::ostringstream out;
  // No block list is written in this test, so the including block can't be looked up and the
  // height passed in, 17, is taken for the entry.
  update_confirmations(store, 17, out);
  EXPECT_EQ(out.str(), "✅ TX confirmée bloc #17 : " + a.tx_id.substr(0, 16) + "...\n");
  auto h = load_tx_history(store);
  EXPECT_EQ(h[0].status, (TxStatus{TxStatus::Confirmed{1}}));
  EXPECT_EQ(h[0].block_height, 17u);
  // Its pool entry is not marked claimed, so it has to stay pending.
  EXPECT_TRUE(std::holds_alternative<TxStatus::Pending>(h[1].status.value));

  // Each later tip adds a confirmation.
  update_confirmations(store, 19, out);
  EXPECT_EQ(load_tx_history(store)[0].status, (TxStatus{TxStatus::Confirmed{3}}));
}

// An entry confirmed long after its block carries that block's height, not the tip's.
TEST_F(History, ConfirmationTakesTheHeightOfTheIncludingBlock) {
  MempoolTx a = pool_tx("mined-earlier", kMe, 3);
  a.claimed = true;
  ASSERT_TRUE(add_history_entry(store, entry(TxDirection::Received, 3, 0, false, a.tx_id)));
  ASSERT_TRUE(save_mempool({a}));
  std::vector<MinedBlock> blocks(8);
  // Indices run from 0 to 7, so blocks[7], which gets the transaction below, is the block at
  // height 7.
  for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i].index = static_cast<std::uint32_t>(i);
  Transaction t;
  // Carrying the pool entry's id ties that entry to this block.
  t.tx_id = a.tx_id;
  t.sender_address = kOther;
  t.receiver_address = kMe;
  blocks[7].transactions.push_back(t);
  std::string text;
  write_mined_block_list_json(blocks, text);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before update_confirmations reads it.
  std::ofstream(blocks_file_path(), std::ios::binary) << text;
  std::ostringstream out;
  // The tip is 61, but the block list places the transaction in block 7, so the count is 61 - 7 +
  // 1 = 55 at the first update.
  update_confirmations(store, 61, out);
  EXPECT_EQ(out.str(), "✅ TX confirmée bloc #7 : " + a.tx_id.substr(0, 16) + "...\n");
  const WalletTx e = load_tx_history(store)[0];
  EXPECT_EQ(e.block_height, 7u);
  EXPECT_EQ(e.status, (TxStatus{TxStatus::Confirmed{55}}));
  EXPECT_NE(format_history_card(e).find("✅ Confirmé (55 conf.)"), std::string::npos);
}

// Before the interactive start set the log up, nothing is written. The settings are fixed once per
// process, so the check runs in a fresh process of this binary.
TEST(ActivityLog, NothingIsWrittenBeforeSetUp) {
  // The variable marks the child process: it makes its checks and returns here, so it never starts
  // another child.
  if (std::getenv("ZPHR_LOG_CHILD")) {
    std::ostringstream echo;
    // ERROR is echoed even by a quiet log once that is set up, as the next test shows, so silence
    // here means that the set-up is missing.
    log_activity("ERROR", "avant", echo);
    EXPECT_FALSE(std::filesystem::exists("zephyrium.log"));
    EXPECT_EQ(echo.str(), "");
    return;
  }
  // The process id in the name keeps test runs that overlap apart.
  const auto dir = std::filesystem::temp_directory_path() / ("zphr-log0-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Resolved here to a full path, because within the shell command /proc/self would be the shell
  // and the working directory has changed.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The child starts in the new directory, where a relative log file would land, and the filter
  // limits it to this one test.
  const std::string cmd = "cd '" + dir.string() + "' && ZPHR_LOG_CHILD=1 '" + self +
                          "' --gtest_filter=ActivityLog.NothingIsWrittenBeforeSetUp >/dev/null 2>&1";
  // The child exits with 0 only if its own expectations held; its output is discarded.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "zephyrium.log"));
  std::filesystem::remove_all(dir);
}

TEST(ActivityLog, LineFormAndEcho) {
  // The timestamp lies 29109 seconds after midnight UTC: 8 hours, 5 minutes and 9 seconds.
  EXPECT_EQ(utc_time_text(1738310709), "2025-01-31 08:05:09 UTC");
  EXPECT_EQ(activity_log_line("2025-01-31 08:05:09 UTC", "TX", "Reçu 5 ZPHR"),
            "[2025-01-31 08:05:09 UTC] [TX] Reçu 5 ZPHR");

  const auto dir = std::filesystem::temp_directory_path() / ("zphr-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The working directory is shared by the whole process, so it is restored at the end, before the
  // temporary directory is removed.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // With false, ordinary lines go to the file only, while errors are echoed as well; the two calls
  // below show one of each.
  activity_log_init(false);
  std::ostringstream echo;
  log_activity("TX", "quiet", echo);
  EXPECT_EQ(echo.str(), "");
  log_activity("ERROR", "loud", echo);
  EXPECT_NE(echo.str().find("] [ERROR] loud\n"), std::string::npos);
  std::ifstream in("zephyrium.log");
  std::string l1, l2;
  // Both lines are in the file, in call order, whether or not they were echoed.
  std::getline(in, l1);
  std::getline(in, l2);
  EXPECT_EQ(l1.substr(0, 1), "[");
  // Skips the 25 characters of the bracketed time, which differ from run to run.
  EXPECT_EQ(l1.substr(25), " [TX] quiet");
  EXPECT_EQ(l2.substr(25), " [ERROR] loud");
  // Owner-only, and a log an earlier version left readable is closed down at the next line.
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status("zephyrium.log").permissions() & perms::all, perms::owner_read | perms::owner_write);
  // Opens the file to group and others, so that the next line written has something to tighten.
  std::filesystem::permissions("zephyrium.log", perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  log_activity("TX", "again", echo);
  EXPECT_EQ(std::filesystem::status("zephyrium.log").permissions() & perms::all, perms::owner_read | perms::owner_write);
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane
