// Builders of confidential transactions: a transfer that spends a wallet's
// stealth outputs with ring signatures, and a migration that moves a public
// account's balance into stealth outputs under the account's signature.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "node/records/block.hpp"
#include "node/keys/keys.hpp"
#include "node/records/conf_tx.hpp"
#include "node/keys/stealth_address.hpp"
#include "platform/result.hpp"

namespace corvane {

inline constexpr std::size_t kMaxTransferInputs = 16;
inline constexpr std::size_t kRingSize = 11;
inline constexpr std::uint64_t kClsagHeight = 80;

// Pays amount to recipient from the sender's spendable outputs in state, with the
// change back to the sender; MLSAG below the CLSAG height, CLSAG from it. Outputs whose key
// images are in `pending` (spent by transactions waiting for a block) are left out.
Result<TransferTx> build_conf_transfer(const WalletKeys& sender, const ChainState& state,
                                       const StealthAddress& recipient, std::uint64_t amount, std::uint64_t fee,
                                       bool sender_testnet, const std::set<std::string>& pending = {});

Result<MigrationTx> build_migration_tx(const WalletKeys& keys, const std::string& account, std::uint64_t amount,
                                       std::uint64_t fee, const StealthAddress& receiving);

}  // namespace corvane
