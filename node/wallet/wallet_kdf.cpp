/*
 * Derives a wallet file's key by handing the password, salt and costs to one of two Argon2id
 * engines. The dispatcher settles the automatic choice by lane count before it calls either, and
 * an engine reports only success or failure. Wiping the key after a failure is done once, in the
 * dispatcher.
 */
#include "node/wallet/wallet_kdf.hpp"

#include <argon2.h>
#include <sodium.h>

namespace corvane {
namespace {

bool derive_libsodium(std::string_view password, std::span<const std::uint8_t, 16> salt, Argon2Costs costs,
                      SecretKey& key) {
  // Refused instead of ignored: the lane count enters the hash, so running with one lane would
  // yield a different key.
  if (costs.lanes != 1) return false;
  // Until initialised, libsodium runs its portable Argon2 code instead of the vectorised one.
  static const bool initialised = sodium_init() >= 0;
  if (!initialised) return false;
  static_assert(crypto_pwhash_SALTBYTES == 16);
  // crypto_pwhash counts bytes, so 65,536 KiB becomes 67,108,864; widening first keeps large costs
  // from wrapping in 32 bits.
  const auto memory = static_cast<std::size_t>(costs.memory_kib) * 1024;
  return crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt.data(), costs.passes,
                       memory, crypto_pwhash_ALG_ARGON2ID13) == 0;
}

bool derive_libargon2(std::string_view password, std::span<const std::uint8_t, 16> salt, Argon2Costs costs,
                      SecretKey& key) {
  return argon2id_hash_raw(costs.passes, costs.memory_kib, costs.lanes, password.data(), password.size(),
                           salt.data(), salt.size(), key.data(), key.size()) == ARGON2_OK;
}

}  // namespace

bool argon2id_derive(std::string_view password, std::span<const std::uint8_t, 16> salt, Argon2Costs costs,
                     SecretKey& key, Argon2Engine engine) {
  if (engine == Argon2Engine::automatic)
    engine = costs.lanes == 1 ? Argon2Engine::libsodium : Argon2Engine::libargon2;
  const bool ok = engine == Argon2Engine::libsodium ? derive_libsodium(password, salt, costs, key)
                                                    : derive_libargon2(password, salt, costs, key);
  if (!ok) zero_key_bytes(key.bytes());
  return ok;
}

}  // namespace corvane
