/*
 * Exercises wallet files end to end: key derivation, format choice, decryption of stored fixtures
 * in the formats v1 to v4, and the saving and migration of files on disk. The tests without a
 * directory work on bytes in memory, while the WalletDir tests write real files and then inspect
 * their bytes, permission bits, neighbours and stderr lines. One fixed phrase with its address and
 * two private keys runs through both kinds, so a record from a fixture, a migrated file or a fresh
 * save can be compared with the same expected values. Sealing tests pin exact bytes, which makes a
 * change of layout or JSON order show up here.
 */
#include "node/wallet/wallet_file.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/common/store_file.hpp"
#include "node/crypto/hex.hpp"
#include "node/keys/keys.hpp"
#include "node/records/wallet.hpp"
#include "tests/support/wallet_fixtures.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The address and the two private keys below belong to this phrase, and the good fixtures hold the
// same values. Changing one of them alone breaks the comparisons across the whole file.
constexpr std::string_view kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr std::string_view kAddress = "CV1-6ac5561f47f2649f0af65e0f5b24d48f6ad0c5601c82211303e5b2ac3e2a578f-A56E";
constexpr std::string_view kScan = "a40ad84a1f030fad2c103830d808e8ba11bc73aae0b4ff5cb8081a86d575b006";
constexpr std::string_view kSpend = "913a29c1c1e63efd6291b602317302e87f4cb4a0e35f5d9f92cb0919baaa770d";

using Fixture = corvane::testing::WalletFixture;
const Fixture& fixture(const std::string& name) { return corvane::testing::wallet_fixture(name); }

std::string hex(std::span<const std::uint8_t> b) { return crypto::to_hex(b); }

// Gives an empty vector when the file can't be opened, so a missing file and an empty one look
// alike here.
Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The failure
// value 0xFFFF lies outside the 0777 mask and can't be mistaken for real permissions.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 0777;
}

// Builds the record the fixtures are expected to hold. The default balance 1234 is the one stored
// in them; tests that write their own file pass another value, so a balance that leaked in from
// elsewhere would be noticed.
WalletFile phrase_record(std::string version, std::optional<std::string> phrase, std::uint64_t balance = 1234) {
  WalletFile w;
  w.address = kAddress;
  w.scan_private = kScan;
  w.spend_private = kSpend;
  w.balance = balance;
  w.version = std::move(version);
  w.seed_phrase = std::move(phrase);
  return w;
}

// Gives a test its own empty directory, so names() can prove that no temporary file or backup was
// left beside the wallet.
class WalletDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters inside the buffer it is given, so the template must be
    // a writable string, and dir_ is taken from it only after the call.
    std::string templ = (fs::temp_directory_path() / "zphr-wallet-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    // The owner's rights are put back first, because a directory without write permission would
    // keep its entries from being removed. Errors go to ec, so cleaning up does not throw.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  fs::path dir_;
};

