// Aggregated 64-bit range proofs over the commitments C = v·H + m·G: one proof
// shows that each of 1, 2, 4, 8 or 16 amounts lies in [0, 2^64). The construction
// (transcript steps, generators, byte layout) is consensus: see RANGEPROOF.md.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "node/crypto/group.hpp"
#include "platform/result.hpp"

namespace corvane {
}

namespace corvane::crypto {

inline constexpr std::size_t kRangeProofBits = 64;
inline constexpr std::size_t kRangeProofMaxParties = 16;

struct RangeProofOutput {
  std::vector<std::uint8_t> proof;
  std::vector<Point> commitments;  // one per amount, in order
};

// Proves all amounts at once with the masks as blinding factors.
Result<RangeProofOutput> range_proof_prove(std::span<const std::uint64_t> amounts, std::span<const Scalar> masks);

// Whether the proof shows every commitment holds a 64-bit amount. False for a
// number of commitments other than 1, 2, 4, 8, 16, and for bytes that do not parse.
bool range_proof_verify(std::span<const std::uint8_t> proof, std::span<const Point> commitments);

struct RangeProofClaim {
  std::span<const std::uint8_t> proof;
  std::span<const Point> commitments;
};

// Checks many proofs in one multi-scalar multiplication and returns the indices
// of the claims that fail, in increasing order (empty when all hold).
std::vector<std::size_t> range_proof_verify_batch(std::span<const RangeProofClaim> claims);

// The commitments' canonical encodings back to points ("engagement invalide").
Result<std::vector<Point>> decompress_commitments(std::span<const Bytes32> encodings);

// Lower-level forms behind the ones above: any transcript label, values given as
// scalars (a value of 2^64 or more is refused), and the prover's random scalars
// drawn from `nonce` in the documented order (tests freeze a proof with it).
Result<RangeProofOutput> range_proof_prove_with(std::string_view label, std::span<const Scalar> values,
                                                std::span<const Scalar> masks, const std::function<Scalar()>& nonce);
bool range_proof_verify_with(std::string_view label, std::span<const std::uint8_t> proof,
                             std::span<const Point> commitments);

// Seam for tests: makes the prover run its algebra on a false statement while keeping every
// transcript step consistent, so that only the verifier's value-binding check can refuse the
// result. A value of 2^64 or more is then proved with its low 64 bits; a shift adds the value
// base to T1 or T2, or one to t_x or its blinding, before they enter the transcript.
namespace rangeproof_testing {
struct ProverFaults {
  bool out_of_range_values = false;
  bool shift_t1 = false;
  bool shift_t2 = false;
  bool shift_t_x = false;
  bool shift_t_x_blinding = false;
};
// For the calling thread only; nullptr removes them.
void set_prover_faults(const ProverFaults* faults);
}  // namespace rangeproof_testing

}  // namespace corvane::crypto
