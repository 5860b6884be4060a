/*
 * Opens password-protected wallet files in four formats and writes only the newest, v4. The
 * leading bytes choose the opener; each opener turns the password into key material, recovers the
 * plaintext and passes it to one shared record parser. Opening an older file through the migration
 * entry point also rewrites it as v4, behind a backup that is removed only after the new file has
 * been read back and compared. Saving and creating share one sealing step and differ in what they
 * do about an existing file. Failures come back as an empty result, false or a status, and secrets
 * are kept in buffers that are wiped.
 */
#include "node/wallet/wallet_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "node/common/secret.hpp"
#include "node/common/store_file.hpp"
#include "node/common/unicode_text.hpp"
#include "node/json/reader.hpp"
#include "platform/private_file.hpp"
#include "platform/random.hpp"

namespace corvane {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kMagicSize = 6;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
// Layout of v3: magic at 0, salt at 6, nonce at 22, sealed data from 34.
constexpr std::size_t kV3HeaderSize = kMagicSize + kSaltSize + kNonceSize;  // 34
// Layout of v2: magic at 0, salt at 6, a 32-byte SHA-256 check value at 22, encrypted body from
// 54.
constexpr std::size_t kV2HeaderSize = kMagicSize + kSaltSize + 32;          // 54
// The openers use literal offsets such as 22 and 34, which hold only while the library's tag,
// nonce and key sizes match these constants.
static_assert(kTagSize == 16 && crypto_aead_chacha20poly1305_ietf_NPUBBYTES == kNonceSize);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == SecretKey::size());

// Lowest byte first: 00 20 00 00 reads as 0x2000 = 8192. The four bytes from `at` must exist;
// open_v4 checks the file size before calling.
std::uint32_t read_u32_le(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The inverse of read_u32_le; shifting instead of copying memory gives the same file on any byte
// order.
void put_u32_le(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads six bytes without a length check, so the caller must have ruled out shorter files, as
// wallet_file_format does.
bool has_magic(Bytes file, std::string_view magic) {
  return std::memcmp(file.data(), magic.data(), kMagicSize) == 0;
}

void print_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
}

// Wipes a std::string holding a secret however the scope is left.
struct WipeOnExit {
  // Only a reference, so the guard must be declared after its string: destruction runs in reverse
  // order, and the wipe then comes before the buffer is freed.
  std::string& text;
  ~WipeOnExit() { wipe_secret(text); }
};

// The plaintext must be UTF-8 and a wallet record.
std::optional<WalletFile> parse_record(const Secret& plaintext) {
  const std::string_view text = plaintext.view();
  if (!valid_utf8(text)) return std::nullopt;
  WalletFile record;
  // The key texts get their whole buffer at once: a string that grows frees its shorter buffer
  // without wiping it.
  record.scan_private.reserve(text.size());
  record.spend_private.reserve(text.size());
  json::Reader reader(text);
  // For v1, which stores no check value, this and the UTF-8 test are all that tells a wrong
  // password from the right one.
  if (!json::read_value(reader, record) || !reader.finish()) return std::nullopt;
  return record;
}

// ChaCha20-Poly1305 (IETF, 12-byte nonce) opening of ciphertext and tag, then the record.
std::optional<WalletFile> open_sealed(const SecretKey& key, Bytes nonce, Bytes associated, Bytes sealed) {
  // Must precede the subtraction below: the size is unsigned, and fewer than 16 bytes would wrap
  // to an enormous buffer.
  if (sealed.size() < kTagSize) return std::nullopt;
  Secret plaintext(sealed.size() - kTagSize);
  // Sealed data of exactly 16 bytes is a tag with an empty plaintext; this byte then gives the
  // call a valid address to point at.
  std::uint8_t none = 0;
  unsigned long long written = 0;
  // The tag covers the ciphertext and the associated data, so a wrong password and a changed byte
  // in either fail alike, without telling which it was.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.empty() ? &none : plaintext.data(), &written, nullptr,
                                                sealed.data(), sealed.size(),
                                                associated.empty() ? nullptr : associated.data(),
                                                associated.size(), nonce.data(), key.data()) != 0)
    return std::nullopt;
  return parse_record(plaintext);
}