// Runs `f` and gives what it printed on stderr.
template <class F>
std::string stderr_of(F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace

// With one lane both engines must give the same 32 bytes, since a wallet sealed through one has to
// open through the other. The passwords include an empty one and one with non-ASCII bytes, which
// shows that length and raw bytes are handed over alike.
TEST(WalletKdf, LibsodiumAndLibargon2GiveTheSameKeyForOneLane) {
  const std::array<std::uint8_t, 16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (Argon2Costs costs : {Argon2Costs{8192, 1, 1}, Argon2Costs{8192, 3, 1}, kWalletV3Costs}) {
    for (std::string_view password : {"", "mot de passe été", "x"}) {
      SecretKey a, b;
      ASSERT_TRUE(argon2id_derive(password, salt, costs, a, Argon2Engine::libsodium));
      ASSERT_TRUE(argon2id_derive(password, salt, costs, b, Argon2Engine::libargon2));
      EXPECT_EQ(hex(a.bytes()), hex(b.bytes())) << costs.memory_kib << "/" << costs.passes;
    }
  }
  // libsodium has no lanes parameter: it refuses rather than derive another key.
  SecretKey k;
  EXPECT_FALSE(argon2id_derive("pw", salt, {8192, 1, 4}, k, Argon2Engine::libsodium));
  EXPECT_EQ(hex(k.bytes()), std::string(64, '0'));
  // Without a named engine the same four-lane costs succeed, so the default choice must reach an
  // engine that supports lanes. Zero passes are refused even then, as Argon2 needs at least one.
  EXPECT_TRUE(argon2id_derive("pw", salt, {8192, 1, 4}, k));
  EXPECT_FALSE(argon2id_derive("pw", salt, {8192, 0, 1}, k));
}

// The choice looks at the leading bytes alone and does not promise that the file opens. v1 carries
// no magic, so it is the answer for whatever matches none of the three known ones: short input, an
// unknown digit or lower case.
TEST(WalletFormatChoice, MagicNamesTheFormatOnlyPastFiveBytes) {
  auto of = [](std::string_view s) {
    return wallet_file_format(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(of("ZPHRW4"), WalletFormat::v4);
  // 6 magic bytes and 55 others make 61. A v4 file needs 62 even with an empty plaintext: 18 of
  // magic and costs, 16 of salt, 12 of nonce and 16 of tag. The format is still v4, so the refusal
  // is left to decryption and the file does not fall back to v1.
  EXPECT_EQ(of(std::string("ZPHRW4") + std::string(55, 'x')), WalletFormat::v4);  // 61 bytes: v4, refused
  EXPECT_EQ(of("ZPHRW3 and more"), WalletFormat::v3);
  EXPECT_EQ(of("ZPHRW2 and more"), WalletFormat::v2);
  EXPECT_EQ(of("ZPHRW"), WalletFormat::v1);
  EXPECT_EQ(of(""), WalletFormat::v1);
  EXPECT_EQ(of("ZPHRW5 and more"), WalletFormat::v1);
  EXPECT_EQ(of("zphrw4 and more"), WalletFormat::v1);
  // The labels appear inside the migration messages that OlderFormatsMigrateWithTheirLines
  // compares in full, so their wording has to change in both places.
  EXPECT_EQ(wallet_format_label(WalletFormat::v3), "v3 (Argon2 par defaut)");
  EXPECT_EQ(wallet_format_label(WalletFormat::v2), "v2 (sans KDF lent)");
  EXPECT_EQ(wallet_format_label(WalletFormat::v1), "v1 (XOR, non securise)");
  // The numeric values run from the newest format to the oldest and are pinned here, so reordering
  // the enumerators fails this test.
  EXPECT_EQ(static_cast<int>(WalletFormat::v4), 0);
  EXPECT_EQ(static_cast<int>(WalletFormat::v1), 3);
}

// The accepted ranges are 8192 to 1048576 KiB of memory, 1 to 10 passes and 1 to 4 lanes. Each
// refused row breaks a single limit, so a failure points at the bound that moved. The 0xFFFFFFFF
// rows would catch a comparison made in a signed type or after an overflowing multiplication.
TEST(WalletFormatChoice, CostBoundsAreInclusive) {
  struct Case {
    Argon2Costs costs;
    bool accepted;
  };
  const Case cases[] = {
      {{8192, 1, 1}, true},         {{1048576, 10, 4}, true},     {{65536, 3, 1}, true},
      {{8191, 1, 1}, false},        {{1048577, 1, 1}, false},     {{8192, 0, 1}, false},
      {{8192, 11, 1}, false},       {{8192, 1, 0}, false},        {{8192, 1, 5}, false},
      {{0xFFFFFFFF, 1, 1}, false},  {{8192, 0xFFFFFFFF, 1}, false}, {{8192, 1, 0xFFFFFFFF}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wallet_costs_accepted(c.costs), c.accepted)
        << c.costs.memory_kib << "/" << c.costs.passes << "/" << c.costs.lanes;
}

TEST(WalletFixtures, EveryFormatOpensWithItsRecord) {
  // version is the text stored inside the record, separate from the format found by the magic. The
  // v1 and v2 fixtures hold no phrase, so their optional must stay empty.
  struct Case {
    const char* name;
    WalletFormat format;
    const char* version;
    bool has_phrase;
  };
  const Case cases[] = {
      {"v4_known", WalletFormat::v4, "4.0.0", true},  {"v4_lanes4", WalletFormat::v4, "4.0.0", true},
      {"v4_cheap", WalletFormat::v4, "4.0.0", true},  {"v3", WalletFormat::v3, "3.0.0", true},
      {"v2", WalletFormat::v2, "2.0.0", false},       {"v1", WalletFormat::v1, "1.0.0", false},
  };
  // The record is the wallet of the fixed phrase.
  const Wallet from_phrase = mnemonic_restore(kPhrase).value();
  ASSERT_EQ(from_phrase.address, kAddress);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture& f = fixture(c.name);
    // Decryption works on the bytes in memory and gives the record as it was stored, so an old
    // file still shows its old version string here. Rewriting as v4 belongs to
    // migrate_wallet_file.
    std::optional<DecryptedWallet> w = decrypt_legacy_wallet(f.file, f.password);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->format, c.format);
    EXPECT_EQ(w->file.address, kAddress);
    EXPECT_EQ(w->file.scan_private, kScan);
    EXPECT_EQ(w->file.spend_private, kSpend);
    EXPECT_EQ(w->file.balance, 1234u);
    EXPECT_EQ(w->file.version, c.version);
    EXPECT_EQ(w->file.seed_phrase.has_value(), c.has_phrase);
    if (c.has_phrase) {
      EXPECT_EQ(*w->file.seed_phrase, kPhrase);
    }
    // Rebuilds the key pairs from the stored private keys and compares the public spend key with
    // the one derived from the phrase. This ties the hex fields of the file to usable keys, which
    // comparing strings alone would not.
    std::optional<Wallet> keys = wallet_from_keys(w->file);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->keys.spend_public.to_bytes(), from_phrase.keys.spend_public.to_bytes());
  }
}

// Sealing is deterministic once password, salt, nonce and costs are fixed, so one byte comparison
// covers the JSON text, the key derivation, the header and the encryption together.
TEST(WalletFixtures, KnownAnswerIsResealedByteForByte) {
  const Fixture& f = fixture("v4_known");
  // The first 18 bytes are the six characters ZPHRW4 and three 32-bit little-endian costs: 00 00
  // 01 00 is 65536 KiB, followed by 3 passes and 1 lane.
  EXPECT_EQ(hex(std::span(f.file).first(18)), "5a5048525734" "00000100" "03000000" "01000000");
  std::array<std::uint8_t, 16> salt{};
  // The known file was sealed with salt bytes 00 to 0f and nonce bytes f0 to fb. Other values
  // would give a valid wallet that no longer matches the fixture.
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(i);
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 12; ++i) nonce[i] = static_cast<std::uint8_t>(0xF0 + i);
  auto sealed = seal_wallet_v4(phrase_record("4.0.0", std::string(kPhrase)), f.password, salt, nonce);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(hex(*sealed), hex(f.file));
  // Four lanes, a cheap file: the same holds with the costs it names (libargon2's path).
  const Fixture& lanes = fixture("v4_lanes4");
  std::array<std::uint8_t, 16> lanes_salt{};
  // The salt starts at byte 18, right after the costs, and the nonce at 18 + 16 = 34. Both are
  // copied from the fixture, as they must be repeated to get the same bytes.
  std::copy_n(lanes.file.begin() + 18, 16, lanes_salt.begin());
  std::array<std::uint8_t, 12> lanes_nonce{};
  std::copy_n(lanes.file.begin() + 34, 12, lanes_nonce.begin());
  // The costs are passed explicitly because the header stores them and the key depends on them;
  // the defaults would change both.
  auto resealed = seal_wallet_v4(phrase_record("4.0.0", std::string(kPhrase)), lanes.password, lanes_salt,
                                 lanes_nonce, {8192, 1, 4});
  ASSERT_TRUE(resealed.has_value());
  EXPECT_EQ(hex(*resealed), hex(lanes.file));
}

