// Consensus rules of the confidential side of the chain: which confidential transactions a block
// may carry, the stealth coinbase output, unique output keys, and how accepted transactions and
// coinbase outputs enter the chain state.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "node/chain/chain_state.hpp"
#include "platform/result.hpp"

namespace corvane {

inline constexpr std::size_t MAX_INPUTS = 16;
inline constexpr std::size_t MAX_RING = 16;
inline constexpr std::uint64_t RING_FLOOR_CAP = 11;
inline constexpr std::uint64_t RING_REFERENCE_LAG = 10;
inline constexpr std::uint64_t MIN_CONF_FEE = 1;

// Confirmations a record needs at reference height x, and whether it is mature there.
std::uint64_t confirmations_needed(const OutputRecord& r, std::uint64_t x);
bool output_mature(const OutputRecord& r, std::uint64_t x);
// min(max(E(h), 1), 11), E(h) counting the records mature at h - 10.
std::uint64_t min_ring_size(const ChainState& s, std::uint64_t h);

std::uint64_t conf_tx_fee(const ConfTx& t);

// Whether a block's proofs (transparent signatures, ring and migration signatures, range proofs)
// are checked, or trusted because the chain-state file this node wrote vouches for the blocks up
// to it; every other rule is checked either way.
enum class Proofs { verify, trust };

// The range proofs of all transactions are verified in one batch; when anything fails the
// transactions are checked again one by one so that the first failure gives its own message.
Result<void> validate_conf_block(const ChainState& s, std::span<const ConfTx> txs, std::uint64_t h,
                                 Proofs proofs = Proofs::verify);
Result<void> check_outputs_not_on_chain(const ChainState& s, std::span<const ConfOutput> outputs, std::uint64_t h);
Result<void> check_coinbase_output(const CoinbaseOutput& c, std::uint64_t expected);
Result<void> check_coinbase_output_unique(const ChainState& s, const CoinbaseOutput* c, std::span<const ConfTx> txs,
                                          std::uint64_t h);
void apply_conf_tx_to_state(ChainState& s, const ConfTx& t, std::uint64_t h);
void add_coinbase_output_record(ChainState& s, const CoinbaseOutput& c, std::uint64_t h);

}  // namespace corvane
