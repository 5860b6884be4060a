// Signatures of update files in the minisign format, checked with libsodium: the public key and the
// signature arrive as base64 of their files; legacy signatures cover the file, prehashed ones its
// BLAKE2b-512 hash, and a global signature covers the signature with its trusted comment.
#pragma once
#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace nimbo {

using platform::Result;

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// `text` is base64 of the public-key file (or the file's text itself).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// `text` is base64 of the signature file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);
// Key id, signature over the data and global signature over signature + trusted comment.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::span<const std::uint8_t> data);
// BLAKE2b-512 of data given in pieces: what a prehashed signature covers.
class MinisignPrehash {
 public:
  MinisignPrehash();
  void update(std::span<const std::uint8_t> piece);
  std::array<std::uint8_t, 64> finish();

 private:
  crypto_generichash_state state_{};
};
// A prehashed signature checked against the hash of its file; a legacy signature is refused here.
Result<void> verify_minisign_prehashed(const MinisignPublicKey& key, const MinisignSignature& sig,
                                       const std::array<std::uint8_t, 64>& digest);
// The signature checked over a file on disk: a prehashed one reads it in pieces, a legacy one
// (which covers the bytes themselves) maps it whole.
Result<void> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                  const std::filesystem::path& file);
// The first tab-separated piece of the trusted comment that begins with "version:", without it.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace nimbo
