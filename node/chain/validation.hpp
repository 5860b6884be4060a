// Block validation: whether a block may follow its predecessors under the consensus rules, and
// the block-level checks of its transparent transfers.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "node/chain/chain_state.hpp"
#include "node/chain/conf_block.hpp"
#include "platform/result.hpp"

namespace corvane {

// Whether a block may follow its predecessors (oldest first), judged against the state they
// produce. Reads the clock; changes nothing.
Result<void> validate_block(const MinedBlock& block, std::span<const MinedBlock> predecessors, const ChainState& state,
                           Proofs proofs = Proofs::verify);
// The block-level checks of transparent transfers at a height.
Result<void> check_transparent_block_txs(const ChainState& state, std::span<const Transaction> txs,
                                         std::uint64_t height, Proofs proofs = Proofs::verify);

// Seam for tests: the time in Unix milliseconds that validation reads on the calling thread
// instead of the system clock; nullopt gives the clock back.
namespace validation_testing {
void set_now_ms(std::optional<std::int64_t> now_ms);
}  // namespace validation_testing

}  // namespace corvane
