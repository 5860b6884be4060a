/*
 * Parses minisign keys and signatures and checks data against them with Ed25519. Parsing fills
 * fixed-size fields; the verify functions then compare key ids and pick the signed bytes, which
 * are the data itself for a legacy signature and its hash for a prehashed one. Each accepting path
 * ends in `check_signed`, which tests the data signature and then the global one.
 * `trusted_comment`, and so `signed_version`, therefore means something only after a verify
 * function has succeeded.
 */
#include "app/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "node/common/unicode_text.hpp"
#include "platform/private_file.hpp"

namespace nimbo {
namespace {

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Four characters give three bytes, and the extra 3 leave room for an incomplete last group: 10
  // characters reserve 9 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so `end` must be compared with the end of the text. Blanks and line breaks are
  // skipped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

bool valid_utf8_text(const std::vector<std::uint8_t>& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return text.find('\0') == std::string_view::npos && corvane::valid_utf8(text);
}

// The views point into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b": empty
// lines count, but a final newline adds none.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The text of a file given as base64 of it.
Result<std::string> file_text(std::string_view b64, std::string_view what) {
  auto bytes = base64_decode(b64);
  if (!bytes || !valid_utf8_text(*bytes)) return platform::fail(std::string(what) + " is not base64 of a text file");
  return std::string(bytes->begin(), bytes->end());
}

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  std::string file;
  // Text that already starts like a key file is taken as it is; anything else must be base64 of
  // such a file.
  if (text.find(untrusted_prefix) == 0) {
    file = std::string(text);
  } else {
    auto t = file_text(text, "the public key");
    if (!t) return platform::unexpected(t.error());
    file = *t;
  }
  auto lines = lines_of(file);
  if (lines.size() < 2 || lines[0].find(untrusted_prefix) != 0) {
    return platform::fail("the public key file has no untrusted comment line");
  }
  auto raw = base64_decode(lines[1]);
  // 42 bytes: 2 for the algorithm, 8 for the key id from offset 2 and 32 for the key from offset
  // 10.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return platform::fail("the public key is not a minisign Ed25519 key");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto file = file_text(text, "the signature");
  if (!file) return platform::unexpected(file.error());
  auto lines = lines_of(*file);
  // The parser relies on line positions: untrusted comment, signature, trusted comment, global
  // signature. Further lines are ignored.
  if (lines.size() < 4 || lines[0].find(untrusted_prefix) != 0 || lines[2].find(trusted_prefix) != 0) {
    return platform::fail("the signature file is not in the minisign format");
  }
  auto raw = base64_decode(lines[1]);
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature. The case of the
  // second letter alone separates the two kinds.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return platform::fail("unsupported or malformed signature");
  }
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return platform::fail("malformed global signature");
  MinisignSignature sig;
  sig.prehashed = (*raw)[1] == 'D';
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Stored without its prefix, because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

namespace {

Result<void> check_global_signature(const MinisignPublicKey& key, const MinisignSignature& sig) {
  // The signed message is the 64 signature bytes followed directly by the comment: a 20-byte
  // comment makes 84 bytes. This ties the comment to this one signature.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return platform::fail("the trusted comment does not match its signature");
  }
  return {};
}

Result<void> check_signed(const MinisignPublicKey& key, const MinisignSignature& sig, std::span<const std::uint8_t> msg) {
  if (crypto_sign_verify_detached(sig.signature.data(), msg.data(), msg.size(), key.key.data()) != 0) {
    return platform::fail("the signature does not match the file");
  }
  return check_global_signature(key, sig);
}

}  // namespace

// The output length is fixed here and must equal the one asked for in `finish`, hence the
// assertion there. An object yields one digest; it takes no more data after `finish`.
MinisignPrehash::MinisignPrehash() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX); }

void MinisignPrehash::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(&state_, piece.data(), piece.size());
}

std::array<std::uint8_t, 64> MinisignPrehash::finish() {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::span<const std::uint8_t> data) {
  // The key id only selects the clearer error message early; the proof is the signature check that
  // follows.
  if (sig.key_id != key.key_id) return platform::fail("the signature was made with another key");
  if (!sig.prehashed) return check_signed(key, sig, data);
  MinisignPrehash hash;
  hash.update(data);
  return verify_minisign_prehashed(key, sig, hash.finish());
}

Result<void> verify_minisign_prehashed(const MinisignPublicKey& key, const MinisignSignature& sig,
                                       const std::array<std::uint8_t, 64>& digest) {
  if (sig.key_id != key.key_id) return platform::fail("the signature was made with another key");
  // Without this test the 64 digest bytes would be checked as if they were the file.
  if (!sig.prehashed) return platform::fail("a legacy signature covers the file, not its hash");
  return check_signed(key, sig, digest);
}

Result<void> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                  const std::filesystem::path& file) {
  if (sig.key_id != key.key_id) return platform::fail("the signature was made with another key");
  // `O_NOFOLLOW` makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return platform::fail(platform::system_error_text(errno));
  // Closes the descriptor on each return below, including those inside the read loop.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (sig.prehashed) {
    MinisignPrehash hash;
    // One 1 MiB buffer serves files of any size. Short reads are fine, since the hash does not
    // depend on how the data is cut; an interrupted read is repeated.
    std::vector<std::uint8_t> piece(1 << 20);
    for (;;) {
      const ssize_t n = ::read(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return platform::fail(platform::system_error_text(errno));
      if (n == 0) break;
      hash.update(std::span(piece.data(), static_cast<std::size_t>(n)));
    }
    return verify_minisign_prehashed(key, sig, hash.finish());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return platform::fail(platform::system_error_text(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  // `mmap` refuses a length of zero, so an empty file is checked as an empty message.
  if (size == 0) return check_signed(key, sig, {});
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return platform::fail(platform::system_error_text(errno));
  // The check must finish before the mapping is removed, as the span points into it.
  auto result = check_signed(key, sig, std::span(static_cast<const std::uint8_t*>(map), size));
  ::munmap(map, size);
  return result;
}

// "timestamp:5\tversion:1.2.3" gives "1.2.3". The prefix must open a piece, and "version:" with
// nothing after it gives an empty string, not an absent value.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  std::size_t start = 0;
  while (start <= trusted_comment.size()) {
    auto tab = trusted_comment.find('\t', start);
    auto piece = trusted_comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (piece.rfind("version:", 0) == 0) return std::string(piece.substr(8));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return std::nullopt;
}

}  // namespace nimbo