// The names cover a file that is too short, costs just outside the bounds, changed bytes, a wrong
// password, plaintext that is not a valid record, and v1 inputs of 0 to 5 bytes. Each must give an
// empty optional and not a partial record.
TEST(WalletFixtures, NegativeTableNeverOpens) {
  const char* names[] = {
      "bad_v4_61_bytes", "bad_v4_m8191", "bad_v4_m1048577", "bad_v4_t0", "bad_v4_t11", "bad_v4_p0", "bad_v4_p5",
      "bad_v4_flip_header", "bad_v4_flip_ciphertext", "bad_v4_flip_tag", "bad_v4_wrong_password", "bad_v2_flip",
      "bad_v4_not_utf8", "bad_v4_no_address", "bad_v1_0_bytes", "bad_v1_1_bytes", "bad_v1_2_bytes",
      "bad_v1_3_bytes", "bad_v1_4_bytes", "bad_v1_5_bytes",
  };
  for (const char* name : names) {
    const Fixture& f = fixture(name);
    EXPECT_FALSE(decrypt_legacy_wallet(f.file, f.password).has_value()) << name;
  }
  // Pins the sizes of two boundary fixtures. If the first grew to 62 bytes it would be refused for
  // another reason, and the length limit would no longer be tested.
  EXPECT_EQ(fixture("bad_v4_61_bytes").file.size(), 61u);
  EXPECT_EQ(fixture("bad_v1_0_bytes").file.size(), 0u);
}

