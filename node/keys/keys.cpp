/*
 * Derives scan and spend key pairs from a secret text and wraps them in wallets. A new wallet goes
 * from random entropy to 12 words, to the joined phrase, to both key pairs and the address; a
 * restore checks the typed words and then joins the same path. Stored wallets skip the phrase and
 * rebuild their public halves from the private hex texts. The faucet's keys use the same
 * derivation, with its seed in place of a phrase.
 */
#include "node/keys/keys.hpp"

#include <cstdlib>
#include <cstdio>
#include <mutex>

#include <sodium.h>

#include "node/keys/address.hpp"
#include "node/keys/bip39_words.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "node/records/wallet.hpp"
#include "platform/random.hpp"

namespace corvane {
namespace {

// Single spaces between the words are part of the key derivation: the phrase is hashed byte for
// byte, so another separator would give other keys.
std::string join_words(std::span<const std::string> words) {
  std::string phrase;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) phrase += ' ';
    phrase += words[i];
  }
  return phrase;
}

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

// The label separates keys made from one input. The label bytes and the round count both shape the
// result, so changing either gives every existing phrase different keys. Each round overwrites the
// digest in place, and the last one is wiped after the reduction.
crypto::Scalar hash_to_scalar(std::span<const std::uint8_t> input, std::string_view label) {
  crypto::Digest32 d = crypto::Sha256().update(input).update(label).finish();
  for (int i = 0; i < 100000; ++i) crypto_hash_sha256(d.data(), d.data(), d.size());
  crypto::Scalar s = crypto::Scalar::from_bytes_mod_order(d);
  sodium_memzero(d.data(), d.size());
  return s;
}

// Runs the full stretching twice, once per label, so the scan and spend scalars differ though they
// share the text.
WalletKeys keys_from_secret_text(std::string_view text) {
  WalletKeys k;
  k.scan_private = hash_to_scalar(crypto::as_bytes(text), "zephyrium-scan");
  k.spend_private = hash_to_scalar(crypto::as_bytes(text), "zephyrium-spend");
  k.scan_public = crypto::Point::base_mul(k.scan_private);
  k.spend_public = crypto::Point::base_mul(k.spend_private);
  return k;
}

// Reads the 132 bits in groups of 11, most significant first, each group being an index from 0 to
// 2,047. Entropy starting with bytes 0x80 0x00 sets only the top bit of the first group, so the
// first word has index 1,024. The last group holds the final 7 entropy bits and the 4 checksum
// bits.
std::vector<std::string> entropy_to_words(std::span<const std::uint8_t, 16> entropy) {
  crypto::Digest32 h = crypto::sha256(entropy);
  // 132 bits: the entropy followed by the top 4 bits of its hash.
  auto bit = [&](int i) -> int {
    if (i < 128) return entropy[i / 8] >> (7 - i % 8) & 1;
    return h[0] >> (7 - (i - 128)) & 1;
  };
  auto words = bip39_words();
  std::vector<std::string> out;
  for (int g = 0; g < 12; ++g) {
    int index = 0;
    for (int j = 0; j < 11; ++j) index = index << 1 | bit(g * 11 + j);
    out.emplace_back(words[index]);
  }
  return out;
}

// Doesn't check the words; callers pass generated or already validated ones. The wallet is a
// main-network one with a zero balance.
Wallet derive_keypair_from_phrase(std::span<const std::string> words) {
  Wallet w;
  std::string phrase = join_words(words);
  w.keys = keys_from_secret_text(phrase);
  w.address = address_encode(w.keys.spend_public, false);
  w.network = "Mainnet";
  // The phrase may be moved away only now, after the keys were derived from it.
  w.seed_phrase = std::move(phrase);
  w.balance = 0;
  return w;
}

Wallet mnemonic_create() {
  std::array<std::uint8_t, 16> entropy{};
  platform::random_bytes(entropy);
  std::vector<std::string> words = entropy_to_words(entropy);
  sodium_memzero(entropy.data(), entropy.size());
  return derive_keypair_from_phrase(words);
}

namespace {

// Whether the 12 word-list indexes carry their 4-bit checksum.
bool phrase_checksum_ok(const std::array<int, 12>& indexes) {
  std::array<std::uint8_t, 17> bits{};  // 132 bits, most significant first
  for (int g = 0; g < 12; ++g)
    for (int j = 0; j < 11; ++j) {
      int pos = g * 11 + j;
      if (indexes[g] >> (10 - j) & 1) bits[pos / 8] |= static_cast<std::uint8_t>(0x80 >> (pos % 8));
    }
  crypto::Digest32 h = crypto::sha256(std::span<const std::uint8_t>(bits.data(), 16));
  bool ok = (h[0] >> 4) == (bits[16] >> 4);
  sodium_memzero(bits.data(), bits.size());
  return ok;
}

}  // namespace

