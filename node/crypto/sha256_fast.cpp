// Built on its own, outside the batched sources: OpenSSL 3 marks the low-level digest interface
// deprecated, and only that interface lets a prefix's state be copied for the cost of a struct
// copy and an ending be handed straight to the compression (the digest objects cost twice as much
// per nonce).
#include <openssl/sha.h>

#include <cstring>

#include "node/crypto/sha256_fast.hpp"

namespace corvane::crypto {

static_assert(sizeof(SHA256_CTX) == 112 && alignof(SHA256_CTX) <= 8);

namespace {
SHA256_CTX* ctx_of(std::array<unsigned char, 112>& raw) { return reinterpret_cast<SHA256_CTX*>(raw.data()); }
}  // namespace

FastSha256::FastSha256() { SHA256_Init(ctx_of(ctx_)); }

FastSha256& FastSha256::update(const void* data, std::size_t size) {
  SHA256_Update(ctx_of(ctx_), data, size);
  return *this;
}

Digest32 FastSha256::finish() {
  Digest32 out{};
  SHA256_Final(out.data(), ctx_of(ctx_));
  return out;
}

Sha256Prefix::Sha256Prefix(std::string_view prefix) : prefix_bytes_(prefix.size()) {
  SHA256_CTX c;
  SHA256_Init(&c);
  const std::size_t whole = prefix.size() - prefix.size() % 64;
  SHA256_Update(&c, prefix.data(), whole);  // whole blocks only: nothing stays buffered
  std::memcpy(h_.data(), c.h, sizeof c.h);
  tail_size_ = prefix.size() - whole;
  std::memcpy(block_.data(), prefix.data() + whole, tail_size_);
}

std::uint64_t Sha256Prefix::leading_u64(const char* ending, std::size_t size) const {
  const std::size_t used = tail_size_ + size;
  const std::size_t blocks = used + 9 <= 64 ? 1 : 2;
  alignas(16) unsigned char block[128];
  std::memcpy(block, block_.data(), sizeof block);
  std::memcpy(block + tail_size_, ending, size);
  block[used] = 0x80;
  const std::uint64_t bits = (prefix_bytes_ + size) * 8;
  for (int i = 0; i < 8; ++i) block[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  SHA256_CTX c;
  std::memcpy(c.h, h_.data(), sizeof c.h);
  for (std::size_t b = 0; b < blocks; ++b) SHA256_Transform(&c, block + 64 * b);
  return (static_cast<std::uint64_t>(c.h[0]) << 32) | c.h[1];
}

}  // namespace corvane::crypto
