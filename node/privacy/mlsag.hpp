// Two-column MLSAG ring signatures: the first column proves knowledge of one ring
// member's one-time secret and binds the key image, the second that the same
// member's commitment offset is a multiple of G. Used below the CLSAG height.
#pragma once
#include <cstddef>
#include <span>

#include "node/crypto/group.hpp"
#include "node/crypto/hash.hpp"
#include "node/records/conf_tx.hpp"
#include "platform/result.hpp"

namespace corvane {

struct MlsagSigned {
  MlsagSig sig;
  crypto::Point key_image;
};

Result<MlsagSigned> mlsag_sign(const crypto::Digest32& message, std::span<const crypto::Point> keys,
                               std::span<const crypto::Point> offsets, const crypto::Scalar& x,
                               const crypto::Scalar& z, std::size_t real_index);

bool mlsag_verify(const crypto::Digest32& message, std::span<const crypto::Point> keys,
                  std::span<const crypto::Point> offsets, const crypto::Point& key_image, const MlsagSig& sig);

crypto::Scalar mlsag_round_challenge(const crypto::Digest32& message, std::span<const crypto::Point> keys,
                                     std::span<const crypto::Point> offsets, const crypto::Point& key_image,
                                     const crypto::Point& l1, const crypto::Point& r1, const crypto::Point& l2);

}  // namespace corvane
