// The engine's wallet files: listing and classifying the wallet files of the wallet's folders,
// creating a wallet (never over an existing file), restoring one from its 12 words, opening one
// with the ordered checks, checking the password again before a sensitive step, the exports of the
// recovery words and the view key, and the small rules around passwords and networks.
//
// Every operation is synchronous and keeps no state; the ones that derive a key (open, create,
// restore, the re-check, the exports) pay one slow Argon2id derivation and belong on the blocking
// pool. Failures are French message texts meant for the user, unchanged.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/owned_scan.hpp"
#include "node/keys/keys.hpp"
#include "node/keys/stealth_address.hpp"
#include "platform/result.hpp"

namespace nimbo {

using platform::Result;

inline constexpr std::size_t kMinPasswordChars = 8;
inline constexpr std::size_t kPhraseWords = 12;

// The open (unlocked) wallet. `keys` (address, network, optional recovery phrase, key pairs) wipes
// its secrets when the value goes away. `path` is the path exactly as given when it was opened,
// created or restored; `weak_format` says whether the file was, when opened, in a weakly protected
// older format (v2 or unknown bytes). Both stay fixed while the wallet is open.
struct OpenWallet {
  corvane::Wallet keys;
  std::filesystem::path path;
  bool weak_format = false;
  // What the views have scanned of the chain for these keys; copies of the value share it.
  std::shared_ptr<OwnedScan> scan = std::make_shared<OwnedScan>();
};

// The summary of an open wallet for the page.
struct WalletInfo {
  std::string path;  // not valid UTF-8 parts replaced by U+FFFD
  std::string account_address;
  std::string stealth_address;  // ZS1-/ZST- text of the scan and spend public keys
  bool weak_format = false;
  bool has_seed = false;
  bool operator==(const WalletInfo&) const = default;
};

// One wallet file of the listing.
struct WalletEntry {
  std::string path;
  std::string name;    // file name, empty when none
  std::string folder;  // the searched folder
  std::string format;  // "fort", "ancien (v3, sera re-chiffre en v4)", "faible" or "illisible"
  bool operator==(const WalletEntry&) const = default;
};

// A created wallet: the open wallet, its summary and its 12 words in order (the caller shows the
// words once and wipes them).
struct NewWallet {
  OpenWallet wallet;
  WalletInfo info;
  std::vector<std::string> words;
};

enum class WalletFileClass { unreadable, other, v4, v3, v2 };
// The class of a file from its first 6 bytes: unreadable when it cannot be opened or read, other
// for fewer than 6 bytes or an unknown magic.
WalletFileClass probe_wallet_file(const std::filesystem::path& path);
// Weakly protected: v2 or other.
bool is_weak_class(WalletFileClass c);

// The ".zphr" files (exact case) of the data folder, then of each extra folder not already
// searched, each folder sorted by path, with their format words. Unreadable folders are skipped.
std::vector<WalletEntry> list_wallet_files(const std::vector<std::filesystem::path>& extra_folders);

// The data folder joined with "wallet_" + the first 20 characters of the address + ".zphr".
std::filesystem::path wallet_file_path(std::string_view account_address);

// The confirmation equals the password, and the password has at least 8 Unicode scalar values.
Result<void> check_password_pair(std::string_view password, std::string_view confirmation);
// Lower-cased, split at white space, 12 words of the list with a valid checksum; answers the
// words joined by single spaces (a secret: the caller wipes it).
Result<std::string> parse_recovery_phrase(std::string_view phrase);

// A new main-network wallet with a fresh recovery phrase, stored at wallet_file_path of its
// address; refused when anything is already there.
Result<NewWallet> create_new_wallet(std::string_view password, std::string_view confirmation);
// The wallet of a 12-word phrase (checked before the passwords), stored at wallet_file_path of its
// address, or beside it as "{stem}_restaure_{%Y%m%d_%H%M%S}.zphr" when that file exists.
Result<OpenWallet> restore_wallet_file(std::string_view phrase, std::string_view password,
                                       std::string_view confirmation);
// Extension "zphr" (ASCII case ignored), an existing file, the format noted, decryption (an older
// file is rewritten as v4 behind a backup), and keys that give the stored address.
Result<OpenWallet> open_wallet_file(std::string_view path_text, std::string_view password);
// True when the password opens the open wallet's file and the file holds this wallet.
bool decrypt_wallet_file(const OpenWallet& wallet, std::string_view password);
// Writes the wallet's record (balance 0, version "4.0.0", the phrase when there is one) encrypted
// as a private file, under a name nothing has ("Un fichier wallet existe déjà pour cette adresse."
// otherwise: no file is ever replaced).
Result<void> store_wallet_file(const corvane::Wallet& keys, std::string_view password,
                               const std::filesystem::path& path);

// The recovery words from memory, after the password re-check.
Result<std::vector<std::string>> export_seed_phrase(const OpenWallet& wallet, std::string_view password);
// The ZVK1-/ZVKT- view-key text, after the password re-check.
Result<std::string> export_view_key(const OpenWallet& wallet, std::string_view password);

WalletInfo wallet_summary(const OpenWallet& wallet);
inline WalletInfo summarize_open_wallet(const OpenWallet& wallet) { return wallet_summary(wallet); }

// The wallet's receive keys and network: what the receive address and the miner's reward need.
corvane::StealthAddress network_params(const OpenWallet& wallet);
// A test-network wallet: network name "testnet" in any ASCII case.
bool is_testnet(const OpenWallet& wallet);

// Seconds to wait before checking a password after `failed_count` wrong ones: 0 below 3, then
// 2^min(n-2, 5) capped at 30.
std::uint64_t retry_delay(std::uint32_t failed_count);

// A path as UTF-8 text, every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

}  // namespace nimbo