std::optional<WalletFile> open_v4(Bytes file, std::string_view password) {
  if (file.size() < kWalletV4MinSize) return std::nullopt;
  const Argon2Costs costs{read_u32_le(file, 6), read_u32_le(file, 10), read_u32_le(file, 14)};
  // The costs come from the file, so they are bounded before any memory is requested: a raw 32-bit
  // count of KiB could ask for almost 4 TiB.
  if (!wallet_costs_accepted(costs)) return std::nullopt;
  SecretKey key;
  if (!argon2id_derive(password, file.subspan<18, kSaltSize>(), costs, key)) return std::nullopt;
  // The whole header is passed as associated data, exactly as seal_wallet_v4 does. Costs, salt and
  // nonce are thereby authenticated although they are stored in clear.
  return open_sealed(key, file.subspan(34, kNonceSize), file.first(kWalletV4HeaderSize),
                     file.subspan(kWalletV4HeaderSize));
}

std::optional<WalletFile> open_v3(Bytes file, std::string_view password) {
  if (file.size() < kV3HeaderSize) return std::nullopt;
  SecretKey key;
  // A v3 file does not record its costs, so they come from a constant; changing that constant
  // would make existing v3 files impossible to open.
  if (!argon2id_derive(password, file.subspan<6, kSaltSize>(), kWalletV3Costs, key)) return std::nullopt;
  // No associated data here, unlike v4. A file of exactly 34 bytes passes the size check above and
  // is turned down in open_sealed, having no room for a tag.
  return open_sealed(key, file.subspan(22, kNonceSize), {}, file.subspan(kV3HeaderSize));
}

// SHA-256 of the password, the salt and a tail, into a wiped key buffer.
void sha256_password_salt(std::string_view password, Bytes salt, Bytes tail, SecretKey& out) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  crypto_hash_sha256_update(&state, salt.data(), salt.size());
  crypto_hash_sha256_update(&state, tail.data(), tail.size());
  crypto_hash_sha256_final(&state, out.data());
  // The hash state has absorbed the password, so it is wiped like a key.
  wipe_bytes(&state, sizeof state);
}

std::optional<WalletFile> open_v2(Bytes file, std::string_view password) {
  if (file.size() < kV2HeaderSize) return std::nullopt;
  const Bytes salt = file.subspan(6, kSaltSize);
  const Bytes body = file.subspan(kV2HeaderSize);
  SecretKey check;
  sha256_password_salt(password, salt, body, check);
  // The check value is compared before anything is decrypted, in constant time, so the duration
  // does not reveal how many leading bytes matched.
  if (sodium_memcmp(check.data(), file.data() + 22, check.size()) != 0) return std::nullopt;
  Secret plaintext(body.size());
  SecretKey block;
  // Each 32-byte stretch of the body is XORed with its own hash block. A body of 70 bytes takes
  // blocks 0, 1 and 2, and only the first 6 bytes of the last one.
  for (std::size_t at = 0, index = 0; at < body.size(); at += 32, ++index) {
    std::array<std::uint8_t, 8> counter{};
    // The counter is hashed as eight bytes, lowest first: index 1 is 01 followed by seven zeros.
    // Widening to 64 bits keeps shifts up to 56 valid where size_t is narrower.
    for (int i = 0; i < 8; ++i) counter[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(index) >> (8 * i));
    sha256_password_salt(password, salt, counter, block);
    for (std::size_t i = 0; i < 32 && at + i < body.size(); ++i) plaintext.data()[at + i] = body[at + i] ^ block.data()[i];
  }
  return parse_record(plaintext);
}

