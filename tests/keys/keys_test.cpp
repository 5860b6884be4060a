/*
 * Follows a wallet from entropy to words, from words to private keys, and on to public keys and
 * address, then back in through a typed phrase, stored key texts or a faucet seed. Most tests
 * compare against abandon_wallet, which is derived once and shared. mnemonic_restore reports its
 * reason on standard output and returns a general error, so the phrase tests capture the output
 * around each call.
 */
#include "node/keys/keys.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <set>
#include <sstream>

#include "node/keys/address.hpp"
#include "node/keys/bip39_words.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/records/wallet.hpp"

namespace corvane {
namespace {

using crypto::Scalar;

// The phrase for sixteen zero bytes. Twelve words of 11 bits hold 128 entropy bits and a 4-bit
// checksum; the checksum here is 3, so the last word is number 3 of the list, counted from zero.
const char kAbandon[] = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Derivation hashes over 100,000 times for each of two keys, so the result is built on the first
// call and reused. The reference stays valid for the rest of the run, and callers must copy before
// changing anything.
const Wallet& abandon_wallet() {
  static const Wallet w = [] {
    std::istringstream in(kAbandon);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return derive_keypair_from_phrase(words);
  }();
  return w;
}

std::array<std::uint8_t, 16> filled(std::uint8_t b) {
  std::array<std::uint8_t, 16> e{};
  e.fill(b);
  return e;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  // The blank goes in front of each word but the first, so the result has none at its end.
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

TEST(WordList, IsTheStandardListCompiledIn) {
  // Binary mode keeps line endings as stored, which both the hash and the byte comparison depend
  // on.
  std::ifstream f(ZPHR_DATA_DIR "/bip39-english.txt", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(crypto::to_hex(crypto::sha256(crypto::as_bytes(file))),
            "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
  // With the file pinned by its hash above, equality here carries that guarantee over to the list
  // built into the program.
  EXPECT_EQ(bip39_list_bytes(), file);
  auto words = bip39_words();
  ASSERT_EQ(words.size(), 2048u);
  EXPECT_EQ(words.front(), "abandon");
  EXPECT_EQ(words.back(), "zoo");
  std::set<std::string_view> prefixes;
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_GE(words[i].size(), 3u);
    EXPECT_LE(words[i].size(), 8u);
    // Collects the first four letters, or the whole of a three-letter word. The set must end with
    // 2048 entries, meaning four letters are enough to identify a word.
    prefixes.insert(words[i].substr(0, 4));
    if (i) {
      // Strictly rising neighbours show that the list is sorted and also has no duplicates.
      EXPECT_LT(words[i - 1], words[i]);
    }
    EXPECT_EQ(bip39_index(words[i]), static_cast<int>(i));
  }
  EXPECT_EQ(prefixes.size(), 2048u);
  // Lookup is case-sensitive; lower-casing is left to the caller, as mnemonic_restore does.
  EXPECT_FALSE(bip39_index("Abandon"));
}

TEST(Phrase, EntropyGivesTheStandardWords) {
  // For 0xff the first eleven words are number 2047, zoo. The last takes the remaining seven one
  // bits and the checksum 5: 127 * 16 + 5 = 2037, wrong.
  struct Case {
    std::uint8_t fill;
    const char* phrase;
  } cases[] = {
      {0x00, kAbandon},
      {0xff, "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
      {0x7f, "legal winner thank year wave sausage worth useful legal winner thank yellow"},
      {0x80, "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"},
  };
  for (const Case& c : cases) EXPECT_EQ(joined(entropy_to_words(filled(c.fill))), c.phrase);
}

TEST(Phrase, KeysComeFromTheIteratedHashOfThePhrase) {
  // Independent chain: SHA-256(phrase || label), then 100,000 more rounds.
  auto chain = [](const std::string& text) {
    // Uses the OpenSSL call directly, so the expected value does not lean on the project's own
    // hash wrapper.
    unsigned char d[32];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    // Each round overwrites its own input; with the first hash above, that is 100,001 in total.
    for (int i = 0; i < 100000; ++i) SHA256(d, 32, d);
    crypto::Bytes32 b;
    std::copy(d, d + 32, b.begin());
    // The 32 bytes may exceed the group order and are reduced, as a scalar must lie below it.
    return Scalar::from_bytes_mod_order(b);
  };
  const Wallet& w = abandon_wallet();
  // The label after the phrase is what separates the two keys; both start from the same words.
  EXPECT_EQ(w.keys.scan_private, chain(std::string(kAbandon) + "zephyrium-scan"));
  EXPECT_EQ(w.keys.spend_private, chain(std::string(kAbandon) + "zephyrium-spend"));
  EXPECT_EQ(w.keys.spend_public, crypto::Point::base_mul(w.keys.spend_private));
  EXPECT_EQ(w.keys.scan_public, crypto::Point::base_mul(w.keys.scan_private));
  EXPECT_EQ(w.address, address_encode(w.keys.spend_public, false));
  EXPECT_EQ(w.network, "Mainnet");
  EXPECT_EQ(w.seed_phrase, kAbandon);
  EXPECT_EQ(w.balance, 0u);
}

TEST(Phrase, CreatedWalletRestoresToTheSameKeys) {
  Wallet created = mnemonic_create();
  // Stops the test before the phrase is dereferenced below.
  ASSERT_TRUE(created.seed_phrase);
  testing::internal::CaptureStdout();
  auto restored = mnemonic_restore(*created.seed_phrase);
  // Success prints nothing; output is kept for refusals.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->keys.spend_private, created.keys.spend_private);
  EXPECT_EQ(restored->keys.scan_private, created.keys.scan_private);
  EXPECT_EQ(restored->address, created.address);
}

TEST(Phrase, TypedInCapitalsWithTabsAndBlanksRestoresTheSameWallet) {
  const std::string typed =
      "  \tABANDON Abandon\t\tabandon abandon\u00a0abandon abandon\u3000abandon abandon   abandon abandon "
      "abandon ABOUT \n";
  testing::internal::CaptureStdout();
  auto w = mnemonic_restore(typed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(w) << w.error();
  // The wallet keeps the cleaned-up phrase, lower-case with single blanks, not the text as typed.
  EXPECT_EQ(w->seed_phrase, kAbandon);
  EXPECT_EQ(w->keys.spend_private, abandon_wallet().keys.spend_private);
  EXPECT_EQ(w->keys.scan_private, abandon_wallet().keys.scan_private);
  EXPECT_EQ(w->address, abandon_wallet().address);
}

TEST(Phrase, RefusalsPrintTheirReason) {
  const std::string eleven = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  // The cases also fix the order of the checks: word count, then list membership, then checksum.
  // With two unknown words the first is named, and it is printed in its lower-cased form. Twelve
  // times abandon fails because its checksum bits are 0 where zero entropy needs 3.
  struct Case {
    std::string text;
    std::string printed;
  } cases[] = {
      // The count asked for, whatever was typed.
      {"", "❌ Il faut exactement 12 mots\n"},
      {" \t\n ", "❌ Il faut exactement 12 mots\n"},
      {"abandon about", "❌ Il faut exactement 12 mots\n"},
      {eleven, "❌ Il faut exactement 12 mots\n"},
      {eleven + " abandon about", "❌ Il faut exactement 12 mots\n"},
      {"abandon abandon abandon notaword abandon abandon abandon abandon abandon bogus abandon about",
       "❌ Mot invalide : notaword\n"},
      {"abandon abandon abandon \u00c4BANDON abandon abandon abandon abandon abandon abandon abandon about",
       "❌ Mot invalide : \u00e4bandon\n"},
      {"abandon abandon abandon \u0130 abandon abandon abandon abandon abandon abandon abandon about",
       "❌ Mot invalide : i\u0307\n"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
       "❌ Checksum invalide — seed phrase corrompue\n"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about abandon",
       "❌ Checksum invalide — seed phrase corrompue\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    auto w = mnemonic_restore(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.text;
    ASSERT_FALSE(w) << c.text;
    // The caller gets the same error for every refusal; the exact reason is in the printed line.
    EXPECT_EQ(w.error(), kRestoreError);
  }
}

TEST(Phrase, LowerCasingIsFullUnicode) {
  // The Kelvin sign lower-cases to an ASCII k, so the word is a list word.
  testing::internal::CaptureStdout();
  // The complaint names x, the eleventh word, which shows that the first word was accepted as key.
  // The phrase has twelve words, so the count check is already behind it.
  auto w = mnemonic_restore("\u212Aey abandon abandon abandon abandon abandon abandon abandon abandon abandon x y");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "❌ Mot invalide : x\n");
  EXPECT_FALSE(w);
}

TEST(Keys, PrivateKeyText) {
  // The group order in little-endian hex. It reduces to zero, so a text of the right length is not
  // refused for its size.
  const std::string l = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  std::string five = crypto::scalar_text(Scalar::from_u64(5));
  // The lowest byte comes first, so 0A followed by 62 zeros is 10; upper-case digits are read as
  // well.
  std::string upper = "0A" + std::string(62, '0');
  struct Case {
    std::string text;
    std::optional<Scalar> want;
  } cases[] = {
      {five, Scalar::from_u64(5)},
      {upper, Scalar::from_u64(10)},
      {l, Scalar::zero()},  // above or at l: accepted and reduced
      {five.substr(1), std::nullopt},
      {five + "0", std::nullopt},
      {five + "00", std::nullopt},
      {"g" + five.substr(1), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = private_key_from_hex(c.text);
    // Presence is compared first, so the values are dereferenced only when both exist.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
}

TEST(Keys, WalletFromStoredKeys) {
  const Wallet& w = abandon_wallet();
  std::string scan = crypto::scalar_text(w.keys.scan_private);
  std::string spend = crypto::scalar_text(w.keys.spend_private);
  auto upper = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  // Key texts in upper case open the same wallet. The network isn't passed in: it follows from the
  // address prefix, as the CVT address below shows.
  auto opened = wallet_from_key_texts(w.address, upper(scan), upper(spend), 42, std::nullopt);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->network, "Mainnet");
  EXPECT_EQ(opened->balance, 42u);
  EXPECT_FALSE(opened->seed_phrase);
  EXPECT_EQ(opened->keys.spend_public, w.keys.spend_public);

  std::string test_address = address_encode(w.keys.spend_public, true);
  auto test = wallet_from_key_texts(test_address, scan, spend, 0, std::string("p"));
  ASSERT_TRUE(test);
  EXPECT_EQ(test->network, "Testnet");
  // The phrase is stored as given and not checked against the keys; "p" is no valid phrase.
  EXPECT_EQ(test->seed_phrase, "p");

  WalletFile file;
  file.address = w.address;
  file.scan_private = scan;
  file.spend_private = spend;
  file.balance = 9;
  file.version = "4.0.0";
  file.seed_phrase = kAbandon;
  auto from_file = wallet_from_keys(file);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->seed_phrase, kAbandon);
  EXPECT_EQ(from_file->balance, 9u);
  // A valid key, but its public point doesn't give this address, so the wallet must not open.
  file.spend_private = scan;
  EXPECT_FALSE(wallet_from_keys(file));

  // Keys of another account under this address, and a bad key text.
  EXPECT_FALSE(wallet_from_key_texts(w.address, scan, scan, 0, std::nullopt));
  // One digit short, 63 instead of 64, so the text fails before any comparison with the address.
  EXPECT_FALSE(wallet_from_key_texts(w.address, scan.substr(1), spend, 0, std::nullopt));
}

TEST(Keys, FaucetSeed) {
  // A phrase used as a seed gives the same keys as the word path, since both hash the same text
  // with single blanks.
  auto phrase = faucet_keys_from_seed(std::string_view(kAbandon));
  ASSERT_TRUE(phrase);
  EXPECT_EQ(phrase->keys.spend_private, abandon_wallet().keys.spend_private);
  EXPECT_EQ(phrase->keys.scan_private, abandon_wallet().keys.scan_private);
  EXPECT_EQ(phrase->address, abandon_wallet().address);
  // White space at the ends is trimmed before hashing. The view refers to a temporary string,
  // which lives until the whole call has finished.
  auto padded = faucet_keys_from_seed(std::string_view(" \t" + std::string(kAbandon) + "\n"));
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->address, phrase->address);
  // Not lower-cased nor split: a different seed.
  auto upper = faucet_keys_from_seed(std::string_view("ABANDON"));
  ASSERT_TRUE(upper);
  EXPECT_NE(upper->address, faucet_keys_from_seed(std::string_view("abandon"))->address);

  // A missing seed, an empty one and one of nothing but white space, including the ideographic
  // space, all give no wallet.
  EXPECT_FALSE(faucet_keys_from_seed(std::nullopt));
  EXPECT_FALSE(faucet_keys_from_seed(std::string_view("")));
  EXPECT_FALSE(faucet_keys_from_seed(std::string_view(" \t\n\u3000")));
  // The byte 0xff can't occur in UTF-8, so the seed is refused as text rather than hashed as
  // bytes.
  EXPECT_FALSE(faucet_keys_from_seed(std::string_view("seed\xff")));
}

}  // namespace
}  // namespace corvane
