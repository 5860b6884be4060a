// A wallet's scan and spend key pairs: new 12-word recovery phrases, restore from a typed
// phrase, the iterated SHA-256 key stretching, and the faucet's keys from its setting.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "node/crypto/group.hpp"
#include "platform/result.hpp"

namespace corvane {

struct WalletKeys {
  crypto::Scalar scan_private;
  crypto::Point scan_public;
  crypto::Scalar spend_private;
  crypto::Point spend_public;
};

struct Wallet {
  std::string address;
  std::string network;  // "Mainnet" or "Testnet"
  std::optional<std::string> seed_phrase;
  WalletKeys keys;
  std::uint64_t balance = 0;

  Wallet() = default;
  Wallet(const Wallet&) = default;
  Wallet(Wallet&&) = default;
  Wallet& operator=(const Wallet&) = default;
  Wallet& operator=(Wallet&&) = default;
  // The phrase and the secret scalars are overwritten before the memory is released.
  ~Wallet();
};

struct WalletFile;

inline constexpr std::string_view kRestoreError = "phrase de recuperation invalide (12 mots de la liste, checksum)";

// SHA-256(input || label), then 100,000 more SHA-256 over the digest, reduced modulo l.
crypto::Scalar hash_to_scalar(std::span<const std::uint8_t> input, std::string_view label);
// Both key pairs from a secret text (a phrase or the faucet seed), main-network address.
WalletKeys keys_from_secret_text(std::string_view text);

// The 12 words for 16 bytes of entropy (4 checksum bits), in order.
std::vector<std::string> entropy_to_words(std::span<const std::uint8_t, 16> entropy);

Wallet derive_keypair_from_phrase(std::span<const std::string> words);
Wallet mnemonic_create();
// 12 exact words of the list whose checksum holds; prints nothing.
bool mnemonic_words_valid(std::span<const std::string> words);
// Prints the specific reason first, then fails with kRestoreError.
Result<Wallet> mnemonic_restore(std::string_view text);

// 64 hex digits of either case, reduced modulo l; anything else gives nothing.
std::optional<crypto::Scalar> private_key_from_hex(std::string_view text);

// Rebuilds a wallet from the stored key texts; nothing when a key is bad or the stored
// address is not the address of the spend key.
std::optional<Wallet> wallet_from_key_texts(const std::string& address, const std::string& scan_private_hex,
                                            const std::string& spend_private_hex, std::uint64_t balance,
                                            const std::optional<std::string>& seed_phrase);

// The same from a decrypted wallet file.
std::optional<Wallet> wallet_from_keys(const WalletFile& file);

struct FaucetKeys {
  WalletKeys keys;
  std::string address;
};
// Keys for a faucet seed value as read from the setting; nothing when it is absent or blank.
std::optional<FaucetKeys> faucet_keys_from_seed(std::optional<std::string_view> seed);
// From the faucet seed of the settings, derived once per process; the seed is never printed.
const std::optional<FaucetKeys>& faucet_keys();

}  // namespace corvane
