// SHA-256 for the block hash and the nonce search: its own header, because its source is built
// apart from the batched ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::crypto {

using Digest32 = std::array<std::uint8_t, 32>;

// SHA-256 through OpenSSL's compression, which uses the CPU's SHA instructions where it has them:
// for the block hash and the miner's nonce search, where hashing is all the work. A copy carries
// the state, so the state after a common prefix serves every ending.
class FastSha256 {
 public:
  FastSha256();
  FastSha256& update(const void* data, std::size_t size);
  FastSha256& update(std::string_view text) { return update(text.data(), text.size()); }
  Digest32 finish();

 private:
  alignas(8) std::array<unsigned char, 112> ctx_;
};

// The state after a fixed prefix, for hashing many short endings of it (the miner's nonces): the
// ending and its padding go straight to the compression, one or two blocks per ending.
class Sha256Prefix {
 public:
  explicit Sha256Prefix(std::string_view prefix);
  // The first 8 bytes, read big-endian, of SHA-256(prefix + ending); an ending of at most 55 bytes.
  std::uint64_t leading_u64(const char* ending, std::size_t size) const;

 private:
  std::array<std::uint32_t, 8> h_{};
  alignas(16) std::array<unsigned char, 128> block_{};  // the prefix's last bytes, zeros after them
  std::size_t tail_size_ = 0;
  std::uint64_t prefix_bytes_ = 0;
};

}  // namespace corvane::crypto
