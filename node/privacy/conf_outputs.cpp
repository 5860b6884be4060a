/*
 * Walks the outputs once and stops at the first refusal, so a caller gets either every commitment
 * point, decoded and in order, or an error and no partial list.
 */
#include "node/privacy/conf_outputs.hpp"

#include <fmt/format.h>

#include <bit>

#include "node/crypto/hex.hpp"
#include "node/crypto/rangeproof.hpp"

namespace corvane {

using crypto::Point;
using crypto::parse_commitment_point;
using crypto::parse_public_point;
using crypto::from_hex_any_case;

Result<std::vector<Point>> check_conf_outputs(std::span<const ConfOutput> outputs) {
  const std::size_t n = outputs.size();
  if (n < 1 || n > crypto::kRangeProofMaxParties || !std::has_single_bit(n))
    return fail(fmt::format("nombre de sorties invalide ({}) : puissance de 2 <= {}", n, crypto::kRangeProofMaxParties));
  std::vector<Point> commitments;
  commitments.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ConfOutput& out = outputs[i];
    if (!parse_public_point(out.key)) return fail("cle de sortie invalide");
    // Compares with each earlier output; the quadratic cost stays small because the count was
    // bounded above.
    for (std::size_t j = 0; j < i; ++j)
      if (outputs[j].key == out.key) return fail("cle de sortie dupliquee");
    auto c = parse_commitment_point(out.commitment);
    if (!c) return fail("engagement de sortie invalide");
    auto amount = from_hex_any_case(out.enc_amount);
    // Eight bytes because the scan reads the decrypted field as one 64-bit little-endian amount.
    if (!amount || amount->size() != 8) return fail("montant chiffre invalide");
    commitments.push_back(*c);
  }
  return commitments;
}

}  // namespace corvane