TEST(WalletFixtures, AnyChangedByteRefusesTheFile) {
  // Every header byte of a v4 file, the magic included (it then reads as v1); the sealed part's
  // bytes are covered by the table above.
  const Fixture& v4 = fixture("v4_cheap");
  // The unchanged file has to open first; otherwise the refusals in the loop would prove nothing.
  ASSERT_TRUE(decrypt_legacy_wallet(v4.file, v4.password).has_value());
  for (std::size_t i = 0; i < kWalletV4HeaderSize; ++i) {
    Bytes b = v4.file;
    // Flipping the lowest bit turns the magic's 4 (0x34) into a 5 (0x35), which is read as v1. A
    // changed cost, salt or nonce byte may still look plausible, so it has to be caught by a
    // different key or by the tag, which also covers the header.
    b[i] ^= 0x01;
    EXPECT_FALSE(decrypt_legacy_wallet(b, v4.password).has_value()) << "v4 byte " << i;
  }
  // Every v2 byte after the magic fails the check value.
  const Fixture& v2 = fixture("v2");
  ASSERT_TRUE(decrypt_legacy_wallet(v2.file, v2.password).has_value());
  // Starts at 6 because a change in the magic would send the file to another format and skip the
  // v2 check. From there the loop passes through salt, check value and encrypted text.
  for (std::size_t i = 6; i < v2.file.size(); ++i) {
    Bytes b = v2.file;
    b[i] ^= 0x80;
    EXPECT_FALSE(decrypt_legacy_wallet(b, v2.password).has_value()) << "v2 byte " << i;
  }
  // The other fixtures also refuse a wrong password.
  for (const char* name : {"v4_lanes4", "v3", "v2", "v1"})
    EXPECT_FALSE(decrypt_legacy_wallet(fixture(name).file, "autre mot de passe").has_value()) << name;
}