bool mnemonic_words_valid(std::span<const std::string> words) {
  if (words.size() != 12) return false;
  std::array<int, 12> indexes{};
  for (std::size_t i = 0; i < 12; ++i) {
    auto idx = bip39_index(words[i]);
    if (!idx) return false;
    indexes[i] = *idx;
  }
  return phrase_checksum_ok(indexes);
}

Result<Wallet> mnemonic_restore(std::string_view text) {
  std::vector<std::string> words = split_white_space(text);
  // Splitting and lower-casing bring the typed text to the form used at creation, so extra spaces
  // or capitals still lead to the same keys.
  for (std::string& w : words) w = unicode_lowercase(w);
  // The count must be settled before the loop below, which reads exactly 12 words.
  if (words.size() != 12) {
    print_line("❌ Il faut exactement 12 mots");
    return fail(std::string(kRestoreError));
  }
  std::array<int, 12> indexes{};
  for (std::size_t i = 0; i < 12; ++i) {
    auto idx = bip39_index(words[i]);
    if (!idx) {
      print_line("❌ Mot invalide : " + words[i]);
      return fail(std::string(kRestoreError));
    }
    indexes[i] = *idx;
  }
  if (!phrase_checksum_ok(indexes)) {
    print_line("❌ Checksum invalide — seed phrase corrompue");
    return fail(std::string(kRestoreError));
  }
  return derive_keypair_from_phrase(words);
}

std::optional<crypto::Scalar> private_key_from_hex(std::string_view text) {
  // 64 digits decode to 32 bytes, which is what lets the copy below fill b exactly.
  if (text.size() != 64) return std::nullopt;
  auto raw = crypto::from_hex_any_case(text);
  if (!raw) return std::nullopt;
  crypto::Bytes32 b{};
  std::copy(raw->begin(), raw->end(), b.begin());
  crypto::Scalar s = crypto::Scalar::from_bytes_mod_order(b);
  sodium_memzero(b.data(), b.size());
  sodium_memzero(raw->data(), raw->size());
  return s;
}

std::optional<Wallet> wallet_from_key_texts(const std::string& address, const std::string& scan_private_hex,
                                            const std::string& spend_private_hex, std::uint64_t balance,
                                            const std::optional<std::string>& seed_phrase) {
  auto scan = private_key_from_hex(scan_private_hex);
  auto spend = private_key_from_hex(spend_private_hex);
  if (!scan || !spend) return std::nullopt;
  Wallet w;
  w.keys.scan_private = *scan;
  w.keys.spend_private = *spend;
  w.keys.scan_public = crypto::Point::base_mul(*scan);
  w.keys.spend_public = crypto::Point::base_mul(*spend);
  // The stored prefix picks the network; the address is then encoded again from the spend key and
  // must equal the stored text in full.
  bool testnet = address.size() >= 4 && address.starts_with("CVT-");
  if (address_encode(w.keys.spend_public, testnet) != address) return std::nullopt;
  w.address = address;
  w.network = testnet ? "Testnet" : "Mainnet";
  w.seed_phrase = seed_phrase;
  w.balance = balance;
  return w;
}

std::optional<Wallet> wallet_from_keys(const WalletFile& file) {
  return wallet_from_key_texts(file.address, file.scan_private, file.spend_private, file.balance, file.seed_phrase);
}

Wallet::~Wallet() {
  // Wiping the capacity, not just the length, also covers bytes left behind by a longer earlier
  // value. sodium_memzero is used because a plain memset before a release may be optimized away.
  if (seed_phrase) sodium_memzero(seed_phrase->data(), seed_phrase->capacity());
  sodium_memzero(keys.scan_private.raw(), sizeof(decaf_255_scalar_t));
  sodium_memzero(keys.spend_private.raw(), sizeof(decaf_255_scalar_t));
}

std::optional<FaucetKeys> faucet_keys_from_seed(std::optional<std::string_view> seed) {
  if (!seed || !valid_utf8(*seed)) return std::nullopt;
  // White space around the seed, such as a trailing line break, doesn't change the keys.
  std::string_view trimmed = trim_white_space(*seed);
  if (trimmed.empty()) return std::nullopt;
  FaucetKeys f;
  f.keys = keys_from_secret_text(trimmed);
  f.address = address_encode(f.keys.spend_public, false);
  return f;
}

// The first call fixes the answer, including an absent one, so a seed set later isn't picked up by
// the running process.
const std::optional<FaucetKeys>& faucet_keys() {
  static const std::optional<FaucetKeys> keys = [] {
    const auto& seed = node_settings()->faucet_seed;
    return faucet_keys_from_seed(seed ? std::optional<std::string_view>(*seed) : std::nullopt);
  }();
  return keys;
}

}  // namespace corvane
