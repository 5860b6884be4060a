/*
 * Exercises the engine's wallet-file functions on real files: listing and classifying them,
 * checking passwords and phrases, then restoring, opening, creating and exporting wallets. The
 * WalletFiles tests work in dir_, which comes from DataDirTest and is also where restored wallets
 * land; the WalletRules tests touch no file. Several tests first restore kPhrase under kPassword,
 * then compare the returned OpenWallet with what is on disk. Many error texts are compared word
 * for word, so rewording a message means changing it here too.
 */
#include "engine/wallet_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "node/common/unicode_text.hpp"
#include "node/records/wallet.hpp"
#include "node/wallet/wallet_file.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/wallet_fixtures.hpp"

namespace nimbo {
namespace {

namespace fs = std::filesystem;
using corvane::testing::wallet_fixture;

// Twelve words whose checksum holds; with "abandon" in place of the final "about" it no longer
// does. This is also the normalised form, lower case with single spaces, that parsing must
// produce.
constexpr std::string_view kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// The address kPhrase leads to, so a restore can be checked against a fixed result.
constexpr std::string_view kAddress = "CV1-6ac5561f47f2649f0af65e0f5b24d48f6ad0c5601c82211303e5b2ac3e2a578f-A56E";
// The "û" takes two bytes in UTF-8, so file tests also carry a non-ASCII password through saving
// and opening.
constexpr std::string_view kPassword = "mot de passe sûr";

// Adds a way to plant files with chosen bytes, for older formats and broken headers that a restore
// would not write.
class WalletFiles : public corvane::testing::DataDirTest {
 protected:
  // Parent folders are created first because an ofstream does not create them. Binary mode keeps
  // the bytes exact, and an existing file is replaced.
  void put(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

// Folders keep the order of the argument, and the files of each are sorted by path: v2 precedes v3
// although it is written later. The missing folder and the second mention of extra add nothing.
// c.ZPHR is left out, so listing matches the extension by exact case, while opening does not.
TEST_F(WalletFiles, ListingKeepsFolderThenPathOrderWithFormatWords) {
  put(dir_ / "b.zphr", wallet_fixture("v4_cheap").file);
  put(dir_ / "a.zphr", {'Z', 'P', 'H'});
  put(dir_ / "c.ZPHR", wallet_fixture("v4_cheap").file);
  put(dir_ / "notes.txt", {'x'});
  const fs::path extra = dir_ / "extra";
  put(extra / "v3.zphr", wallet_fixture("v3").file);
  put(extra / "v2.zphr", wallet_fixture("v2").file);
  // Starts with ZPHR but is still given "faible", the same word as the three-byte a.zphr and the
  // v2 file.
  put(extra / "odd.zphr", {'Z', 'P', 'H', 'R', 'W', '9', 0});
  // A folder bearing the wallet extension is listed as "illisible" rather than skipped.
  fs::create_directories(extra / "folder.zphr");

  auto entries = list_wallet_files({dir_, extra, dir_ / "missing", extra});
  const std::string d = dir_.string(), e = extra.string();
  const std::vector<WalletEntry> expected = {
      {d + "/a.zphr", "a.zphr", d, "faible"},
      {d + "/b.zphr", "b.zphr", d, "fort"},
      {e + "/folder.zphr", "folder.zphr", e, "illisible"},
      {e + "/odd.zphr", "odd.zphr", e, "faible"},
      {e + "/v2.zphr", "v2.zphr", e, "faible"},
      {e + "/v3.zphr", "v3.zphr", e, "ancien (v3, sera re-chiffre en v4)"},
  };
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(probe_wallet_file(dir_ / "missing.zphr"), WalletFileClass::unreadable);
  EXPECT_EQ(probe_wallet_file(extra / "v2.zphr"), WalletFileClass::v2);
  // The literal is split after \xff because the hex escape would otherwise take in the "b". The
  // invalid byte becomes U+FFFD (EF BF BD), while the valid pair C3 A9 stays "é".
  EXPECT_EQ(path_text_lossy(fs::path("a\xff" "b/\xc3\xa9")), "a\xEF\xBF\xBD" "b/é");
}

// The comparison comes before the length: "court" and "autre" are both too short, yet the mismatch
// is what gets reported. Length is counted in characters, not bytes.
TEST(WalletRules, PasswordPairsAndRetryDelays) {
  EXPECT_TRUE(check_password_pair("éééééééé", "éééééééé"));  // 8 letters, 16 bytes
  EXPECT_EQ(check_password_pair("court", "autre").error(), "Les deux mots de passe ne correspondent pas.");
  EXPECT_EQ(check_password_pair("", "").error(), "Mot de passe trop court : 8 caractères minimum.");
  EXPECT_EQ(check_password_pair("😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀").error(),
            "Mot de passe trop court : 8 caractères minimum.");  // 28 bytes, 7 characters
  // No delay up to 2, then 2^(n-2) seconds: 3 gives 2 and 6 gives 16. For 7 the formula gives 32,
  // which is capped at 30. The last rows check that huge counts stay at the cap instead of
  // overflowing.
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> delays = {
      {0, 0}, {1, 0}, {2, 0}, {3, 2}, {4, 4}, {5, 8}, {6, 16}, {7, 30}, {8, 30}, {1000, 30}, {UINT32_MAX, 30}};
  for (auto [n, s] : delays) EXPECT_EQ(retry_delay(n), s) << n;
}

// Case, tabs, line breaks and outer spaces are evened out first; then the words are counted, and
// only twelve words go on to the word and checksum check.
TEST(WalletRules, RecoveryPhrasesAreNormalisedAndChecked) {
  auto ok = parse_recovery_phrase("  ABANDON abandon\tabandon\nabandon  abandon abandon abandon Abandon abandon "
                                  "abandon abandon ABOUT \n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, kPhrase);
  EXPECT_EQ(parse_recovery_phrase("").error(), "Il faut exactement 12 mots (0 saisis).");
  EXPECT_EQ(parse_recovery_phrase("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                  "about")
                .error(),
            "Il faut exactement 12 mots (11 saisis).");
  // One message covers both failures below, so the caller cannot tell an unknown word from a bad
  // checksum.
  const std::string bad = "Phrase invalide : mot inconnu ou somme de contrôle incorrecte.";
  EXPECT_EQ(parse_recovery_phrase("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                  "abandon abandon")
                .error(),
            bad);  // checksum
  EXPECT_EQ(parse_recovery_phrase("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                  "abandon zzz")
                .error(),
            bad);
}

TEST_F(WalletFiles, RestoreNeverOverwritesAndOpensTheNewFile) {
  // The phrase is checked before the passwords.
  EXPECT_EQ(restore_wallet_file("un deux", "a", "b").error(), "Il faut exactement 12 mots (2 saisis).");
  // Both passwords have 8 characters and differ only in the last, so length cannot be the cause.
  EXPECT_EQ(restore_wallet_file(kPhrase, "abcdefgh", "abcdefgx").error(), "Les deux mots de passe ne correspondent pas.");

  auto first = restore_wallet_file(kPhrase, kPassword, kPassword);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path, wallet_file_path(kAddress));
  // Only the first 20 characters of the address enter the name, here
  // wallet_CV1-6ac5561f47f2649f.zphr.
  EXPECT_EQ(first->path, dir_ / ("wallet_" + std::string(kAddress.substr(0, 20)) + ".zphr"));
  EXPECT_EQ(first->keys.address, kAddress);
  EXPECT_EQ(first->keys.network, "Mainnet");
  EXPECT_FALSE(first->weak_format);
  const std::string before = read(first->path.filename());

  // The trailing space is normalised away, so this is the same wallet and its usual name is
  // already taken.
  auto second = restore_wallet_file(std::string(kPhrase) + " ", kPassword, kPassword);
  ASSERT_TRUE(second) << second.error();
  const std::string name = second->path.filename().string();
  EXPECT_EQ(second->path.parent_path(), dir_);
  EXPECT_TRUE(name.starts_with("wallet_" + std::string(kAddress.substr(0, 20)) + "_restaure_")) << name;
  // The time in the name varies, so only the length is compared: 7 + 20 + 10 + 15 + 5 = 57
  // characters. A numbered follower would be longer.
  EXPECT_EQ(name.size(), std::string("wallet_12345678901234567890_restaure_20260314_091502.zphr").size());
  EXPECT_TRUE(name.ends_with(".zphr"));
  EXPECT_EQ(read(first->path.filename()), before);
  auto reopened = open_wallet_file(second->path.string(), kPassword);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(reopened->keys.address, kAddress);
  EXPECT_EQ(reopened->keys.seed_phrase, std::string(kPhrase));
}

// Restores at once, and within one second, each get a file of their own that their own password
// opens: none replaced another.
TEST_F(WalletFiles, RestoresAtOnceNeverShareAFile) {
  constexpr int kRestores = 6;
  // Sized before the threads start, so each writes its own element without a lock. The "not run"
  // error makes an unfilled slot fail the check below.
  std::vector<Result<OpenWallet>> results(kRestores, platform::fail(std::string("not run")));
  std::vector<std::thread> threads;
  for (int k = 0; k < kRestores; ++k)
    threads.emplace_back([&, k] {
      // A different password per thread: opening a file with password k proves that restore k
      // wrote it.
      const std::string pw = "mot de passe " + std::to_string(k);
      results[k] = restore_wallet_file(kPhrase, pw, pw);
    });
  for (auto& t : threads) t.join();
  std::set<fs::path> paths;
  for (int k = 0; k < kRestores; ++k) {
    ASSERT_TRUE(results[k]) << results[k].error();
    // The set merges equal paths, so its size reaches kRestores only if no two results share a
    // file.
    paths.insert(results[k]->path);
    EXPECT_TRUE(open_wallet_file(results[k]->path.string(), "mot de passe " + std::to_string(k))) << results[k]->path;
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kRestores));
  // The file names are the address's own, then "_restaure_<time>" and its numbered followers.
  std::size_t files = 0;
  // Counts what is on disk, since the returned paths alone would not reveal an extra wallet file
  // left behind.
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().extension() == ".zphr") ++files;
  EXPECT_EQ(files, static_cast<std::size_t>(kRestores));
}

// The order is extension, then existence, then password, then whether the keys match the address.
// Each case passes the earlier checks and fails at the next.
TEST_F(WalletFiles, OpenChecksRunInOrder) {
  auto w = restore_wallet_file(kPhrase, kPassword, kPassword);
  ASSERT_TRUE(w);
  // No such .bak file exists, yet the extension error is returned, so the extension is checked
  // before the disk.
  EXPECT_EQ(open_wallet_file(w->path.string() + ".bak", kPassword).error(), "Seuls les fichiers .zphr peuvent être ouverts.");
  EXPECT_EQ(open_wallet_file((dir_ / "sans_extension").string(), kPassword).error(),
            "Seuls les fichiers .zphr peuvent être ouverts.");
  EXPECT_EQ(open_wallet_file((dir_ / "absent.zphr").string(), kPassword).error(), "Fichier wallet introuvable.");
  // A folder with the right extension counts as not found, like an absent file.
  fs::create_directories(dir_ / "dossier.zphr");
  EXPECT_EQ(open_wallet_file((dir_ / "dossier.zphr").string(), kPassword).error(), "Fichier wallet introuvable.");
  EXPECT_EQ(open_wallet_file(w->path.string(), "mauvais mot de passe").error(), "Mot de passe incorrect ou fichier illisible.");

  // The extension check ignores ASCII case.
  fs::copy_file(w->path, dir_ / "Copie.ZpHr");
  auto mixed = open_wallet_file((dir_ / "Copie.ZpHr").string(), kPassword);
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ(mixed->path, dir_ / "Copie.ZpHr");

  // A record whose keys do not give its address.
  corvane::WalletFile lying;
  // Saved under kPassword, so decryption succeeds and only the comparison of keys and address can
  // fail.
  lying.address = "CV1-" + std::string(64, '0') + "-0000";
  lying.scan_private = std::string(64, '1');
  lying.spend_private = std::string(64, '2');
  lying.version = "4.0.0";
  ASSERT_TRUE(corvane::save_wallet_file(dir_ / "faux.zphr", lying, kPassword));
  EXPECT_EQ(open_wallet_file((dir_ / "faux.zphr").string(), kPassword).error(),
            "Wallet corrompu : clés incohérentes avec l'adresse.");
}

// weak_format describes the file as it was when opened. The first open reports the v2 file as weak
// although it has been rewritten as v4 by then; the second open finds v4 and reports false.
TEST_F(WalletFiles, WeakFormatIsTheFileAsFound) {
  const auto& v2 = wallet_fixture("v2");
  put(dir_ / "ancien.zphr", v2.file);
  ::testing::internal::CaptureStderr();
  auto w = open_wallet_file((dir_ / "ancien.zphr").string(), v2.password);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE(w->weak_format);
  EXPECT_TRUE(wallet_summary(*w).weak_format);
  EXPECT_EQ(probe_wallet_file(dir_ / "ancien.zphr"), WalletFileClass::v4);  // rewritten by the storage
  auto again = open_wallet_file((dir_ / "ancien.zphr").string(), v2.password);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->weak_format);
}

TEST_F(WalletFiles, TerminalWalletFilesAndEngineFilesAreOneFormat) {
  // What the terminal wallet's login writes opens in the engine...
  auto restored = corvane::mnemonic_restore(kPhrase);
  ASSERT_TRUE(restored);
  const fs::path terminal = dir_ / corvane::wallet_file_name(restored->address);
  ASSERT_TRUE(corvane::write_new_wallet_file(*restored, 25, kPassword, terminal));
  auto opened = open_wallet_file(terminal.string(), kPassword);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->keys.address, kAddress);
  EXPECT_EQ(opened->keys.seed_phrase, std::string(kPhrase));

  // ...and what the engine creates opens through the terminal wallet's path.
  auto created = create_new_wallet(kPassword, kPassword);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->words.size(), 12u);
  EXPECT_EQ(created->info.path, created->wallet.path.string());
  EXPECT_EQ(created->wallet.path, wallet_file_path(created->wallet.keys.address));
  // Reads the engine's file through the corvane functions, then derives the keys again from the
  // record to compare addresses.
  auto file = corvane::migrate_wallet_file(created->wallet.path, kPassword);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->balance, 0u);
  EXPECT_EQ(file->version, "4.0.0");
  auto keys = corvane::wallet_from_keys(*file);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->address, created->wallet.keys.address);
  std::string joined;
  // The separator is empty for the first word only, which gives the single-spaced form stored in
  // the file.
  for (const auto& word : created->words) joined += (joined.empty() ? "" : " ") + word;
  EXPECT_EQ(file->seed_phrase, joined);
  EXPECT_EQ(corvane::mnemonic_restore(joined)->address, created->wallet.keys.address);
  EXPECT_EQ(created->info.stealth_address.substr(0, 4), "ZS1-");
  EXPECT_TRUE(created->info.has_seed);
}