// Follows one saved wallet through its temporary file, its final bytes and its reopening, then
// saves it again to compare the random parts.
TEST_F(WalletDir, SavedWalletReadsBackPrivateFromTheStart) {
  const fs::path path = dir_ / wallet_file_name(kAddress);
  EXPECT_EQ(path.filename().string(), "wallet_CV1-6ac5561f47f2649f.zphr");

  std::vector<unsigned> temp_modes;
  store_testing::Hooks hooks;
  // The hook runs when the store creates its temporary file, and the mode is read at that moment.
  // Looking at the finished file alone would miss a short time in which others could read it.
  hooks.on_temp_created = [&](const fs::path& temp) { temp_modes.push_back(mode_of(temp)); };
  store_testing::set_hooks(&hooks);
  // The result is kept and checked after the hooks are cleared. A failed ASSERT returns from the
  // test at once, which would leave the store holding a pointer to a local object.
  const bool saved = save_wallet_file(path, phrase_record("4.0.0", std::nullopt, 77), "secret-pw");
  store_testing::set_hooks(nullptr);
  ASSERT_TRUE(saved);
  // One entry means that one temporary file was created, already with mode 0600. The later name
  // check shows that it was moved into place and not left behind.
  EXPECT_EQ(temp_modes, std::vector<unsigned>{0600});
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names(), std::set<std::string>{path.filename().string()});

  const Bytes file = read_bytes(path);
  ASSERT_GE(file.size(), kWalletV4MinSize);
  EXPECT_EQ(hex(std::span(file).first(18)), "5a5048525734" "00000100" "03000000" "01000000");

  // The plaintext is the compact record, keys in order, an absent phrase as null.
  SecretKey key;
  // Derives the key again from the stored salt, bytes 18 to 33, so the file is opened here without
  // the wallet code's own decryption.
  ASSERT_TRUE(argon2id_derive("secret-pw", std::span(file).subspan<18, 16>(), kWalletWriteCosts, key));
  // 62 is the fixed part of the file: 46 bytes in front of the ciphertext and the 16-byte tag
  // behind it. What remains is the length of the JSON text.
  std::string plain(file.size() - 62, '\0');
  unsigned long long n = 0;
  // The first 46 bytes are passed as associated data, so magic, costs, salt and nonce are
  // authenticated though they stay readable. The nonce is read from byte 34 of that same range.
  ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &n, nullptr,
                                                      file.data() + 46, file.size() - 46, file.data(), 46,
                                                      file.data() + 34, key.data()),
            0);
  EXPECT_EQ(plain, std::string("{\"address\":\"") + std::string(kAddress) + "\",\"scan_private\":\"" +
                       std::string(kScan) + "\",\"spend_private\":\"" + std::string(kSpend) +
                       "\",\"balance\":77,\"version\":\"4.0.0\",\"seed_phrase\":null}");

  std::optional<WalletFile> back;
  // Opening a file that is already v4 prints nothing, which tells it apart from a migration.
  EXPECT_EQ(stderr_of([&] { back = migrate_wallet_file(path, "secret-pw"); }), "");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, phrase_record("4.0.0", std::nullopt, 77));
  EXPECT_FALSE(migrate_wallet_file(path, "secret-pW").has_value());

  // A second store of the same record takes a new salt and nonce.
  ASSERT_TRUE(save_wallet_file(path, phrase_record("4.0.0", std::nullopt, 77), "secret-pw"));
  const Bytes again = read_bytes(path);
  // The 28 bytes from offset 18 are the 16 of salt and the 12 of nonce. Repeating a nonce under
  // the same key would break the encryption's secrecy, so a second save must draw them again.
  EXPECT_NE(hex(std::span(again).subspan(18, 28)), hex(std::span(file).subspan(18, 28)));
}

// Covers both overloads of write_new_wallet_file: one takes a Wallet and stores its phrase, the
// other takes an address and raw keys.
TEST_F(WalletDir, NewWalletFileHoldsTheKeysOfTheWallet) {
  const Wallet wallet = mnemonic_restore(kPhrase).value();
  const fs::path path = dir_ / "new.zphr";
  ASSERT_TRUE(write_new_wallet_file(wallet, 0, "pâté de campagne", path));
  std::optional<WalletFile> back = migrate_wallet_file(path, "pâté de campagne");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, phrase_record("4.0.0", std::string(kPhrase), 0));
  // The password is its UTF-8 bytes as given: another normalisation of the same text does not open.
  EXPECT_FALSE(migrate_wallet_file(path, "pa\xCC\x82te\xCC\x81 de campagne").has_value());

  const auto scan = crypto::from_hex_lower(kScan).value();
  const auto spend = crypto::from_hex_lower(kSpend).value();
  // The path still holds the first wallet, so this call also shows that write_new_wallet_file
  // replaces an existing file, unlike create_wallet_file.
  ASSERT_TRUE(write_new_wallet_file(kAddress, std::span<const std::uint8_t, 32>(scan.data(), 32),
                                    std::span<const std::uint8_t, 32>(spend.data(), 32), 5, std::nullopt, "pw",
                                    path));
  back = migrate_wallet_file(path, "pw");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, phrase_record("4.0.0", std::nullopt, 5));
}