// The file has no header: every byte is ciphertext, XORed with the SHA-256 of the password
// repeated every 32 bytes, so byte 33 uses key byte 1.
std::optional<WalletFile> open_v1(Bytes file, std::string_view password) {
  SecretKey key;
  crypto_hash_sha256(key.data(), reinterpret_cast<const unsigned char*>(password.data()), password.size());
  Secret plaintext(file.size());
  for (std::size_t i = 0; i < file.size(); ++i) plaintext.data()[i] = file[i] ^ key.data()[i % 32];
  return parse_record(plaintext);
}

// A whole file in a wiped buffer; nothing when its metadata or its content cannot be read.
std::optional<Secret> read_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every way out, including an allocation failure while the buffer
  // grows.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  Secret bytes;
  // One byte beyond the expected size, so that the read that sees the end needs no growth.
  if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // Growing before the read matters: a full buffer would make a read of length zero, whose
    // result 0 looks like the end of the file.
    if (filled == bytes.capacity()) bytes.reserve(std::max<std::size_t>(4096, bytes.capacity() * 2));
    bytes.resize(bytes.capacity());
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    // A signal interrupted the read before any data came; nothing is lost and the same read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

// The compact record in `out`, reserved for the longest text the writer can make of it (every byte
// escaped as \u00XX), so that the buffer never grows and leaves no partial copy behind.
void write_record(const WalletFile& w, std::string& out) {
  const std::size_t texts = w.address.size() + w.scan_private.size() + w.spend_private.size() + w.version.size() +
                            (w.seed_phrase ? w.seed_phrase->size() : 0);
  // Six bytes per text byte cover the escapes; the 160 has to hold the rest, such as field names,
  // punctuation and the balance. A field added to the record must be counted here too.
  out.reserve(160 + 6 * texts);
  write_wallet_file_json(w, out);
}

// Balance and version are left out on purpose: a migrated file has a new version, and a leftover
// backup may carry an older balance while holding the same keys.
bool same_keys(const WalletFile& a, const WalletFile& b) {
  return a.address == b.address && a.scan_private == b.scan_private && a.spend_private == b.spend_private &&
         a.seed_phrase == b.seed_phrase;
}

// Rewrites an older file as v4 (the steps after its decryption).
void migrate_to_v4(const std::filesystem::path& path, std::string_view password, const DecryptedWallet& old) {
  std::filesystem::path backup = path;
  backup += ".bak";
  {
    std::optional<Secret> original = read_file(path);
    if (!original) return;
    // Without a backup the rewrite is not attempted, and the old file stays untouched.
    if (!write_restricted(backup, original->bytes(), true)) {
      print_line("⚠️  Migration du wallet annulee : impossible de creer " + backup.string());
      return;
    }
  }

  // Fields are copied one by one so that the version can be set to the current one; a field added
  // to the record must be copied here as well, or migration would drop it.
  WalletFile fresh;
  fresh.address = old.file.address;
  fresh.scan_private = old.file.scan_private;
  fresh.spend_private = old.file.spend_private;
  fresh.balance = old.file.balance;
  fresh.version = kWalletFileVersion;
  fresh.seed_phrase = old.file.seed_phrase;

  bool verified = false;
  if (save_wallet_file(path, fresh, password)) {
    if (std::optional<Secret> written = read_file(path)) {
      // Reads from disk and derives the key again, so this tests the stored bytes and the password
      // together, not the record still in memory.
      std::optional<DecryptedWallet> check = decrypt_legacy_wallet(written->bytes(), password);
      verified = check && check->format == WalletFormat::v4 && same_keys(check->file, fresh);
    }
  }
  // Covers both a failed save and a file that does not read back with the same keys; in either
  // case the backup is moved back over the path.
  if (!verified) {
    (void)platform::replace_file(backup, path);
    print_line("⚠️  Migration du wallet en v4 echouee : fichier original conserve.");
    return;
  }
  platform::remove_file(backup);
  print_line("⚠️  Wallet au format ancien " + std::string(wallet_format_label(old.format)) +
             " : re-chiffre en v4 (Argon2id 64 MiB, t=3).");
  // A v3 file was already protected by Argon2, so the advice to move the funds is printed only for
  // v1 and v2.
  if (old.format != WalletFormat::v3)
    print_line(
        "⚠️  L'ancien fichier etait faiblement chiffre : si une copie a pu circuler, ses cles sont a considerer "
        "comme compromises (creer un nouveau wallet et y transferer les fonds).");
}

