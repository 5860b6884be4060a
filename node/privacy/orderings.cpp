/*
 * Gives each use of the pools, blocks, candidates and peers one fixed comparison, most often a
 * main key followed by tie-breakers. Where all keys of a stable sort are equal, the incoming order
 * remains, so the result can still depend on how the list was filled.
 */
#include "node/privacy/orderings.hpp"

#include <algorithm>
#include <string_view>

namespace corvane {

namespace {

using u128 = unsigned __int128;

bool is_seed(const PeerRecord& p) { return std::string_view(p.source) == "seed"; }

}  // namespace

int compare_fee_rate(const MempoolTx& a, const MempoolTx& b) {
  // Multiplying crosswise avoids a division and its rounding. Fee 10 for 200 bytes against fee 9
  // for 150 gives 1500 against 1800, so b comes first. Counting size 0 as 1 keeps two empty sizes
  // from comparing equal whatever their fees.
  const u128 pa = static_cast<u128>(a.fee) * std::max<std::uint64_t>(b.size_bytes, 1);
  const u128 pb = static_cast<u128>(b.fee) * std::max<std::uint64_t>(a.size_bytes, 1);
  if (pa > pb) return -1;
  if (pa < pb) return 1;
  return 0;
}

std::uint64_t pool_entry_fee(const PoolEntry& entry) {
  // The generic visitor compiles only if every body type has a fee member of the same type.
  return std::visit([](const auto& body) { return body.fee; }, entry.tx.body);
}

void sort_mempool_by_fee_rate(std::vector<const MempoolTx*>& refs) {
  std::stable_sort(refs.begin(), refs.end(), [](const MempoolTx* a, const MempoolTx* b) {
    const int c = compare_fee_rate(*a, *b);
    if (c != 0) return c < 0;
    return a->timestamp < b->timestamp;
  });
}

// Moves the entries themselves, not pointers. At equal rates the larger timestamp comes first, the
// reverse of sort_mempool_by_fee_rate, so the two cannot replace each other.
void sort_mempool_file_by_fee_rate(std::vector<MempoolTx>& txs) {
  std::stable_sort(txs.begin(), txs.end(), [](const MempoolTx& a, const MempoolTx& b) {
    const int c = compare_fee_rate(a, b);
    if (c != 0) return c < 0;
    return a.timestamp > b.timestamp;
  });
}

// Orders by the absolute fee, without regard to size; at equal fees the entry received earlier
// comes first.
void sort_conf_pool_by_fee(std::vector<PoolEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const PoolEntry& a, const PoolEntry& b) {
    const std::uint64_t fa = pool_entry_fee(a), fb = pool_entry_fee(b);
    if (fa != fb) return fa > fb;
    return a.received_at < b.received_at;
  });
}

void sort_blocks_by_index(std::vector<MinedBlock>& blocks) {
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const MinedBlock& a, const MinedBlock& b) { return a.index < b.index; });
}

void sort_spend_candidates(std::vector<SpendCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SpendCandidate& a, const SpendCandidate& b) { return a.amount > b.amount; });
}

// Equal integers cannot be told apart, so stability would change nothing here.
void sort_ring_members(std::vector<std::uint64_t>& ring) { std::sort(ring.begin(), ring.end()); }

void sort_peers_seed_first(std::vector<PeerRecord>& peers) {
  std::stable_sort(peers.begin(), peers.end(), [](const PeerRecord& a, const PeerRecord& b) {
    const bool sa = is_seed(a), sb = is_seed(b);
    // Being a seed outweighs everything else: a seed last seen long ago still precedes a peer seen
    // just now.
    if (sa != sb) return sa;
    if (a.last_seen != b.last_seen) return a.last_seen > b.last_seen;
    return a.addr < b.addr;
  });
}

void sort_peer_table(std::vector<PeerRecord>& peers) {
  std::stable_sort(peers.begin(), peers.end(), [](const PeerRecord& a, const PeerRecord& b) {
    if (a.last_seen != b.last_seen) return a.last_seen > b.last_seen;
    return a.addr < b.addr;
  });
}

void sort_peer_refs(std::vector<const PeerRecord*>& refs) {
  std::stable_sort(refs.begin(), refs.end(), [](const PeerRecord* a, const PeerRecord* b) {
    if (a->last_seen != b->last_seen) return a->last_seen > b->last_seen;
    // Among peers seen equally recently, the one with fewer failures is preferred; the address
    // only settles what is left.
    if (a->failures != b->failures) return a->failures < b->failures;
    return a->addr < b->addr;
  });
}

void sort_refs_by_u64_desc(std::vector<const PeerRecord*>& refs) {
  std::stable_sort(refs.begin(), refs.end(),
                   [](const PeerRecord* a, const PeerRecord* b) { return a->last_seen > b->last_seen; });
}

// Uses the pair's own order: the string ascending, character by character, so "10" precedes "9",
// then the number.
void sort_string_u32_pairs(std::vector<std::pair<std::string, std::uint32_t>>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end());
}

}  // namespace corvane
