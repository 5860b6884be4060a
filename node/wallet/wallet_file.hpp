// Wallet files: the sealed current format (v4: Argon2id key, ChaCha20-Poly1305 over the compact
// record with the whole header as associated data), the older formats still read (v3, v2, v1), the
// opening that rewrites an older file as v4 behind a verified backup, and the stores of a wallet.
// Both the node program's login and the desktop engine use these routines; they are synchronous,
// pay one slow key derivation per read or write, and print only the migration lines (to stderr).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "node/keys/keys.hpp"
#include "node/records/wallet.hpp"
#include "node/wallet/wallet_kdf.hpp"

namespace corvane {

inline constexpr std::string_view kWalletMagicV4 = "ZPHRW4";
inline constexpr std::string_view kWalletMagicV3 = "ZPHRW3";
inline constexpr std::string_view kWalletMagicV2 = "ZPHRW2";
// The `version` of every record written here.
inline constexpr std::string_view kWalletFileVersion = "4.0.0";
// Costs written into every new v4 header (64 MiB, 3 passes, 1 lane), and the fixed ones of v3.
inline constexpr Argon2Costs kWalletWriteCosts{65536, 3, 1};
inline constexpr Argon2Costs kWalletV3Costs{19456, 2, 1};
// Magic, three costs, salt, nonce: what the v4 cipher authenticates besides the ciphertext.
inline constexpr std::size_t kWalletV4HeaderSize = 46;
inline constexpr std::size_t kWalletV4MinSize = kWalletV4HeaderSize + 16;

// The format a file was decrypted from; the values are the reader's format numbers.
enum class WalletFormat : std::uint8_t { v4 = 0, v3 = 1, v2 = 2, v1 = 3 };

// The label the migration lines give an older format ("v3 (Argon2 par defaut)", ...); "v4" for v4.
std::string_view wallet_format_label(WalletFormat format);
// The format the reader decrypts these bytes as: the one its magic names when the file has more
// than 5 bytes, else v1. A named format never falls back to v1, however short the file.
WalletFormat wallet_file_format(std::span<const std::uint8_t> file);
// Whether a v4 header's costs lie within what a file may demand: 8,192 to 1,048,576 KiB,
// 1 to 10 passes, 1 to 4 lanes.
bool wallet_costs_accepted(Argon2Costs costs);

struct DecryptedWallet {
  WalletFormat format = WalletFormat::v4;
  WalletFile file;
};

// Decrypts a wallet file of any format with `password` (its UTF-8 bytes, no normalisation).
// Nothing when the password does not open it, it is damaged, demands costs out of bounds, or its
// plaintext is not a UTF-8 wallet record; why is never told. Prints nothing.
std::optional<DecryptedWallet> decrypt_legacy_wallet(std::span<const std::uint8_t> file,
                                                     std::string_view password);

// Opens the wallet file at `path`. An older format is first rewritten as v4: the old bytes go to
// "{path}.bak", the new file is read back and compared, then the backup is deleted (or moved back
// over the file when the check fails); the lines on stderr tell which. Nothing when the file is
// missing, unreadable or does not decrypt. The record is the one decrypted from the file as found
// (its `version` is the old text even after a migration).
std::optional<WalletFile> migrate_wallet_file(const std::filesystem::path& path, std::string_view password);

// True when `password` opens the wallet file at `path` (any format, nothing rewritten) and the file
// holds the wallet of `address`.
bool wallet_password_opens(const std::filesystem::path& path, std::string_view password, std::string_view address);

// Seals the record as a v4 file with a fresh random salt and nonce and the default costs, written
// owner-only from its creation and renamed over `path`. False when nothing was written.
bool save_wallet_file(const std::filesystem::path& path, const WalletFile& wallet, std::string_view password);

// Stores a new wallet's record: the address, both 32-byte secret keys as lowercase hex, the balance,
// the recovery phrase when there is one, and version "4.0.0" (through save_wallet_file).
bool write_new_wallet_file(std::string_view address, std::span<const std::uint8_t, 32> scan_private,
                           std::span<const std::uint8_t, 32> spend_private, std::uint64_t balance,
                           std::optional<std::string_view> seed_phrase, std::string_view password,
                           const std::filesystem::path& path);
// The same from an in-memory wallet (address, keys and phrase).
bool write_new_wallet_file(const Wallet& wallet, std::uint64_t balance, std::string_view password,
                           const std::filesystem::path& path);

// The same, never replacing a file: the name is taken only when nothing has it.
enum class NewWalletFile { created, name_taken, failed };
NewWalletFile create_wallet_file(const Wallet& wallet, std::uint64_t balance, std::string_view password,
                                 const std::filesystem::path& path);

// True when the path's metadata can be read (a dangling symlink gives false).
bool path_exists(const std::filesystem::path& path);

// "wallet_" + the first 20 characters of the address + ".zphr": the file name of a wallet in its
// data directory.
std::string wallet_file_name(std::string_view address);

// The v4 file of a record under the given salt, nonce and costs (what save_wallet_file writes with
// random ones); nothing when the key cannot be derived with these costs.
std::optional<std::vector<std::uint8_t>> seal_wallet_v4(const WalletFile& wallet, std::string_view password,
                                                        std::span<const std::uint8_t, 16> salt,
                                                        std::span<const std::uint8_t, 12> nonce,
                                                        Argon2Costs costs = kWalletWriteCosts);

}  // namespace corvane