// A migration killed between the rewrite and the removal of its backup leaves the old, maybe
// weakly encrypted copy beside the v4 file. It goes once it is known to hold the same keys
// under the same password (anything else named so is the user's, and stays).
void remove_left_backup(const std::filesystem::path& path, std::string_view password, const WalletFile& current) {
  std::filesystem::path backup = path;
  backup += ".bak";
  std::error_code ec;
  // Tested first because it is cheap: without a backup, opening a v4 wallet costs no second key
  // derivation.
  if (!std::filesystem::is_regular_file(backup, ec)) return;
  std::optional<DecryptedWallet> old;
  {
    std::optional<Secret> bytes = read_file(backup);
    if (!bytes) return;
    old = decrypt_legacy_wallet(bytes->bytes(), password);
  }
  // A backup already in v4 cannot be the remains of a migration, so it is kept, as is one that
  // this password does not open or that holds other keys.
  if (!old || old->format == WalletFormat::v4 || !same_keys(old->file, current)) return;
  if (!platform::remove_file(backup)) return;
  print_line("⚠️  Copie de l'ancien format " + std::string(wallet_format_label(old->format)) +
             " supprimee : " + backup.string());
}

void put_hex(std::string& out, std::span<const std::uint8_t, 32> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // The final length is set before any digit is written, so the text never grows and leaves no
  // partial key behind. Each byte fills two places: 0xA7 becomes "a7".
  out.resize(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
}

}  // namespace

std::string_view wallet_format_label(WalletFormat format) {
  switch (format) {
    case WalletFormat::v4: return "v4";
    case WalletFormat::v3: return "v3 (Argon2 par defaut)";
    case WalletFormat::v2: return "v2 (sans KDF lent)";
    case WalletFormat::v1: return "v1 (XOR, non securise)";
  }
  return "v1 (XOR, non securise)";
}

WalletFormat wallet_file_format(std::span<const std::uint8_t> file) {
  // Six magic bytes do not fit in five, so the comparisons below would read past the end. Since v1
  // has no magic, it is also the answer for whatever matches none.
  if (file.size() <= 5) return WalletFormat::v1;
  if (has_magic(file, kWalletMagicV4)) return WalletFormat::v4;
  if (has_magic(file, kWalletMagicV3)) return WalletFormat::v3;
  if (has_magic(file, kWalletMagicV2)) return WalletFormat::v2;
  return WalletFormat::v1;
}

// Memory runs from 8 MiB (8192 KiB) to 1 GiB (1048576 KiB), both included. Only opening applies
// these bounds: seal_wallet_v4 does not check them, so costs outside them would produce a file
// that cannot be opened again.
bool wallet_costs_accepted(Argon2Costs costs) {
  return costs.memory_kib >= 8192 && costs.memory_kib <= 1048576 && costs.passes >= 1 && costs.passes <= 10 &&
         costs.lanes >= 1 && costs.lanes <= 4;
}

// Opens v4 as well as the older formats, which the migration's read-back depends on. It only works
// on the bytes given and never touches the disk.
std::optional<DecryptedWallet> decrypt_legacy_wallet(std::span<const std::uint8_t> file,
                                                     std::string_view password) {
  try {
    const WalletFormat format = wallet_file_format(file);
    std::optional<WalletFile> record;
    switch (format) {
      case WalletFormat::v4: record = open_v4(file, password); break;
      case WalletFormat::v3: record = open_v3(file, password); break;
      case WalletFormat::v2: record = open_v2(file, password); break;
      case WalletFormat::v1: record = open_v1(file, password); break;
    }
    if (!record) return std::nullopt;
    return DecryptedWallet{format, *record};
  } catch (const std::exception&) {
    // Only allocation can throw here; the buffers are wiped while unwinding.
    return std::nullopt;
  }
}

