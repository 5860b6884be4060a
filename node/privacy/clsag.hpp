// CLSAG ring signatures: one response per ring member, the key and commitment
// columns merged through two aggregation coefficients. Each input of a transfer
// from the CLSAG height on proves with it that it spends one ring member.
#pragma once
#include <cstddef>
#include <span>
#include <utility>

#include "node/crypto/group.hpp"
#include "node/crypto/hash.hpp"
#include "node/records/conf_tx.hpp"
#include "platform/result.hpp"

namespace corvane {

struct ClsagSigned {
  ClsagSig sig;
  crypto::Point key_image;
};

// keys are the members' one-time keys P, offsets their commitments minus the
// input's pseudo-commitment; x opens keys[real_index], z opens offsets[real_index].
Result<ClsagSigned> clsag_sign(const crypto::Digest32& message, std::span<const crypto::Point> keys,
                               std::span<const crypto::Point> offsets, const crypto::Scalar& x,
                               const crypto::Scalar& z, std::size_t real_index);

bool clsag_verify(const crypto::Digest32& message, std::span<const crypto::Point> keys,
                  std::span<const crypto::Point> offsets, const crypto::Point& key_image, const ClsagSig& sig);
// The same check for a caller that already holds the keys' 32-byte encodings
// (key_encodings[i] must encode keys[i]); it saves one encoding per member.
bool clsag_verify(const crypto::Digest32& message, std::span<const crypto::Point> keys,
                  std::span<const crypto::Bytes32> key_encodings, std::span<const crypto::Point> offsets,
                  const crypto::Point& key_image, const ClsagSig& sig);

// (mu_P, mu_C).
std::pair<crypto::Scalar, crypto::Scalar> clsag_aggregation_coefficients(std::span<const crypto::Point> keys,
                                                                         std::span<const crypto::Point> offsets,
                                                                         const crypto::Point& key_image,
                                                                         const crypto::Point& d);

crypto::Scalar clsag_round_challenge(const crypto::Digest32& message, std::span<const crypto::Point> keys,
                                     std::span<const crypto::Point> offsets, const crypto::Point& key_image,
                                     const crypto::Point& d, const crypto::Point& l, const crypto::Point& r);

}  // namespace corvane