// Migration has three visible effects: a message on stderr, a rewritten private file, and a
// returned record that is still the old one. A second opening then has to be silent and give the
// same keys.
TEST_F(WalletDir, OlderFormatsMigrateWithTheirLines) {
  const std::string rewritten = "⚠️  Wallet au format ancien ";
  const std::string tail = " : re-chiffre en v4 (Argon2id 64 MiB, t=3).\n";
  // This second warning is expected for v2 and v1 but not for v3. Rewriting the file does nothing
  // for copies made earlier, hence the advice to move the funds.
  const std::string weak =
      "⚠️  L'ancien fichier etait faiblement chiffre : si une copie a pu circuler, ses cles sont a considerer "
      "comme compromises (creer un nouveau wallet et y transferer les fonds).\n";
  struct Case {
    const char* name;
    std::string lines;
    const char* old_version;
  };
  const Case cases[] = {
      {"v3", rewritten + "v3 (Argon2 par defaut)" + tail, "3.0.0"},
      {"v2", rewritten + "v2 (sans KDF lent)" + tail + weak, "2.0.0"},
      {"v1", rewritten + "v1 (XOR, non securise)" + tail + weak, "1.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture& f = fixture(c.name);
    const fs::path path = dir_ / (std::string("wallet_") + c.name + ".zphr");
    write_bytes(path, f.file);

    std::optional<WalletFile> opened;
    EXPECT_EQ(stderr_of([&] { opened = migrate_wallet_file(path, f.password); }), c.lines);
    ASSERT_TRUE(opened.has_value());
    // The first opening returns the record as read from the old file. The version becomes 4.0.0 in
    // the rewritten file, so it shows up only at the second opening.
    EXPECT_EQ(opened->version, c.old_version);
    // A single name proves that both the backup and the temporary file are gone after a successful
    // migration.
    EXPECT_EQ(names(), std::set<std::string>{path.filename().string()});
    EXPECT_EQ(mode_of(path), 0600u);
    const Bytes now = read_bytes(path);
    EXPECT_EQ(hex(std::span(now).first(18)), "5a5048525734" "00000100" "03000000" "01000000");

    std::optional<WalletFile> second;
    EXPECT_EQ(stderr_of([&] { second = migrate_wallet_file(path, f.password); }), "");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->version, "4.0.0");
    EXPECT_EQ(second->address, opened->address);
    EXPECT_EQ(second->scan_private, opened->scan_private);
    EXPECT_EQ(second->spend_private, opened->spend_private);
    EXPECT_EQ(second->balance, opened->balance);
    EXPECT_EQ(second->seed_phrase, opened->seed_phrase);
    // The file is removed so that the next case finds an empty directory; its check expects one
    // name.
    fs::remove(path);
  }
}