std::optional<WalletFile> migrate_wallet_file(const std::filesystem::path& path, std::string_view password) {
  try {
    // Declared outside the block so that the file's bytes are released before migration reads the
    // file again.
    std::optional<DecryptedWallet> opened;
    {
      std::optional<Secret> bytes = read_file(path);
      if (!bytes) return std::nullopt;
      opened = decrypt_legacy_wallet(bytes->bytes(), password);
    }
    if (!opened) return std::nullopt;
    if (opened->format != WalletFormat::v4)
      migrate_to_v4(path, password, *opened);
    else
      remove_left_backup(path, password, opened->file);
    // Returned however the migration ended, as the record was decrypted before anything was
    // rewritten.
    return opened->file;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Changes nothing on disk: an older file is opened but not migrated. Comparing the address also
// turns away a file that opens with this password but belongs to another wallet.
bool wallet_password_opens(const std::filesystem::path& path, std::string_view password, std::string_view address) {
  try {
    std::optional<Secret> bytes = read_file(path);
    if (!bytes) return false;
    std::optional<DecryptedWallet> opened = decrypt_legacy_wallet(bytes->bytes(), password);
    return opened && opened->file.address == address;
  } catch (const std::exception&) {
    return false;
  }
}

// Salt and nonce come from the caller, so equal inputs give the same bytes; a caller writing a
// real file must supply fresh random ones each time.
std::optional<std::vector<std::uint8_t>> seal_wallet_v4(const WalletFile& wallet, std::string_view password,
                                                        std::span<const std::uint8_t, 16> salt,
                                                        std::span<const std::uint8_t, 12> nonce,
                                                        Argon2Costs costs) {
  std::string plaintext;
  // Placed before the record is written, so the private keys are wiped even if a later allocation
  // throws.
  WipeOnExit wipe{plaintext};
  write_record(wallet, plaintext);

  std::vector<std::uint8_t> file(kWalletV4HeaderSize + plaintext.size() + kTagSize);
  // The header must be complete before encryption, because it goes in as associated data; a field
  // changed afterwards would make the file fail to open.
  std::memcpy(file.data(), kWalletMagicV4.data(), kMagicSize);
  put_u32_le(file.data() + 6, costs.memory_kib);
  put_u32_le(file.data() + 10, costs.passes);
  put_u32_le(file.data() + 14, costs.lanes);
  std::memcpy(file.data() + 18, salt.data(), kSaltSize);
  std::memcpy(file.data() + 34, nonce.data(), kNonceSize);

  SecretKey key;
  if (!argon2id_derive(password, salt, costs, key)) return std::nullopt;
  unsigned long long written = 0;
  // Ciphertext and tag land right behind the header: a 300-byte record takes 316 bytes there,
  // which the vector was sized for.
  crypto_aead_chacha20poly1305_ietf_encrypt(file.data() + kWalletV4HeaderSize, &written,
                                            reinterpret_cast<const unsigned char*>(plaintext.data()),
                                            plaintext.size(), file.data(), kWalletV4HeaderSize, nullptr,
                                            nonce.data(), key.data());
  return file;
}

bool save_wallet_file(const std::filesystem::path& path, const WalletFile& wallet, std::string_view password) {
  try {
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 12> nonce{};
    // Drawn anew for each save. Repeating a nonce under the same key would reuse the keystream and
    // expose how two saved records differ.
    platform::random_bytes(salt);
    platform::random_bytes(nonce);
    // A key that cannot be derived (no memory for it) leaves the old file in place.
    std::optional<std::vector<std::uint8_t>> file = seal_wallet_v4(wallet, password, salt, nonce);
    if (!file) return false;
    return write_restricted(path, std::span<const std::uint8_t>(*file), true).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

// Takes raw keys and stores them as hexadecimal text. It makes no check for an existing file at
// `path`; create_wallet_file is the one to use when nothing may be overwritten.
bool write_new_wallet_file(std::string_view address, std::span<const std::uint8_t, 32> scan_private,
                           std::span<const std::uint8_t, 32> spend_private, std::uint64_t balance,
                           std::optional<std::string_view> seed_phrase, std::string_view password,
                           const std::filesystem::path& path) {
  try {
    WalletFile record;
    record.address = address;
    put_hex(record.scan_private, scan_private);
    put_hex(record.spend_private, spend_private);
    record.balance = balance;
    record.version = kWalletFileVersion;
    if (seed_phrase) record.seed_phrase.emplace(*seed_phrase);
    return save_wallet_file(path, record, password);
  } catch (const std::exception&) {
    return false;
  }
}

bool write_new_wallet_file(const Wallet& wallet, std::uint64_t balance, std::string_view password,
                           const std::filesystem::path& path) {
  crypto::Bytes32 scan = wallet.keys.scan_private.to_bytes();
  crypto::Bytes32 spend = wallet.keys.spend_private.to_bytes();
  // The result is held in a variable so that both key copies are zeroed before returning. The
  // inner call turns its exceptions into false, so those lines are reached after a failure too.
  const bool ok = write_new_wallet_file(
      wallet.address, scan, spend, balance,
      wallet.seed_phrase ? std::optional<std::string_view>(*wallet.seed_phrase) : std::nullopt, password, path);
  zero_key_bytes(scan);
  zero_key_bytes(spend);
  return ok;
}

NewWalletFile create_wallet_file(const Wallet& wallet, std::uint64_t balance, std::string_view password,
                                 const std::filesystem::path& path) {
  try {
    WalletFile record;
    record.address = wallet.address;
    crypto::Bytes32 scan = wallet.keys.scan_private.to_bytes();
    crypto::Bytes32 spend = wallet.keys.spend_private.to_bytes();
    put_hex(record.scan_private, scan);
    put_hex(record.spend_private, spend);
    // The raw copies are cleared as soon as the hexadecimal text exists, ahead of the slow key
    // derivation.
    zero_key_bytes(scan);
    zero_key_bytes(spend);
    record.balance = balance;
    record.version = kWalletFileVersion;
    record.seed_phrase = wallet.seed_phrase;
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 12> nonce{};
    platform::random_bytes(salt);
    platform::random_bytes(nonce);
    std::optional<std::vector<std::uint8_t>> file = seal_wallet_v4(record, password, salt, nonce);
    if (!file) return NewWalletFile::failed;
    bool taken = false;
    // The write itself finds out whether the name is in use, with no separate test beforehand, and
    // `taken` tells that case from other failures so the caller can choose another name.
    if (write_restricted_new(path, std::span<const std::uint8_t>(*file), taken)) return NewWalletFile::created;
    return taken ? NewWalletFile::name_taken : NewWalletFile::failed;
  } catch (const std::exception&) {
    return NewWalletFile::failed;
  }
}

// False means that stat failed, which includes a directory that may not be searched and a link
// whose target is gone, not only a missing file.
bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string wallet_file_name(std::string_view address) {
  // Twenty characters, not bytes: a cut never splits a UTF-8 sequence.
  std::size_t end = 0;
  // Each round takes one byte and then its continuation bytes, those of the form 10xxxxxx, so the
  // two bytes C3 A9 count as one character. An address shorter than twenty characters is used
  // whole.
  for (int chars = 0; end < address.size() && chars < 20; ++chars) {
    ++end;
    while (end < address.size() && (static_cast<unsigned char>(address[end]) & 0xC0) == 0x80) ++end;
  }
  return "wallet_" + std::string(address.substr(0, end)) + ".zphr";
}

}  // namespace corvane
