// SHA-2 and SHA3-512 digests, the hash-domain strings of the protocol, and the
// domain-separated hashes to scalars and to points.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include <sodium.h>

#include "node/crypto/group.hpp"
#include "node/crypto/sha256_fast.hpp"

namespace corvane::crypto {

using Digest64 = std::array<std::uint8_t, 64>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One-shot SHA-256 goes through FastSha256 (sha256_fast.hpp).
Digest32 sha256(ByteView data);
Digest64 sha512(ByteView data);
Digest64 sha3_512(ByteView data);

namespace detail {
struct Sha256Kind {
  using State = crypto_hash_sha256_state;
  using Digest = Digest32;
};
struct Sha512Kind {
  using State = crypto_hash_sha512_state;
  using Digest = Digest64;
};
}  // namespace detail

// Streaming forms, for inputs built from many pieces (Sha256, Sha512).
template <class Kind>
class Sha2Stream {
 public:
  using Digest = typename Kind::Digest;
  Sha2Stream();
  Sha2Stream& update(ByteView data);
  Sha2Stream& update(std::string_view text) { return update(as_bytes(text)); }
  Sha2Stream& update_u64_le(std::uint64_t v);
  // Length as u64 little-endian, then the bytes.
  Sha2Stream& update_prefixed(ByteView data) { return update_u64_le(data.size()).update(data); }
  Sha2Stream& update_prefixed(std::string_view text) { return update_prefixed(as_bytes(text)); }
  Digest finish();

 private:
  typename Kind::State st_;
};

using Sha256 = Sha2Stream<detail::Sha256Kind>;
using Sha512 = Sha2Stream<detail::Sha512Kind>;
extern template class Sha2Stream<detail::Sha256Kind>;
extern template class Sha2Stream<detail::Sha512Kind>;

// The versioned domain strings; each construction starts with exactly one.
namespace domain {
inline constexpr std::string_view stealth_derive = "Zephyrium/stealth/derive/v1";
inline constexpr std::string_view stealth_mask = "Zephyrium/stealth/mask/v1";
inline constexpr std::string_view stealth_amount = "Zephyrium/stealth/amount/v1";
inline constexpr std::string_view lsag_hp = "Zephyrium/LSAG/Hp/v1";
inline constexpr std::string_view clsag_agg_0 = "Zephyrium/CLSAG/v1/agg_0";
inline constexpr std::string_view clsag_agg_1 = "Zephyrium/CLSAG/v1/agg_1";
inline constexpr std::string_view clsag_round = "Zephyrium/CLSAG/v1/round";
inline constexpr std::string_view mlsag = "Zephyrium/MLSAG/v1";
inline constexpr std::string_view rangeproof = "Zephyrium/rangeproof/v1";
inline constexpr std::string_view conf_transfer = "Zephyrium/conf-transfer/v1";
inline constexpr std::string_view conf_txid = "Zephyrium/conf-txid/v1";
inline constexpr std::string_view migration = "Zephyrium/migration/v1";
inline constexpr std::string_view migration_replay = "Zephyrium/migration/replay/v1";
inline constexpr std::string_view block_root = "Zephyrium/block-root/v2";
inline constexpr std::string_view coinbase_output = "Zephyrium/coinbase-output/v1";
inline constexpr std::string_view stealth_address = "Zephyrium/stealth-address/v1";
inline constexpr std::string_view view_key = "Zephyrium/view-key/v1";
inline constexpr std::string_view schnorr_nonce = "Zephyrium/schnorr/nonce/v1";
inline constexpr std::string_view schnorr_challenge = "Zephyrium/schnorr/challenge/v1";
inline constexpr std::string_view transparent_tx = "Zephyrium/tx/v1";
inline constexpr std::string_view transparent_replay = "Zephyrium/replay/v1";
// Hashed alone (no prefix) to the scalar of the transparent commitment generator.
inline constexpr std::string_view transparent_h_point = "corvane_H_point_v1";
}  // namespace domain

// SHA-512 over the length-prefixed domain and length-prefixed parts, wide-reduced.
Scalar hash_to_scalar_domain(std::string_view domain, std::span<const ByteView> parts);
Scalar hash_to_scalar_domain(std::string_view domain, std::initializer_list<ByteView> parts);

// The key-image base Hp(P): the one-way map of SHA-512("Zephyrium/LSAG/Hp/v1" || P).
Point hash_to_point_lsag(const Point& p);

}  // namespace corvane::crypto