// A v2 file of a record: the SHA-256 check and key stream of that format.
Bytes seal_v2(const WalletFile& record, std::string_view password) {
  std::string text;
  write_wallet_file_json(record, text);
  Bytes salt(16);
  randombytes_buf(salt.data(), salt.size());
  // Hashes password, salt and the given tail in that order. The same function makes the key
  // stream, with a counter as tail, and the check value, with the encrypted body as tail.
  auto sha = [&](const Bytes& tail) {
    Bytes out(32);
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(password.data()), password.size());
    crypto_hash_sha256_update(&st, salt.data(), salt.size());
    crypto_hash_sha256_update(&st, tail.data(), tail.size());
    crypto_hash_sha256_final(&st, out.data());
    return out;
  };
  Bytes body(text.begin(), text.end());
  // Each 32-byte block is XORed with the hash of its index. A text of 100 bytes uses indexes 0 to
  // 3, and the last block changes just 4 bytes.
  for (std::size_t at = 0, index = 0; at < body.size(); at += 32, ++index) {
    Bytes counter(8);
    // The counter is 8 bytes, lowest first: index 1 is 01 followed by seven zeros, and index 256
    // is 00 01 followed by six zeros.
    for (int i = 0; i < 8; ++i) counter[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(index) >> (8 * i));
    const Bytes block = sha(counter);
    for (std::size_t i = 0; i < 32 && at + i < body.size(); ++i) body[at + i] ^= block[i];
  }
  Bytes file(kWalletMagicV2.begin(), kWalletMagicV2.end());
  file.insert(file.end(), salt.begin(), salt.end());
  // The check value covers the encrypted body, so it must be computed after the loop. It stands
  // before the body in the file: 6 bytes of magic, 16 of salt, 32 of check, then the text.
  const Bytes check = sha(body);
  file.insert(file.end(), check.begin(), check.end());
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// The old copy a killed migration left beside the rewritten file goes at the next opening; a
// ".bak" that is not that copy stays.
TEST_F(WalletDir, AnOldCopyLeftBesideTheRewrittenFileIsRemoved) {
  const Fixture& f = fixture("v2");
  const fs::path path = dir_ / "wallet_left.zphr";
  const fs::path backup = dir_ / "wallet_left.zphr.bak";
  write_bytes(path, f.file);
  // Brings the file to v4 first. Putting the old bytes back as .bak then gives the state of a
  // migration stopped after the rewrite but before the clean-up.
  stderr_of([&] { migrate_wallet_file(path, f.password); });
  write_bytes(backup, f.file);
  std::optional<WalletFile> opened;
  EXPECT_EQ(stderr_of([&] { opened = migrate_wallet_file(path, f.password); }),
            "⚠️  Copie de l'ancien format v2 (sans KDF lent) supprimee : " + backup.string() + "\n");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(names(), std::set<std::string>{"wallet_left.zphr"});

  // Files the password does not open, bytes of no wallet, or a v4 copy under that name: left alone.
  // Nor does one the password opens that holds other keys under the same address.
  WalletFile other_keys = decrypt_legacy_wallet(f.file, f.password).value().file;
  // Keeps the address and changes the spend key. Deleting such a copy could lose the one place
  // where those keys are stored, so matching addresses must not be enough.
  other_keys.spend_private = std::string(64, '7');
  const Bytes same_address = seal_v2(other_keys, f.password);
  // Shows that the password does open this copy, so it is left alone because of its keys and not
  // because of a failed decryption.
  ASSERT_TRUE(decrypt_legacy_wallet(same_address, f.password).has_value());
  // The list is built once before the loop, so read_bytes(path) is the v4 file as it stood at that
  // point.
  for (const Bytes& other : {fixture("v1").file, fixture("v3").file, Bytes{1, 2, 3}, read_bytes(path), same_address}) {
    write_bytes(backup, other);
    EXPECT_EQ(stderr_of([&] { migrate_wallet_file(path, f.password); }), "");
    EXPECT_TRUE(fs::exists(backup));
  }
}

TEST_F(WalletDir, BackupInTheWayLeavesTheFileForTheNextOpening) {
  const Fixture& f = fixture("v2");
  const fs::path path = dir_ / "wallet_old.zphr";
  write_bytes(path, f.file);
  // A directory under the backup's name makes creating the backup fail. Without a backup the old
  // file must not be touched.
  fs::create_directory(dir_ / "wallet_old.zphr.bak");

  std::optional<WalletFile> opened;
  EXPECT_EQ(stderr_of([&] { opened = migrate_wallet_file(path, f.password); }),
            "⚠️  Migration du wallet annulee : impossible de creer " + (dir_ / "wallet_old.zphr.bak").string() +
                "\n");
  // A migration that can't start does not lock the user out: the wallet is still returned, and the
  // file keeps its old bytes.
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->address, kAddress);
  EXPECT_EQ(read_bytes(path), f.file);
  EXPECT_EQ(names(), (std::set<std::string>{"wallet_old.zphr", "wallet_old.zphr.bak"}));

  fs::remove(dir_ / "wallet_old.zphr.bak");
  // With the obstacle gone the same call migrates the file, so a cancelled attempt leaves nothing
  // that blocks a later one.
  std::string lines = stderr_of([&] { opened = migrate_wallet_file(path, f.password); });
  EXPECT_TRUE(lines.starts_with("⚠️  Wallet au format ancien v2 (sans KDF lent)")) << lines;
  EXPECT_EQ(names(), std::set<std::string>{"wallet_old.zphr"});
}

