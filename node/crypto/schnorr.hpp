// Single-key Schnorr signatures over Ristretto255: 64 bytes, the nonce point R then the
// canonical scalar s, with domain-separated nonce and challenge hashes.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "node/crypto/group.hpp"

namespace corvane::crypto {

using SchnorrSignature = std::array<std::uint8_t, 64>;

SchnorrSignature schnorr_sign(const Scalar& secret, std::span<const std::uint8_t> message);
// Any length of signature may be offered; only 64 canonical bytes can verify.
bool schnorr_verify_message(const Point& public_key, std::span<const std::uint8_t> message,
                            std::span<const std::uint8_t> signature);

}  // namespace corvane::crypto
