// The named orderings of records: pools by fee, blocks by height, spend candidates
// by amount, ring members by position and peer records for the peer book. Every
// sort of these records goes through one of them; all but the ring sort are stable.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "node/records/block.hpp"
#include "node/records/mempool_tx.hpp"
#include "node/records/network.hpp"
#include "node/privacy/scan.hpp"
#include "node/records/conf_tx.hpp"

namespace corvane {

// Negative when a has the higher fee rate, positive when b has, 0 when equal:
// fee(a)·max(size(b),1) against fee(b)·max(size(a),1), exact in 128 bits.
int compare_fee_rate(const MempoolTx& a, const MempoolTx& b);
// The fee of the transaction a confidential pool entry holds.
std::uint64_t pool_entry_fee(const PoolEntry& entry);

void sort_mempool_by_fee_rate(std::vector<const MempoolTx*>& refs);
void sort_mempool_file_by_fee_rate(std::vector<MempoolTx>& txs);
void sort_conf_pool_by_fee(std::vector<PoolEntry>& entries);
void sort_blocks_by_index(std::vector<MinedBlock>& blocks);
void sort_spend_candidates(std::vector<SpendCandidate>& candidates);
void sort_ring_members(std::vector<std::uint64_t>& ring);
void sort_peers_seed_first(std::vector<PeerRecord>& peers);
void sort_peer_table(std::vector<PeerRecord>& peers);
void sort_peer_refs(std::vector<const PeerRecord*>& refs);
void sort_refs_by_u64_desc(std::vector<const PeerRecord*>& refs);
void sort_string_u32_pairs(std::vector<std::pair<std::string, std::uint32_t>>& pairs);

}  // namespace corvane