// Exports decrypt the file again instead of relying on the keys already in memory, so they fail
// once the file is gone or holds another wallet.
TEST_F(WalletFiles, ExportsCheckThePasswordAgainstTheFile) {
  auto w = restore_wallet_file(kPhrase, kPassword, kPassword);
  ASSERT_TRUE(w);
  EXPECT_EQ(export_seed_phrase(*w, "autre mot de passe").error(), "Mot de passe incorrect.");
  auto words = export_seed_phrase(*w, kPassword);
  ASSERT_TRUE(words);
  EXPECT_EQ(words->size(), 12u);
  EXPECT_EQ(words->back(), "about");
  auto vk = export_view_key(*w, kPassword);
  ASSERT_TRUE(vk);
  // Parsing the exported text back shows what it carries: the public spend key, the private scan
  // key and the network.
  auto parsed = corvane::parse_view_secret(*vk);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(vk->starts_with("ZVK1"));
  EXPECT_EQ(parsed->spend_public, w->keys.keys.spend_public);
  EXPECT_EQ(parsed->scan_private, w->keys.keys.scan_private);
  EXPECT_FALSE(parsed->testnet);

  // A wallet without phrase, and a file that now holds another wallet.
  OpenWallet bare;
  // The path still leads to a file that has a phrase; the error comes from the missing phrase in
  // the OpenWallet itself.
  bare.keys = w->keys;
  bare.keys.seed_phrase.reset();
  bare.path = w->path;
  EXPECT_EQ(export_seed_phrase(bare, kPassword).error(), "Ce wallet a été créé sans phrase de récupération.");
  auto other = corvane::mnemonic_create();
  // No file is ever replaced: the name must be free first.
  EXPECT_EQ(store_wallet_file(other, kPassword, w->path).error(), "Un fichier wallet existe déjà pour cette adresse.");
  fs::remove(w->path);
  // Same path and same password but another wallet: decryption alone would succeed, so the refusal
  // must come from comparing the content with w.
  ASSERT_TRUE(store_wallet_file(other, kPassword, w->path));
  EXPECT_FALSE(decrypt_wallet_file(*w, kPassword));
  fs::remove(w->path);
  EXPECT_EQ(export_seed_phrase(*w, kPassword).error(), "Mot de passe incorrect.");
  EXPECT_EQ(export_view_key(*w, kPassword).error(), "Mot de passe incorrect.");
}

// The name is compared without regard to case but otherwise in full: "testnet " with a trailing
// space and the shorter "test" do not count as testnet.
TEST(WalletRules, NetworkFollowsTheNetworkName) {
  OpenWallet w;
  w.keys = corvane::mnemonic_create();
  for (const char* name : {"testnet", "TestNet", "TESTNET"}) {
    w.keys.network = name;
    EXPECT_TRUE(is_testnet(w)) << name;
    EXPECT_TRUE(network_params(w).testnet);
    EXPECT_EQ(wallet_summary(w).stealth_address.substr(0, 4), "ZST-");
  }
  for (const char* name : {"Mainnet", "testnet ", "test"}) {
    w.keys.network = name;
    EXPECT_FALSE(is_testnet(w)) << name;
  }
}

}  // namespace
}  // namespace nimbo