// Makes the second step of the migration fail and checks that the old file is back in place, byte
// for byte.
TEST_F(WalletDir, FailedRewriteRestoresTheOldFile) {
  const Fixture& f = fixture("v3");
  const fs::path path = dir_ / "wallet_old.zphr";
  write_bytes(path, f.file);

  // The backup is private from its creation; the v4 file then loses its temporary file before the
  // rename, as a failing disk would make it.
  std::vector<unsigned> modes;
  store_testing::Hooks hooks;
  hooks.on_temp_created = [&](const fs::path& temp) {
    modes.push_back(mode_of(temp));
    // The first temporary file belongs to the backup and the second to the v4 file. Deleting the
    // second leaves the rename without a source, while the backup is already complete.
    if (modes.size() == 2) fs::remove(temp);
  };
  std::optional<WalletFile> opened;
  std::string lines = stderr_of([&] {
    // The hooks are set and cleared inside the captured call, so they are gone before a failing
    // check can leave the test.
    store_testing::set_hooks(&hooks);
    opened = migrate_wallet_file(path, f.password);
    store_testing::set_hooks(nullptr);
  });
  EXPECT_EQ(lines, "⚠️  Migration du wallet en v4 echouee : fichier original conserve.\n");
  EXPECT_EQ(modes, (std::vector<unsigned>{0600, 0600}));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->version, "3.0.0");
  EXPECT_EQ(read_bytes(path), f.file);
  // The backup's name has gone too, so the next opening meets no leftover copy.
  EXPECT_EQ(names(), std::set<std::string>{"wallet_old.zphr"});
}

TEST_F(WalletDir, MissingOrUnreadablePathsGiveNothing) {
  EXPECT_FALSE(migrate_wallet_file(dir_ / "missing.zphr", "pw").has_value());
  fs::create_directory(dir_ / "folder.zphr");
  EXPECT_FALSE(migrate_wallet_file(dir_ / "folder.zphr", "pw").has_value());
  // A directory can't be replaced by a file, so the save must report failure and not success with
  // nothing written.
  EXPECT_FALSE(save_wallet_file(dir_ / "folder.zphr", phrase_record("4.0.0", std::nullopt), "pw"));

  EXPECT_TRUE(path_exists(dir_ / "folder.zphr"));
  EXPECT_FALSE(path_exists(dir_ / "missing.zphr"));
  fs::create_symlink(dir_ / "missing.zphr", dir_ / "dangling.zphr");
  // The link itself exists but its target does not. path_exists follows the link and answers for
  // the target.
  EXPECT_FALSE(path_exists(dir_ / "dangling.zphr"));
  write_bytes(dir_ / "file.zphr", {1, 2, 3});
  EXPECT_TRUE(path_exists(dir_ / "file.zphr"));
  // Three bytes carry no magic and are taken as v1, whose decryption refuses them.
  EXPECT_FALSE(migrate_wallet_file(dir_ / "file.zphr", "pw").has_value());
}

// The password check of a file: its password and its address, nothing rewritten; a new file
// never takes a name that is there.
TEST_F(WalletDir, PasswordCheckAndExclusiveCreation) {
  const Wallet wallet = mnemonic_restore(kPhrase).value();
  const fs::path path = dir_ / "created.zphr";
  EXPECT_EQ(create_wallet_file(wallet, 0, "pw-created", path), NewWalletFile::created);
  const Bytes written = read_bytes(path);
  // The taken name is reported whatever the password, and the next line shows that the first
  // wallet's bytes survive.
  EXPECT_EQ(create_wallet_file(wallet, 0, "another", path), NewWalletFile::name_taken);
  EXPECT_EQ(read_bytes(path), written);
  EXPECT_TRUE(wallet_password_opens(path, "pw-created", wallet.address));
  // The first 20 characters are what the file name carries. They are not enough here: the check
  // wants the whole address.
  EXPECT_FALSE(wallet_password_opens(path, "pw-created", kAddress.substr(0, 20)));
  EXPECT_FALSE(wallet_password_opens(path, "another", wallet.address));
  EXPECT_FALSE(wallet_password_opens(dir_ / "missing.zphr", "pw-created", wallet.address));
  EXPECT_EQ(read_bytes(path), written);
}

// 20 characters are CV1- and 16 hex digits. A shorter address is used whole, and the cut counts
// characters and not bytes: é takes two bytes in UTF-8, so a cut at 20 bytes would keep ten of
// them.
TEST(WalletFileName, TwentyCharactersOfTheAddress) {
  EXPECT_EQ(wallet_file_name(kAddress), "wallet_CV1-6ac5561f47f2649f.zphr");
  EXPECT_EQ(wallet_file_name("CVT-12"), "wallet_CVT-12.zphr");
  EXPECT_EQ(wallet_file_name("ééééééééééééééééééééééé"), "wallet_éééééééééééééééééééé.zphr");
}
