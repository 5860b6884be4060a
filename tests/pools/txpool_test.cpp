/*
 * Takes signed transfers through the life of a pool entry: admission, ranking, replacement,
 * confirmation, expiry, pruning and return after a reorganisation. Admission weighs an entry
 * against the chain-state file and the entries already pooled, so tests that submit write a state
 * first. Many tests compare the pool file's text before and after a call, because a refusal must
 * leave it untouched. The pool clock stands at kNow, which makes ages exact to the second. Failing
 * writes and a poisoned lock are provoked on purpose, and those global settings must not outlast
 * their test.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "node/pools/chain_pools_link.hpp"

#include "node/common/store_file.hpp"
#include "node/pools/txpool.hpp"
#include "pool_fixture.hpp"

namespace corvane::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// For tests that need the data directory and funded accounts. The suites without this fixture
// build their entries in memory and, where time matters, set the clock themselves.
class MempoolTest : public PoolTest {};

// Works on a pool in memory: an admitted entry is added to the given vector, and the verdict comes
// back through the reference because the return value is the printed text.
std::string admit_output(std::vector<MempoolTx>& pool, const MempoolTx& e, bool& admitted) {
  CaptureStdout();
  admitted = mempool_admit(pool, e);
  return GetCapturedStdout();
}

TEST_F(MempoolTest, AdmissionChecksInOrderWithTheirTexts) {
  // Sender and nonce alone determine the replay tag, so this transfer of 1 marks carol's nonce 77
  // as spent for whatever amount she signs with it later.
  chain_at(58, {{alice_.address, 1000}, {carol_.address, 1000}}, {signed_transfer(carol_, bob_.address, 1, 1, 77).key_image});
  const MempoolTx good = entry(alice_, bob_.address, 10, 500, 1);
  // Sits in the pool in each case. Although claimed, it still blocks its own id and its replay
  // tag.
  MempoolTx claimed = entry(alice_, carol_.address, 5, 250, 2);
  claimed.claimed = true;
  struct Case {
    const char* name;
    std::function<MempoolTx()> make;
    bool admitted;
    std::string text;
  };
  // Each row alters one thing in an otherwise good entry. The fee is part of the signed content,
  // so 501 no longer matches the id, while the timestamp is not, so it can be aged freely. A
  // no-break space counts as blank. The balance row asks for 501 + 500 = 1,001 of alice's 1,000.
  // At exactly 3,600 seconds an entry is still accepted, and its fee of 500 over 250 bytes gives
  // rate 2, the tier Normal.
  const std::vector<Case> cases = {
      {"blank id", [&] { MempoolTx e = good; e.tx_id = " \u00a0"; return e; }, false,
       "Mempool: TX invalide: id vide\n"},
      {"empty sender", [&] { MempoolTx e = good; e.sender = ""; return e; }, false,
       "Mempool: TX invalide: adresse source ou destination vide\n"},
      {"blank receiver", [&] { MempoolTx e = good; e.receiver = "\t"; return e; }, false,
       "Mempool: TX invalide: adresse source ou destination vide\n"},
      {"same addresses", [&] { MempoolTx e = good; e.receiver = e.sender; return e; }, false,
       "Mempool: TX invalide: source et destination identiques\n"},
      {"zero amount", [&] { MempoolTx e = good; e.amount = 0; return e; }, false,
       "Mempool: TX invalide: montant nul\n"},
      {"fee changed after signing", [&] { MempoolTx e = good; e.fee = 501; return e; }, false,
       "Mempool: TX invalide: tx_id ne correspond pas au contenu signe\n"},
      {"unsigned", [&] { MempoolTx e = good; e.signature.clear(); return e; }, false,
       "Mempool: TX invalide: transaction non signee\n"},
      {"3,601 s old", [&] { MempoolTx e = good; e.timestamp = kNow - 3601; return e; }, false,
       "Mempool: TX invalide: transaction expiree\n"},
      {"already pooled, claimed", [&] { return claimed; }, false, ""},
      {"pending replay tag", [&] { return entry(alice_, carol_.address, 6, 250, 2); }, false,
       "Mempool: rejeu refuse (key image deja en attente)\n"},
      {"replay tag spent on chain", [&] { return entry(carol_, alice_.address, 3, 250, 77); }, false,
       "Mempool: rejeu refuse (key image deja depensee)\n"},
      {"beyond the confirmed balance", [&] { return entry(alice_, carol_.address, 501, 500, 3); }, false,
       "Mempool: TX refusee: solde confirme insuffisant\n"},
      {"3,600 s old", [&] { MempoolTx e = good; e.timestamp = kNow - 3600; return e; }, true,
       "Mempool: TX ajoutee " + good.tx_id.substr(0, 16) + " - 500 ZPHR fee - Normal\n"},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case, so an entry admitted in one row cannot cause a duplicate in another.
    std::vector<MempoolTx> pool = {claimed};
    bool admitted = false;
    EXPECT_EQ(admit_output(pool, c.make(), admitted), c.text) << c.name;
    EXPECT_EQ(admitted, c.admitted) << c.name;
    EXPECT_EQ(pool.size(), c.admitted ? 2u : 1u) << c.name;
  }
}

TEST_F(MempoolTest, ActivationHeightAndCapacity) {
  const MempoolTx e = entry(alice_, bob_.address, 10, 2750, 1);
  bool admitted = false;
  std::vector<MempoolTx> pool;
  // With the chain at 59 the next block would be 60, where transparent transfers are closed, so a
  // funded and validly signed entry is refused as well.
  chain_at(59, {{alice_.address, 1'000'000}});
  EXPECT_EQ(admit_output(pool, e, admitted),
            "Mempool: transfert transparent refuse (modele confidentiel actif, utiliser une migration)\n");
  EXPECT_FALSE(admitted);

  chain_at(58, {{alice_.address, 1'000'000}});
  MempoolTx filler = new_mempool_tx("", "x", "y", 1, 1);
  // The fillers are unsigned and go straight into the vector, past admission. Distinct ids keep
  // them from counting as duplicates.
  for (std::size_t i = 0; i < MEMPOOL_CAPACITY; ++i) {
    filler.tx_id = "fill" + std::to_string(i);
    pool.push_back(filler);
  }
  EXPECT_EQ(admit_output(pool, e, admitted), "Mempool: capacity reached (10000 tx max)\n");
  EXPECT_FALSE(admitted);
  // A known identifier is reported as known (silently) before the capacity.
  pool.back().tx_id = e.tx_id;
  EXPECT_EQ(admit_output(pool, e, admitted), "");
  // Leaves 9,999 entries and removes the borrowed id, so one place is free and the entry is new
  // again. Its rate is 2,750 / 250 = 11, the lowest of the top tier.
  pool.pop_back();
  EXPECT_EQ(admit_output(pool, e, admitted), "Mempool: TX ajoutee " + e.tx_id.substr(0, 16) +
                                                 " - 2750 ZPHR fee - Prioritaire\n");
  EXPECT_TRUE(admitted);
}

TEST(MempoolEntry, FeeTiersAndNewEntry) {
  // Holds both ends of each tier, so a limit shifted by one changes a label: 1 to 2, 5 to 6 and 10
  // to 11.
  const std::vector<std::pair<std::uint64_t, const char*>> tiers = {
      {0, "Lent"}, {1, "Lent"}, {2, "Normal"}, {5, "Normal"}, {6, "Rapide"}, {10, "Rapide"}, {11, "Prioritaire"}};
  for (auto [rate, label] : tiers) EXPECT_STREQ(fee_tier(rate), label) << rate;
  ScopedPoolClock clock(kNow);
  MempoolTx a = new_mempool_tx("tx1", "A", "B", 3, 249);
  // The rate is a whole number, fee divided by the nominal 250 bytes with the rest dropped, so 249
  // gives 0.
  EXPECT_EQ(a.fee_rate, 0u);
  EXPECT_EQ(a.size_bytes, 250u);
  EXPECT_EQ(a.timestamp, kNow);
  EXPECT_EQ(new_mempool_tx("tx1", "A", "B", 3, 2750).fee_rate, 11u);
  // Trailing blank: not the same address (the signature check reports instead).
  a.receiver = "A ";
  a.sender = "A";
  EXPECT_EQ(validate_mempool_tx(a).error(), "TX invalide: transaction non signee");
}

TEST(MempoolEntry, TransactionRoundTripKeepsSharedFields) {
  ScopedPoolClock clock(kNow);
  Account a = random_account();
  Transaction t = signed_transfer(a, "B", 9, 3, 5);
  t.amount_commitment = "ac";
  t.ring_members = {"r"};
  t.block_index = 12;
  MempoolTx m = transaction_to_mempool_tx(t);
  // The entry's own timestamp is the pool clock in seconds. The transaction's text form is kept
  // beside it, which is what lets the way back restore it.
  EXPECT_EQ(m.timestamp, kNow);
  EXPECT_EQ(m.timestamp_human, t.timestamp);
  EXPECT_EQ(m.sender, t.sender_address);
  // The block index is handed to the conversion, so the test passes the 12 it set above to get an
  // equal transaction.
  EXPECT_EQ(mempool_tx_to_transaction(m, 12), t);
}

TEST(MempoolEntry, ExpiryBoundaries) {
  ScopedPoolClock clock(kNow);
  struct Case {
    std::int64_t age;
    bool claimed;
    bool kept;
  };
  // An unclaimed entry lives 3,600 seconds and a claimed one 604,800, seven days, both limits
  // included. The last row shows a claimed entry outliving the shorter limit, and a time 50
  // seconds ahead does not count as expired.
  const std::vector<Case> cases = {{3600, false, true},     {3601, false, false}, {604800, true, true},
                                   {604801, true, false},   {-50, false, true},   {3601, true, true}};
  std::vector<MempoolTx> pool;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    MempoolTx e = new_mempool_tx("tx" + std::to_string(i), "A", "B", 1, 1);
    e.timestamp = kNow - cases[i].age;
    e.claimed = cases[i].claimed;
    pool.push_back(e);
  }
  MempoolTx ancient = new_mempool_tx("ancient", "A", "B", 1, 1);
  // Subtracting this from kNow would overflow a signed 64-bit integer.
  ancient.timestamp = INT64_MIN;  // the age saturates instead of wrapping
  pool.push_back(ancient);
  // Live: unconfirmed and not past its lifetime, the last second included.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(mempool_entry_live(pool[i], kNow), !cases[i].claimed && cases[i].kept) << cases[i].age;
  // Runs after the liveness loop because removal shifts the positions that loop relies on. The
  // three dropped are tx1, tx3 and the ancient one.
  EXPECT_EQ(expire_mempool_entries(pool), 3u);
  std::vector<std::string> kept;
  for (const MempoolTx& e : pool) kept.push_back(e.tx_id);
  EXPECT_EQ(kept, (std::vector<std::string>{"tx0", "tx2", "tx4", "tx5"}));
}

// Entries rank by fee over size, then oldest first, then by their order in the pool. The fee alone
// breaks no tie: half-new pays 1,000 but comes after old-rate2, which pays 500 at the same rate
// and has waited longer.
TEST(MempoolEntry, SelectionOrderOnEqualRatesFeesAndTimes) {
  ScopedPoolClock clock(kNow);
  auto make = [](const char* id, std::uint64_t fee, std::uint64_t size, std::int64_t age) {
    MempoolTx e = new_mempool_tx(id, "A", "B", 1, fee);
    // The size changes after the entry was built, so its stored rate is stale: half-new still
    // holds 1000 / 250 = 4. It ranks as 2, which shows that the order is worked out from fee and
    // size.
    e.size_bytes = size;
    e.timestamp = kNow - age;
    return e;
  };
  std::vector<MempoolTx> pool = {
      make("low", 250, 250, 10),        // rate 1
      make("half-new", 1000, 500, 5),   // rate 2, newer
      make("equal-a", 500, 250, 20),    // rate 2, equal time with equal-b: pool order
      make("equal-b", 1000, 500, 20),   // rate 2
      make("zero-size", 3, 0, 1),       // size 0 counts as 1: rate 3
      make("old-rate2", 500, 250, 30),  // rate 2, oldest
      make("expired", 9000, 250, 3601),
  };
  // Pays the most along with the expired entry, yet neither may appear, since only live entries
  // are ranked.
  MempoolTx claimed = make("claimed", 9000, 250, 0);
  claimed.claimed = true;
  pool.push_back(claimed);
  std::vector<std::string> order;
  for (const MempoolTx& e : top_mempool_txs(pool)) order.push_back(e.tx_id);
  EXPECT_EQ(order, (std::vector<std::string>{"zero-size", "old-rate2", "equal-a", "equal-b", "half-new", "low"}));

  std::vector<MempoolTx> many;
  // Cut to whole numbers these rates are all 1, from 250 / 250 to 399 / 250. The higher fee still
  // comes first, so the comparison keeps the fraction.
  for (int i = 0; i < 150; ++i) many.push_back(make(("m" + std::to_string(i)).c_str(), 250 + i, 250, 0));
  auto top = top_mempool_txs(many);
  // At most 100 entries are returned, which cuts the list after m50.
  ASSERT_EQ(top.size(), 100u);
  EXPECT_EQ(top.front().tx_id, "m149");
  EXPECT_EQ(top.back().tx_id, "m50");
}

TEST_F(MempoolTest, SubmitTwiceSnapshotAndConfirmation) {
  // Submission checks balances in the state file, so the accounts need funds before the first
  // entry.
  chain_at(10, all_funded());
  const MempoolTx a = entry(alice_, bob_.address, 10, 500, 1);
  const MempoolTx b = entry(bob_, carol_.address, 10, 750, 2);
  const MempoolTx c = entry(carol_, alice_.address, 10, 250, 3);
  EXPECT_TRUE(submit_to_mempool(a));
  const std::string file = read("zephyrium_mempool.json");
  CaptureStdout();
  // A known id is refused without a word and without rewriting the file.
  EXPECT_FALSE(submit_to_mempool(a));
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(read("zephyrium_mempool.json"), file);
  // The count covers newly stored entries only: b and c are new, a is already there.
  EXPECT_EQ(submit_many_to_mempool({b, c, a}), 2u);
  EXPECT_EQ(submit_many_to_mempool({b, a}), 0u);  // nothing new

  // A limit of 0 is raised to 1, and a limit beyond the pool size simply returns everything.
  EXPECT_EQ(mempool_snapshot(0).size(), 1u);
  EXPECT_EQ(mempool_snapshot(2).size(), 2u);
  std::vector<MempoolTx> snap = mempool_snapshot(50'000);
  ASSERT_EQ(snap.size(), 3u);
  // The rates are 3 for b, 2 for a and 1 for c, which sets the order of the snapshot.
  EXPECT_EQ(snap[0].tx_id, b.tx_id);
  EXPECT_EQ(snap[2].tx_id, c.tx_id);

  CaptureStdout();
  // The unknown id is passed over silently; only the entry found gets a line.
  mark_mempool_confirmed({b.tx_id, "unknown"}, 7);
  EXPECT_EQ(GetCapturedStdout(), "TX confirmee bloc #7 : " + b.tx_id.substr(0, 16) + "...\n");
  snap = mempool_snapshot(10);
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0].tx_id, a.tx_id);
  EXPECT_EQ(load_mempool().size(), 3u);  // a claimed entry stays in the file
}

TEST_F(MempoolTest, PeerTransfersArePaidForBoundedAndKeptOnTheNodesOwnTerms) {
  chain_at(10, {{alice_.address, 1000}});
  const MempoolTx pending = entry(alice_, bob_.address, 300, 100, 1);  // 400 of alice's 1000
  const std::vector<MempoolTx> pool = {pending};
  // Alters the entry after signing, which works for fields outside the signed content such as the
  // times and the pool's own flags. The unchanged entry costs 500 + 100 = 600, exactly what alice
  // has left.
  auto with = [&](std::function<void(MempoolTx&)> change) {
    MempoolTx e = entry(alice_, carol_.address, 500, 100, 2);
    change(e);
    return e;
  };
  struct Case {
    const char* name;
    MempoolTx tx;
    std::string refusal;  // empty: taken
  };
  // Pending transfers count against the confirmed balance: 1,000 less 400 leaves 600, so 601 is
  // refused. The largest amount plus a fee of 1 would wrap to 0 and look affordable, hence its own
  // error. Time text may have 64 bytes, and a timestamp may lie 120 seconds ahead. Each row signs
  // with a nonce other than the pending one, so no replay tag interferes.
  const Case cases[] = {
      {"pays from what is left", with([](MempoolTx&) {}), ""},
      {"exactly what is left", entry(alice_, carol_.address, 500, 100, 3), ""},
      {"one more than what is left", entry(alice_, carol_.address, 501, 100, 4),
       "TX refusee: solde confirme insuffisant"},
      {"a sender without balance", entry(bob_, carol_.address, 1, 1, 5), "TX refusee: solde confirme insuffisant"},
      {"amount and fee overflow", entry(alice_, carol_.address, UINT64_MAX, 1, 6), "TX refusee: montant invalide"},
      {"time text at its bound", with([](MempoolTx& e) { e.timestamp_human = std::string(64, 'x'); }), ""},
      {"time text past its bound", with([](MempoolTx& e) { e.timestamp_human = std::string(65, 'x'); }),
       "TX refusee: texte d'heure trop long"},
      {"timestamp at the future limit", with([](MempoolTx& e) { e.timestamp = kNow + 120; }), ""},
      {"timestamp past the future limit", with([](MempoolTx& e) { e.timestamp = kNow + 121; }),
       "TX refusee: horodatage trop loin dans le futur"},
      {"timestamp of i64 max", with([](MempoolTx& e) { e.timestamp = INT64_MAX; }),
       "TX refusee: horodatage trop loin dans le futur"},
  };
  const ChainState state = load_chain_state();
  for (const Case& c : cases) {
    auto r = check_peer_transfer(c.tx, state, pool, kNow);
    EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.name;
  }
  // A claimed entry is no longer pending against the balance.
  std::vector<MempoolTx> claimed = pool;
  claimed[0].claimed = true;
  // 900 exceeds the 600 left before but fits the full 1,000, because the confirmed entry no longer
  // holds anything back.
  EXPECT_TRUE(check_peer_transfer(entry(alice_, carol_.address, 800, 100, 7), state, claimed, kNow));

  // What the pool keeps of an entry is its own: claimed, relay count and received time.
  MempoolTx sent = with([](MempoolTx& e) {
    e.claimed = true;
    e.relay_count = 1'000'000;
    e.timestamp = kNow - 3000;
    e.receiver_claimed = true;  // would hide it from the recipient's wallet
    e.size_bytes = 1;           // would rank it first
    e.fee_rate = UINT64_MAX;
  });
  CaptureStdout();
  // The pool file is still empty here, since the pending entry above existed only in memory. That
  // is why one stored entry is expected below.
  EXPECT_TRUE(submit_peer_transfer(sent));
  EXPECT_FALSE(submit_peer_transfer(entry(bob_, carol_.address, 1, 1, 8)));
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("Mempool: TX refusee: solde confirme insuffisant\n"), std::string::npos) << out;
  auto stored = load_mempool();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].claimed);
  EXPECT_EQ(stored[0].relay_count, MEMPOOL_RELAY_BOUND);
  // The sender gave a time 3,000 seconds back. The time of receipt replaces it, so the entry's
  // full lifetime starts here.
  EXPECT_EQ(stored[0].timestamp, kNow);
  EXPECT_FALSE(stored[0].receiver_claimed);
  EXPECT_EQ(stored[0].size_bytes, MEMPOOL_NOMINAL_SIZE);
  // Whole-number division of 100 by 250 gives 0, in place of the huge rate that was sent.
  EXPECT_EQ(stored[0].fee_rate, 100 / MEMPOOL_NOMINAL_SIZE);
  EXPECT_EQ(mempool_snapshot(10).size(), 1u);  // live, so it counts against alice and expires in time

  // A peer's pool, fetched whole, is held to the same.
  MempoolTx synced = entry(alice_, carol_.address, 10, 5, 9);
  synced.receiver_claimed = true;
  synced.size_bytes = 1;
  synced.fee_rate = UINT64_MAX;
  synced.claimed = true;
  // The transfer costs 15, well within the 400 alice has left after the 600 already stored.
  EXPECT_EQ(submit_many_to_mempool({synced}), 1u);
  stored = load_mempool();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_FALSE(stored[1].receiver_claimed);
  EXPECT_FALSE(stored[1].claimed);
  EXPECT_EQ(stored[1].size_bytes, MEMPOOL_NOMINAL_SIZE);
  EXPECT_EQ(stored[1].fee_rate, 0u);
}

TEST_F(MempoolTest, LoadRepairsTheFile) {
  chain_at(10, all_funded());
  MempoolTx a = entry(alice_, bob_.address, 10, 500, 1);
  // Above the relay bound of 16, so the load has to lower it in memory.
  a.relay_count = 40;
  MempoolTx bad = entry(bob_, carol_.address, 10, 750, 2);
  // Changed after signing, so the entry keeps its id but is no longer valid.
  bad.amount = 0;
  MempoolTx bad_twin = entry(bob_, carol_.address, 10, 750, 2);

  // The relay bound alone does not rewrite the file.
  std::string text;
  write_mempool_file_json({a}, text);
  write("zephyrium_mempool.json", text);
  auto pool = load_mempool();
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].relay_count, 16u);
  // Lowering the count alone is no reason to save, so the file still says 40.
  EXPECT_EQ(read("zephyrium_mempool.json"), text);

  // Duplicates keep the first; an invalid first copy drops both.
  a.relay_count = 0;
  text.clear();
  // The two bad entries share an id. Duplicates go first, which removes the valid twin, and the
  // validity check then removes the copy that was kept. With the second copy of a gone as well,
  // one entry remains.
  write_mempool_file_json({a, bad, a, bad_twin}, text);
  write("zephyrium_mempool.json", text);
  pool = load_mempool();
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].tx_id, a.tx_id);
  // Dropped entries do cause a save: the file itself now holds one entry.
  EXPECT_EQ(read_mempool_file_json(read("zephyrium_mempool.json"))->size(), 1u);

  // Text that is not a pool file is set aside and the pool starts empty.
  write("zephyrium_mempool.json", "{");
  CaptureStdout();
  EXPECT_TRUE(load_mempool().empty());
  EXPECT_NE(GetCapturedStdout().find("Corrupted mempool file"), std::string::npos);
  EXPECT_FALSE(exists("zephyrium_mempool.json"));
  // The suffix is the pool clock in seconds, so the fixed clock makes the name predictable. The
  // old text is kept under it instead of being overwritten.
  EXPECT_TRUE(exists("zephyrium_mempool.json.corrupt." + std::to_string(kNow)));
}

// The fee is part of what the sender signed, so raising it in place would break the id. Even a
// higher fee is therefore refused, and a new signature is needed.
TEST_F(MempoolTest, FeeReplacementOfASignedEntryIsRefused) {
  chain_at(10, all_funded());
  const MempoolTx a = entry(alice_, bob_.address, 10, 500, 1);
  ASSERT_TRUE(submit_to_mempool(a));
  const std::string file = read("zephyrium_mempool.json");
  EXPECT_FALSE(replace_by_fee(a.tx_id, 500));
  EXPECT_FALSE(replace_by_fee("unknown", 900));
  // Each refusal gives its own reason: an unknown id is not taken for another entry.
  EXPECT_EQ(replace_fee("unknown", 900).error(), std::string(kFeeTxUnknown));
  // An equal fee is not enough; the new one has to be higher.
  EXPECT_EQ(replace_fee(a.tx_id, 500).error(), "Les nouveaux frais doivent dépasser les actuels (500 ZPHR)");
  CaptureStdout();
  EXPECT_FALSE(replace_by_fee(a.tx_id, 900));
  EXPECT_NE(GetCapturedStdout().find("RBF refuse"), std::string::npos);
  EXPECT_EQ(read("zephyrium_mempool.json"), file);
  // The entry is still valid and pending on the next load.
  auto pool = load_mempool();
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].fee, 500u);
}

// After a block, what the next block could no longer carry leaves the pool; what it still can and
// what is confirmed stay.
TEST_F(MempoolTest, PruneDropsWhatTheNextBlockCouldNotCarry) {
  chain_at(10, all_funded());
  const MempoolTx first = entry(alice_, bob_.address, 300, 100, 1);
  const MempoolTx second = entry(alice_, bob_.address, 500, 100, 2);
  const MempoolTx spent = entry(bob_, carol_.address, 10, 5, 3);
  const MempoolTx fine = entry(carol_, alice_.address, 10, 5, 4);
  MempoolTx confirmed = entry(carol_, bob_.address, 10, 5, 5);
  confirmed.claimed = true;
  // The order matters: a sender's transfers are paid for from first to last, so the later one is
  // the one that loses out.
  const std::vector<MempoolTx> pool = {first, second, spent, fine, confirmed};
  auto ids = [](const std::vector<MempoolTx>& p) {
    std::vector<std::string> out;
    for (const MempoolTx& e : p) out.push_back(e.tx_id);
    return out;
  };
  struct Case {
    const char* name;
    std::uint64_t height;
    std::map<std::string, std::uint64_t> balances;
    std::set<std::string> spent;
    std::vector<std::string> kept;
    std::string lines;
  };
  // Alice's two transfers cost 400 and 600. With 1,000 both stay; with 999 the first leaves 599
  // and the second goes. Carol's 15 covers only her pending transfer, so the confirmed one is not
  // charged again. One below the activation height, the next block can carry no transparent
  // transfer, and even funded entries leave.
  const std::vector<Case> cases = {
      {"all still payable", 10, {{alice_.address, 1'000}, {bob_.address, 15}, {carol_.address, 15}}, {},
       ids(pool), ""},
      {"the later of two no longer covered", 10, {{alice_.address, 999}, {bob_.address, 15}, {carol_.address, 15}},
       {}, {first.tx_id, spent.tx_id, fine.tx_id, confirmed.tx_id},
       "Mempool: TX retiree " + second.tx_id.substr(0, 16) + " - solde confirme insuffisant\n"},
      {"replay tag spent by the chain", 10, {{alice_.address, 1'000}, {bob_.address, 15}, {carol_.address, 15}},
       {spent.key_image}, {first.tx_id, second.tx_id, fine.tx_id, confirmed.tx_id},
       "Mempool: TX retiree " + spent.tx_id.substr(0, 16) + " - key image deja depensee\n"},
      {"transparent transfers closed", CONF_ACTIVATION_HEIGHT - 1, all_funded(), {}, {confirmed.tx_id},
       "Mempool: TX retiree " + first.tx_id.substr(0, 16) + " - modele confidentiel actif\n" +
           "Mempool: TX retiree " + second.tx_id.substr(0, 16) + " - modele confidentiel actif\n" +
           "Mempool: TX retiree " + spent.tx_id.substr(0, 16) + " - modele confidentiel actif\n" +
           "Mempool: TX retiree " + fine.tx_id.substr(0, 16) + " - modele confidentiel actif\n"},
  };
  for (const Case& c : cases) {
    {
      // The lock covers only the save and is released at the end of this block, before
      // prune_mempool runs. The read further down does the same.
      MempoolFileLock lock;
      ASSERT_TRUE(mempool_save(pool));
    }
    // Pruning judges by the state it is given. The state file still shows height 10 with everyone
    // funded, and by that file none of these entries would go.
    ChainState state = new_chain_state();
    state.block_height = c.height;
    state.balances = c.balances;
    state.spent_key_images = c.spent;
    CaptureStdout();
    const std::size_t dropped = prune_mempool(state);
    EXPECT_EQ(GetCapturedStdout(), c.lines) << c.name;
    std::vector<MempoolTx> now;
    {
      MempoolFileLock lock;
      now = mempool_load();
    }
    EXPECT_EQ(ids(now), c.kept) << c.name;
    EXPECT_EQ(dropped, pool.size() - c.kept.size()) << c.name;
  }
}

// A transfer signed again with a higher fee takes its original's place only when it is the same
// payment; every refusal leaves the file as it was.
TEST_F(MempoolTest, ASignedEntryIsReplacedOnlyByTheSamePaymentSignedAgain) {
  chain_at(10, {{alice_.address, 2'000}, {bob_.address, 1'000}});
  // Holds 510 of alice's 2,000; the other entry holds 105.
  const MempoolTx a = entry(alice_, bob_.address, 10, 500, 1);
  const MempoolTx other = entry(alice_, carol_.address, 5, 100, 2);
  ASSERT_TRUE(submit_to_mempool(a));
  ASSERT_TRUE(submit_to_mempool(other));
  const std::string file = read("zephyrium_mempool.json");
  struct Case {
    const char* name;
    std::string id;
    MempoolTx replacement;
    std::string error;
  };
  // Signed with a fee of 900 and then raised to 950. It passes for the same payment, so the id
  // check has to catch it.
  MempoolTx tampered = entry(alice_, bob_.address, 10, 900, 1);
  tampered.fee = 950;
  // Uses the same nonce as the original, which is not enough to match it, because the replay tag
  // also depends on the sender.
  MempoolTx someone_else = entry(bob_, carol_.address, 10, 900, 1);
  const std::vector<Case> cases = {
      {"unknown id", "unknown", entry(alice_, bob_.address, 10, 900, 1), std::string(kFeeTxUnknown)},
      {"fee not above", a.tx_id, entry(alice_, bob_.address, 10, 500, 1),
       "Les nouveaux frais doivent dépasser les actuels (500 ZPHR)"},
      {"another amount", a.tx_id, entry(alice_, bob_.address, 11, 900, 1),
       "RBF refuse: la TX de remplacement n'est pas le meme paiement"},
      {"another receiver", a.tx_id, entry(alice_, carol_.address, 10, 900, 1),
       "RBF refuse: la TX de remplacement n'est pas le meme paiement"},
      {"another nonce", a.tx_id, entry(alice_, bob_.address, 10, 900, 3),
       "RBF refuse: la TX de remplacement n'est pas le meme paiement"},
      {"another sender", a.tx_id, someone_else, "RBF refuse: la TX de remplacement n'est pas le meme paiement"},
      {"fee changed after signing", a.tx_id, tampered, "TX invalide: tx_id ne correspond pas au contenu signe"},
      // 2,000 less the other pending 105 leaves 1,895 for amount and fee.
      {"beyond the balance", a.tx_id, entry(alice_, bob_.address, 10, 1'886, 1),
       "TX refusee: solde confirme insuffisant"},
  };
  for (const Case& c : cases) {
    CaptureStdout();
    auto r = replace_signed_transfer(c.id, c.replacement);
    GetCapturedStdout();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(read("zephyrium_mempool.json"), file) << c.name;
  }

  // Amount and fee come to 10 + 1,885 = 1,895, exactly what is left. The original's own 510 does
  // not count, since it leaves the pool with this replacement.
  const MempoolTx b = entry(alice_, bob_.address, 10, 1'885, 1);
  CaptureStdout();
  ASSERT_TRUE(replace_signed_transfer(a.tx_id, b));
  EXPECT_NE(GetCapturedStdout().find("RBF: TX " + a.tx_id.substr(0, 16) + "... fee 500 -> 1885 ZPHR"),
            std::string::npos);
  auto pool = load_mempool();
  ASSERT_EQ(pool.size(), 2u);
  // Looked up by id, so the test does not depend on where in the pool the replacement lands.
  const auto it = std::find_if(pool.begin(), pool.end(), [&](const MempoolTx& e) { return e.tx_id == b.tx_id; });
  ASSERT_NE(it, pool.end());
  EXPECT_TRUE(std::any_of(pool.begin(), pool.end(), [&](const MempoolTx& e) { return e.tx_id == other.tx_id; }));
  EXPECT_EQ(it->fee, 1'885u);
  // 1,885 / 250 gives 7 in whole numbers, so the rate follows the new fee.
  EXPECT_EQ(it->fee_rate, 1'885u / MEMPOOL_NOMINAL_SIZE);
  // The original cannot come back beside it: they share the replay tag.
  EXPECT_FALSE(submit_to_mempool(a));
}

TEST_F(MempoolTest, AdmissionWhoseWriteFailsIsARefusal) {
  chain_at(10, all_funded());
  const MempoolTx a = entry(alice_, bob_.address, 10, 500, 1);
  store_testing::Hooks hooks;
  // Makes the store fail while writing, before the new contents can take the place of the old
  // file.
  hooks.fail_at = store_testing::Step::write;
  hooks.fail_errno = 28;  // ENOSPC
  store_testing::set_hooks(&hooks);
  CaptureStdout();
  const bool admitted = submit_to_mempool(a);
  const std::string text = GetCapturedStdout();
  const std::size_t many = submit_many_to_mempool({a});
  // The hooks point to a local variable, so they are removed before any assertion can end the
  // test, and the load and submission below use the real store.
  store_testing::set_hooks(nullptr);
  EXPECT_FALSE(admitted);
  EXPECT_EQ(many, 0u);
  EXPECT_NE(text.find("Failed to save mempool"), std::string::npos) << text;
  EXPECT_NE(text.find("space"), std::string::npos) << text;
  // Nothing of the failed attempt remains, so the same entry is not taken for a known one when
  // submitted again.
  EXPECT_TRUE(load_mempool().empty());
  EXPECT_TRUE(submit_to_mempool(a));
}

// The answer agrees with the file: renamed into place, the entry is stored even when the folder
// cannot be flushed afterwards.
TEST_F(MempoolTest, AdmissionWhoseFolderFlushFailsIsStored) {
  chain_at(10, all_funded());
  const MempoolTx a = entry(alice_, bob_.address, 10, 500, 1);
  store_testing::Hooks hooks;
  // This step comes after the rename, so the new file is already in place when the failure occurs.
  hooks.fail_at = store_testing::Step::sync_folder;
  store_testing::set_hooks(&hooks);
  ::testing::internal::CaptureStderr();
  const bool admitted = submit_to_mempool(a);
  const std::string warning = ::testing::internal::GetCapturedStderr();
  store_testing::set_hooks(nullptr);
  EXPECT_TRUE(admitted);
  ASSERT_EQ(load_mempool().size(), 1u);
  EXPECT_EQ(load_mempool()[0].tx_id, a.tx_id);
  // The failed flush is reported on the error stream only and does not change the answer.
  EXPECT_NE(warning.find("non synchronise"), std::string::npos) << warning;
}

TEST_F(MempoolTest, ReturnedTransactionsAreUnclaimedOrReadmitted) {
  chain_at(10, all_funded());
  const Transaction a = signed_transfer(alice_, bob_.address, 10, 500, 1);
  const Transaction b = signed_transfer(bob_, carol_.address, 10, 750, 2);
  ASSERT_TRUE(submit_to_mempool(transaction_to_mempool_tx(a)));
  // Puts a in the state of a transfer whose block is later undone: still in the file, but claimed.
  mark_mempool_confirmed({a.tx_id}, 3);
  // The two take different paths: a is in the pool and only loses its claim, while b was never
  // there and is admitted anew. Both count as returned.
  EXPECT_EQ(return_transparent_txs({a, b}), 2u);
  auto snap = mempool_snapshot(10);
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(return_transparent_txs({a}), 0u);  // pending already: left as it is
}

TEST(MempoolLock, PoisonedLockStopsTheNextTaker) {
  // In a child process: the poison lasts for the rest of the process.
  EXPECT_EXIT(
      {
        try {
          MempoolFileLock lock;
          // Leaving the scope by an exception destroys the lock during unwinding, and that marks
          // the mutex as poisoned.
          throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        try {
          MempoolFileLock again;
        } catch (const PoisonedLock& e) {
          // The exit code tells the outcomes apart: 0 for the expected text, 2 for another text,
          // and 1 when the second lock is taken without complaint.
          std::_Exit(std::string(e.what()) == "mempool file mutex poisoned" ? 0 : 2);
        }
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane::testing

namespace corvane::testing {
namespace {

TEST(MempoolListing, LiveEntriesByRateWithTheFirstFive) {
  ScopedPoolClock clock(kNow);
  std::vector<MempoolTx> pool;
  for (int i = 0; i < 7; ++i) {
    // The fees run from 250 to 1,750 in steps of 250, so at the nominal size the rates are 1 to 7.
    // Long ids and senders show where the listing cuts them.
    MempoolTx e = new_mempool_tx("tx" + std::string(20, static_cast<char>('a' + i)), "CV1-sender-" + std::string(20, 's'),
                                 "B", 10 + i, 250 * (i + 1));
    pool.push_back(e);
  }
  // The highest rate is claimed and drops out. Six entries remain, with fees of 250 x (1 + 2 + 3 +
  // 4 + 5 + 6) = 5,250.
  pool[6].claimed = true;
  ::testing::internal::CaptureStdout();
  print_mempool(pool);
  const std::string text = ::testing::internal::GetCapturedStdout();
  std::string expected = "\nMEMPOOL ZEPHYRIUM\n  TX pending : 6\n  Fees total : 5250 ZPHR\n";
  const char* tiers[] = {"Rapide", "Normal", "Normal", "Normal", "Normal"};
  for (int k = 0; k < 5; ++k) {
    // Rate order is the reverse of pool order, so the listing starts with entry 5 at rate 6, the
    // only Rapide one, and ends with entry 1. Entry 0 is left for the closing count.
    const int i = 5 - k;
    expected += fmt::format("\n  {} TX: tx{}...\n", tiers[k], std::string(14, static_cast<char>('a' + i)));
    expected += fmt::format("     Fee: {} ZPHR | Rate: {}/byte | {} ZPHR\n", 250 * (i + 1), i + 1, 10 + i);
    expected += "     De: CV1-sender-sssssssss...\n";
  }
  expected += "\n  ... et 1 autres TX\n";
  EXPECT_EQ(text, expected);
}

TEST_F(MempoolTest, ChainReconciliationMarksThroughTheInstalledPools) {
  chain_at(10, all_funded());
  const Transaction a = signed_transfer(alice_, bob_.address, 10, 500, 1);
  ASSERT_TRUE(submit_to_mempool(transaction_to_mempool_tx(a)));
  MinedBlock b;
  b.index = 11;
  b.tx_count = 1;
  b.transactions = {a};
  // Chain code reaches the pools through an installed link, so without this call the
  // reconciliation would have no pool to mark.
  install_chain_pools();
  ::testing::internal::CaptureStdout();
  reconcile_pools_after_blocks(std::vector<MinedBlock>{b});
  ::testing::internal::GetCapturedStdout();
  // The link is global. It is taken out before the assertions, so a failure here does not leave it
  // installed for other tests.
  set_chain_pools(nullptr);
  ASSERT_EQ(load_mempool().size(), 1u);
  EXPECT_TRUE(load_mempool()[0].claimed);
}

}  // namespace
}  // namespace corvane::testing
