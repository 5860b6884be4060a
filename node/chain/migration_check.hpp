// The rules one migration (a public account's balance moved to stealth outputs) must meet at a
// height, in their order, without the block-level checks around them; the confidential block
// validation applies the same rules to every migration it meets.
#pragma once
#include <cstdint>

#include "node/chain/chain_state.hpp"
#include "platform/result.hpp"

namespace corvane {

// The first failing rule's message: version, amount, fee, account key, key of the account,
// signature text, Schnorr signature, replay, transaction key, outputs (and from 64 their keys not
// on the chain), range proof, mask excess, balance of the commitments, amount + fee, account balance.
Result<void> check_migration_tx(const ChainState& state, const MigrationTx& tx, std::uint64_t height);

}  // namespace corvane
