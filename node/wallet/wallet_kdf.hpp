// The password-to-key derivation of wallet files: Argon2id, version 0x13, 32-byte output.
// One lane runs on libsodium (the faster of the two); 2 to 4 lanes need libargon2, which has the
// lanes parameter libsodium lacks. Both give the same bytes for one lane.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "node/common/secret.hpp"

namespace corvane {

struct Argon2Costs {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  bool operator==(const Argon2Costs&) const = default;
};

enum class Argon2Engine {
  automatic,  // libsodium for one lane, libargon2 otherwise
  libsodium,  // one lane only
  libargon2,
};

// Derives the key of `password` (its bytes as given) and the 16-byte salt into `key`. False when
// the engine refuses the costs or cannot get the memory; `key` is then all zero.
bool argon2id_derive(std::string_view password, std::span<const std::uint8_t, 16> salt, Argon2Costs costs,
                     SecretKey& key, Argon2Engine engine = Argon2Engine::automatic);

}  // namespace corvane
