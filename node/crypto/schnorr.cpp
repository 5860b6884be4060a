/*
 * Signing hashes a nonce point R, the public key and the message into a challenge e and answers
 * with s = k + e·secret; verification rebuilds e from the same inputs in the same order and tests
 * the equation.
 */
#include "node/crypto/schnorr.hpp"

#include <algorithm>

#include "node/crypto/hash.hpp"
#include "platform/random.hpp"

namespace corvane::crypto {

SchnorrSignature schnorr_sign(const Scalar& secret, std::span<const std::uint8_t> message) {
  Bytes32 pc = Point::base_mul(secret).to_bytes();
  Bytes32 x = secret.to_bytes();
  Bytes32 z{};
  platform::random_bytes(z);
  // Secret and message are hashed in with the random bytes, so a repeated random draw still gives
  // different messages different nonces; one nonce under two challenges reveals the secret.
  Scalar k = hash_to_scalar_domain(domain::schnorr_nonce, {ByteView(x), ByteView(z), message});
  sodium_memzero(x.data(), x.size());
  Bytes32 rc = Point::base_mul(k).to_bytes();
  Scalar e = hash_to_scalar_domain(domain::schnorr_challenge, {ByteView(rc), ByteView(pc), message});
  Bytes32 s = (k + e * secret).to_bytes();
  SchnorrSignature sig{};
  std::copy(rc.begin(), rc.end(), sig.begin());
  std::copy(s.begin(), s.end(), sig.begin() + 32);
  return sig;
}

bool schnorr_verify_message(const Point& public_key, std::span<const std::uint8_t> message,
                            std::span<const std::uint8_t> signature) {
  if (signature.size() != 64) return false;
  // For the identity key e·P vanishes, so anyone could satisfy the equation for any message.
  if (public_key.is_identity()) return false;
  auto r_bytes = signature.first<32>();
  auto r = Point::from_bytes(r_bytes);
  if (!r) return false;
  auto s = Scalar::from_canonical_bytes(signature.subspan<32, 32>());
  if (!s) return false;
  Bytes32 pc = public_key.to_bytes();
  Scalar e = hash_to_scalar_domain(domain::schnorr_challenge, {r_bytes, ByteView(pc), message});
  // s·G − e·P == R, computed in one variable-time pass: everything here is public.
  return Point::base_double_mul_vartime(*s, -e, public_key) == *r;
}

}  // namespace corvane::crypto
