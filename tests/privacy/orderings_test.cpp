/*
 * Runs the node's sorting functions on short fixed lists and compares the outcome with an exact
 * expected order. Small makers fill in the fields that matter to a sort, the list is sorted in
 * place, and the result is reduced to ids, hashes, positions or addresses before the comparison.
 * The inputs contain ties on purpose, so the expected lists fix the tie-breaking rules as well as
 * the main key. Where a sort takes pointers, the records stay in a separate vector that must not
 * be resized while the pointers are in use.
 */
#include <gtest/gtest.h>

#include "node/privacy/orderings.hpp"

namespace corvane {
namespace {

// The stored rate is separate from fee and size so that a case can make it contradict them.
MempoolTx pool_tx(const std::string& id, std::uint64_t fee, std::uint64_t size, std::int64_t timestamp,
                  std::uint64_t stored_rate = 0) {
  MempoolTx t;
  t.tx_id = id;
  t.fee = fee;
  t.size_bytes = size;
  t.timestamp = timestamp;
  t.fee_rate = stored_rate;
  return t;
}

template <class T>
std::vector<std::string> ids(const std::vector<const T*>& refs) {
  std::vector<std::string> out;
  for (const T* r : refs) out.push_back(r->tx_id);
  return out;
}

// The two sorts agree on the rate but not on ties. In the first case 10/250 and 4/100 are both
// 0.04: the view puts B first for its older timestamp 50, while the file order leaves A ahead.
TEST(Orderings, TransparentPoolByFeeRate) {
  struct Case {
    const char* name;
    std::vector<MempoolTx> txs;
    std::vector<std::string> view_order;  // sort_mempool_by_fee_rate
    std::vector<std::string> file_order;  // sort_mempool_file_by_fee_rate
  };
  // At this size a product of two 64-bit values wraps, and as doubles all three rates round to 1.
  // The true rates are just above 1 for C, exactly 1 for B and just below 1 for A.
  const std::uint64_t big = UINT64_MAX;
  const std::vector<Case> cases = {
      {"equal rates: timestamp decides", {pool_tx("A", 10, 250, 100), pool_tx("B", 4, 100, 50)}, {"B", "A"}, {"A", "B"}},
      {"size 0 counts as 1", {pool_tx("A", 100, 250, 1), pool_tx("B", 5, 0, 2)}, {"B", "A"}, {"B", "A"}},
      {"no overflow near the maximum",
       {pool_tx("A", big - 1, big, 1), pool_tx("B", big, big, 2), pool_tx("C", big, big - 1, 3)},
       {"C", "B", "A"},
       {"C", "B", "A"}},
      {"stored fee_rate ignored", {pool_tx("A", 1, 10, 1, 999), pool_tx("B", 2, 10, 2, 0)}, {"B", "A"}, {"B", "A"}},
      {"full ties keep input order", {pool_tx("A", 3, 10, 5), pool_tx("B", 3, 10, 5)}, {"A", "B"}, {"A", "B"}},
  };
  for (const Case& c : cases) {
    std::vector<const MempoolTx*> refs;
    for (const MempoolTx& t : c.txs) refs.push_back(&t);
    sort_mempool_by_fee_rate(refs);
    EXPECT_EQ(ids(refs), c.view_order) << c.name;
    // The file sort moves whole records, so it gets a copy. The case itself is const and refs
    // still points into it.
    std::vector<MempoolTx> file = c.txs;
    sort_mempool_file_by_fee_rate(file);
    std::vector<std::string> got;
    for (const MempoolTx& t : file) got.push_back(t.tx_id);
    EXPECT_EQ(got, c.file_order) << c.name;
  }
}

// The fee sits inside the transaction body, whose type depends on the kind, so a sort by fee has
// to read it from either one.
PoolEntry entry(const std::string& id, bool migration, std::uint64_t fee, std::int64_t received) {
  PoolEntry e;
  e.tx_id = id;
  if (migration) {
    MigrationTx m;
    m.fee = fee;
    e.tx.body = m;
  } else {
    TransferTx t;
    t.fee = fee;
    e.tx.body = t;
  }
  e.received_at = received;
  return e;
}

// Fee 5 comes first, and within it the entry received at 10 precedes the one at 20. "early" and
// "tie" agree on both and come out as they went in. m3 beats t2 by 3 to 2, so being a migration
// neither helps nor hurts.
TEST(Orderings, ConfidentialPoolByFee) {
  std::vector<PoolEntry> entries = {entry("t2", false, 2, 1), entry("m3", true, 3, 9), entry("late", false, 5, 20),
                                    entry("early", false, 5, 10), entry("tie", false, 5, 10)};
  sort_conf_pool_by_fee(entries);
  std::vector<std::string> got;
  for (const PoolEntry& e : entries) got.push_back(e.tx_id);
  EXPECT_EQ(got, (std::vector<std::string>{"early", "tie", "late", "m3", "t2"}));
}

TEST(Orderings, BlocksCandidatesAndRings) {
  std::vector<MinedBlock> blocks(4);
  const std::uint32_t idx[] = {5, 3, 4, 3};
  for (int i = 0; i < 4; ++i) {
    blocks[i].index = idx[i];
    // The hash records the input position, so "3:1" before "3:3" shows that blocks with equal
    // index keep their order.
    blocks[i].hash = std::to_string(i);
  }
  sort_blocks_by_index(blocks);
  std::vector<std::string> got;
  for (const MinedBlock& b : blocks) got.push_back(std::to_string(b.index) + ":" + b.hash);
  EXPECT_EQ(got, (std::vector<std::string>{"3:1", "3:3", "4:2", "5:0"}));

  std::vector<SpendCandidate> cands(4);
  const std::uint64_t amounts[] = {3, 5, 3, 1};
  for (int i = 0; i < 4; ++i) {
    cands[i].amount = amounts[i];
    cands[i].position = i;
  }
  sort_spend_candidates(cands);
  std::vector<std::uint64_t> pos;
  for (const SpendCandidate& c : cands) pos.push_back(c.position);
  // Largest amount first: 5 sits at position 1, then the two 3s at positions 0 and 2, then the 1.
  EXPECT_EQ(pos, (std::vector<std::uint64_t>{1, 0, 2, 3}));

  // UINT64_MAX must land last. A signed comparison would read it as -1 and put it before 0.
  std::vector<std::uint64_t> ring = {9, UINT64_MAX, 0, 4};
  sort_ring_members(ring);
  EXPECT_EQ(ring, (std::vector<std::uint64_t>{0, 4, 9, UINT64_MAX}));
}

PeerRecord peer(const std::string& addr, const std::string& source, std::uint64_t last_seen,
                std::uint32_t failures = 0) {
  PeerRecord p;
  p.addr = addr;
  p.source = source;
  p.last_seen = last_seen;
  p.failures = failures;
  return p;
}

std::vector<std::string> addrs(const std::vector<PeerRecord>& v) {
  std::vector<std::string> out;
  for (const PeerRecord& p : v) out.push_back(p.addr);
  return out;
}

std::vector<std::string> addrs(const std::vector<const PeerRecord*>& v) {
  std::vector<std::string> out;
  for (const PeerRecord* p : v) out.push_back(p->addr);
  return out;
}

TEST(Orderings, PeerRecords) {
  // Only the exact text "seed" counts as a seed. "Seed" and "seed " are ranked with the rest,
  // newest last_seen first: 99, 90, 50. The two seeds tie on last_seen, so the address decides and
  // s0 overtakes s1.
  std::vector<PeerRecord> book = {peer("p1", "pex", 50), peer("S", "Seed", 90), peer("s1", "seed", 1),
                                  peer("s0", "seed", 1), peer("b", "seed ", 99)};
  sort_peers_seed_first(book);
  EXPECT_EQ(addrs(book), (std::vector<std::string>{"s0", "s1", "b", "S", "p1"}));

  std::vector<PeerRecord> table = {peer("10.0.0.2:8001", "pex", 7), peer("10.0.0.10:8001", "pex", 7),
                                   peer("10.0.0.1:80", "pex", 7), peer("new", "pex", 8)};
  sort_peer_table(table);
  // Byte order: "0" (0x30) sorts before ":" (0x3a).
  EXPECT_EQ(addrs(table), (std::vector<std::string>{"new", "10.0.0.10:8001", "10.0.0.1:80", "10.0.0.2:8001"}));

  // last_seen outranks failures, so z leads despite its 9. Among those seen at 5, b has the fewest
  // failures, and a and c tie at 2 and fall back to the address.
  std::vector<PeerRecord> pool = {peer("c", "pex", 5, 2), peer("b", "pex", 5, 1), peer("a", "pex", 5, 2),
                                  peer("z", "pex", 6, 9)};
  std::vector<const PeerRecord*> refs;
  for (const PeerRecord& p : pool) refs.push_back(&p);
  sort_peer_refs(refs);
  EXPECT_EQ(addrs(refs), (std::vector<std::string>{"z", "b", "a", "c"}));
  // The list is filled again because the previous sort rearranged it, and the next check depends
  // on starting from pool order.
  refs.clear();
  for (const PeerRecord& p : pool) refs.push_back(&p);
  sort_refs_by_u64_desc(refs);
  EXPECT_EQ(addrs(refs), (std::vector<std::string>{"z", "c", "b", "a"}));  // equal times keep their order

  // The string is compared first and the number only on equal strings, so {"a", 9} stays ahead of
  // {"ab", 0}.
  std::vector<std::pair<std::string, std::uint32_t>> heights = {{"b", 2}, {"a", 9}, {"b", 1}, {"ab", 0}};
  sort_string_u32_pairs(heights);
  EXPECT_EQ(heights, (std::vector<std::pair<std::string, std::uint32_t>>{{"a", 9}, {"ab", 0}, {"b", 1}, {"b", 2}}));
}

}  // namespace
}  // namespace corvane
