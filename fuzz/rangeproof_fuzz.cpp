// Range-proof bytes as they arrive in transactions: the parser and the verifier
// must answer false, never crash, on anything. The first byte picks how many
// commitments the proof is checked against (the seed's pair makes it valid).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "node/crypto/group.hpp"
#include "node/crypto/rangeproof.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::crypto;
  if (size == 0) return 0;
  static const std::vector<Point> commitments = {
      commit(0, Scalar::from_u64(1234567)), commit(UINT64_MAX, Scalar::from_u64(7654321)),
      commit(5, Scalar::from_u64(1)), commit(6, Scalar::from_u64(2))};
  const std::size_t count = std::size_t{1} + data[0] % 4;
  const std::span<const std::uint8_t> proof(data + 1, size - 1);
  (void)range_proof_verify(proof, std::span(commitments).first(count));
  const RangeProofClaim claims[2] = {{proof, std::span(commitments).first(count)},
                                     {proof, std::span(commitments).first(2)}};
  (void)range_proof_verify_batch(claims);
  return 0;
}
