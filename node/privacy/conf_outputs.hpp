// The structural checks of a confidential transaction's outputs before their range proof is
// verified: a power-of-two count within the proof's limit, valid and distinct one-time keys, valid
// commitments and 8-byte encrypted amounts.
#pragma once
#include <span>
#include <vector>

#include "node/crypto/group.hpp"
#include "node/records/conf_tx.hpp"
#include "platform/result.hpp"

namespace corvane {

// The structural checks every set of confidential outputs passes before its proof
// and balance are verified: a count of 1, 2, 4, 8 or 16, distinct valid one-time
// keys, valid commitments and 8-byte encrypted amounts. Gives the commitment
// points in output order, or the text of the first refusal.
Result<std::vector<crypto::Point>> check_conf_outputs(std::span<const ConfOutput> outputs);

}  // namespace corvane
