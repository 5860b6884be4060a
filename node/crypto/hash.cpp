/*
 * Computes the SHA-2 and SHA3-512 digests and builds the hashes to scalars and points on top of
 * them. Small overloads pick the libsodium call from the state's type, so one stream template
 * serves both digest widths. A 64-byte digest then goes to Scalar's wide reduction or to Point's
 * one-way map.
 */
#include "node/crypto/hash.hpp"

#include <cstdlib>
#include <cstdio>

#include <openssl/evp.h>

namespace corvane::crypto {
namespace {

// Shifts make the byte order independent of the machine: 258 gives 2, 1, then six zeros.
std::array<std::uint8_t, 8> u64_le(std::uint64_t v) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

}  // namespace

Digest32 sha256(ByteView data) { return FastSha256().update(data.data(), data.size()).finish(); }

Digest64 sha512(ByteView data) {
  Digest64 out{};
  crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

Digest64 sha3_512(ByteView data) {
  Digest64 out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha3_512(), nullptr) != 1 || len != 64) {
    // Without SHA3-512 the value generator cannot exist; nothing sound can go on.
    std::fputs("SHA3-512 indisponible\n", stderr);
    std::abort();
  }
  return out;
}

// The two libsodium SHA-2 interfaces differ only in their names.
namespace {
void init(crypto_hash_sha256_state* st) { crypto_hash_sha256_init(st); }
void init(crypto_hash_sha512_state* st) { crypto_hash_sha512_init(st); }
void absorb(crypto_hash_sha256_state* st, ByteView data) { crypto_hash_sha256_update(st, data.data(), data.size()); }
void absorb(crypto_hash_sha512_state* st, ByteView data) { crypto_hash_sha512_update(st, data.data(), data.size()); }
void finish_into(crypto_hash_sha256_state* st, Digest32& out) { crypto_hash_sha256_final(st, out.data()); }
void finish_into(crypto_hash_sha512_state* st, Digest64& out) { crypto_hash_sha512_final(st, out.data()); }
}  // namespace

template <class Kind>
Sha2Stream<Kind>::Sha2Stream() {
  init(&st_);
}
template <class Kind>
Sha2Stream<Kind>& Sha2Stream<Kind>::update(ByteView data) {
  absorb(&st_, data);
  return *this;
}
template <class Kind>
Sha2Stream<Kind>& Sha2Stream<Kind>::update_u64_le(std::uint64_t v) {
  return update(u64_le(v));
}
// Ends the stream: libsodium's final call leaves the state unusable and only the constructor
// initializes it, so call this once per object.
template <class Kind>
typename Sha2Stream<Kind>::Digest Sha2Stream<Kind>::finish() {
  Digest out{};
  finish_into(&st_, out);
  return out;
}

// The header declares these two as extern templates and the bodies are visible only here, so
// another Kind needs its own overloads and its own line.
template class Sha2Stream<detail::Sha256Kind>;
template class Sha2Stream<detail::Sha512Kind>;

Scalar hash_to_scalar_domain(std::string_view domain, std::span<const ByteView> parts) {
  Sha512 h;
  h.update_prefixed(domain);
  // Length prefixes keep part boundaries in the hash: "ab","c" and "a","bc" differ, though both
  // join to "abc".
  for (const ByteView& part : parts) h.update_prefixed(part);
  Digest64 d = h.finish();
  return Scalar::from_bytes_wide(d);
}

Scalar hash_to_scalar_domain(std::string_view domain, std::initializer_list<ByteView> parts) {
  return hash_to_scalar_domain(domain, std::span<const ByteView>(parts.begin(), parts.size()));
}

Point hash_to_point_lsag(const Point& p) {
  Bytes32 enc = p.to_bytes();
  // No length prefixes here: the domain is a fixed string and the encoding has 32 bytes, so the
  // boundary is clear. Switching to update_prefixed would change every resulting point.
  Digest64 d = Sha512().update(domain::lsag_hp).update(enc).finish();
  return Point::from_uniform_bytes(d);
}

}  // namespace corvane::crypto
