/*
 * Creates, restores, lists and opens wallet files for the engine, leaving encryption and key rules
 * to the corvane functions. Creating and restoring test the typed input first, then derive the
 * keys, take the path from their address and write the file. Opening runs the other way: the path
 * is tested, the format probed, the file decrypted and the keys rebuilt into an OpenWallet. The
 * exports, the summary and the network helpers work from that value, and the exports decrypt the
 * file again before they answer. No state is kept between calls, so the count of failed passwords
 * comes from the caller.
 */
#include "engine/wallet_files.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>

#include "engine/env.hpp"
#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "node/records/wallet.hpp"
#include "node/wallet/wallet_file.hpp"

namespace nimbo {

namespace fs = std::filesystem;
using corvane::Wallet;

namespace {

// The first 6 bytes of a file, read once; nothing when it cannot be opened or read.
std::optional<std::string> first_six(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::array<char, 6> buf{};
  // A file shorter than 6 bytes sets the fail and end-of-file bits but not the bad bit, so it
  // passes the next test and gcount tells how much was read. An empty file thus gives an empty
  // string, not nullopt.
  in.read(buf.data(), buf.size());
  if (in.bad()) return std::nullopt;
  std::streamsize got = in.gcount();
  // A folder opens but gives no bytes and a failed state without end-of-file.
  if (got == 0 && !in.eof()) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(got));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which for valid UTF-8 is the
// number of scalar values: "été" takes 5 bytes and counts 3.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The local date and time as "%Y%m%d_%H%M%S".
std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The reentrant form fills the caller's own tm, so concurrent calls share no static buffer.
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

}  // namespace

std::string path_text_lossy(const fs::path& path) {
  const std::string& s = path.native();
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx
    // is 4. A stray continuation byte gets 0 and is rejected without calling valid_utf8.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size() && corvane::valid_utf8(std::string_view(s).substr(i, len));
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a valid character right after a bad byte is kept. A cut
      // sequence such as E2 82 at the end gives two replacement characters, one per byte.
      ++i;
    }
  }
  return out;
}

WalletFileClass probe_wallet_file(const fs::path& path) {
  auto head = first_six(path);
  if (!head) return WalletFileClass::unreadable;
  // An empty or short file was readable, so it is other, not unreadable, and therefore counts as
  // weak.
  if (head->size() < 6) return WalletFileClass::other;
  if (*head == corvane::kWalletMagicV4) return WalletFileClass::v4;
  if (*head == corvane::kWalletMagicV3) return WalletFileClass::v3;
  if (*head == corvane::kWalletMagicV2) return WalletFileClass::v2;
  return WalletFileClass::other;
}

bool is_weak_class(WalletFileClass c) { return c == WalletFileClass::v2 || c == WalletFileClass::other; }

std::vector<WalletEntry> list_wallet_files(const std::vector<fs::path>& extra_folders) {
  std::vector<fs::path> folders = {engine_data_dir()};
  for (const fs::path& f : extra_folders)
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
  std::vector<WalletEntry> out;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) continue;
    std::vector<fs::path> kept;
    // An error in mid-folder ends the walk of that folder, but the files gathered before it are
    // still listed.
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      if (it->path().extension().native() == ".zphr") kept.push_back(it->path());
    }
    // Directory iteration has no specified order; sorting per folder keeps the listing stable
    // while the data folder's files stay first.
    std::sort(kept.begin(), kept.end());
    for (const fs::path& p : kept) {
      std::string word;
      switch (probe_wallet_file(p)) {
        case WalletFileClass::v4: word = "fort"; break;
        case WalletFileClass::v3: word = "ancien (v3, sera re-chiffre en v4)"; break;
        case WalletFileClass::unreadable: word = "illisible"; break;
        // Takes v2 and other, the same two classes that is_weak_class accepts; keep the two in
        // step.
        default: word = "faible"; break;
      }
      out.push_back(WalletEntry{path_text_lossy(p), path_text_lossy(p.filename()), path_text_lossy(folder), word});
    }
  }
  return out;
}

fs::path wallet_file_path(std::string_view account_address) {
  return corvane::wallet_file_path(*corvane::node_settings(), account_address);
}

Result<void> check_password_pair(std::string_view password, std::string_view confirmation) {
  // The comparison comes first, so a pair that is both different and too short gets the mismatch
  // message.
  if (password != confirmation) return platform::fail("Les deux mots de passe ne correspondent pas.");
  if (scalar_count(password) < kMinPasswordChars)
    return platform::fail("Mot de passe trop court : " + std::to_string(kMinPasswordChars) + " caractères minimum.");
  return {};
}

Result<std::string> parse_recovery_phrase(std::string_view phrase) {
  std::string lower = corvane::unicode_lowercase(phrase);
  std::vector<std::string> words = corvane::split_white_space(lower);
  // The words are copies by now, so the joined lower-case text is wiped at once; the words
  // themselves are wiped on every return below.
  corvane::wipe_secret(lower);
  auto wipe_all = [&] {
    for (std::string& w : words) corvane::wipe_secret(w);
  };
  if (words.size() != kPhraseWords) {
    std::size_t n = words.size();
    wipe_all();
    return platform::fail("Il faut exactement 12 mots (" + std::to_string(n) + " saisis).");
  }
  if (!corvane::mnemonic_words_valid(words)) {
    wipe_all();
    return platform::fail("Phrase invalide : mot inconnu ou somme de contrôle incorrecte.");
  }
  std::string joined;
  // Twelve words of at most 8 letters and 11 spaces make 107 characters, within the 108 reserved,
  // so the string does not regrow and leave pieces of the phrase in freed memory.
  joined.reserve(12 * 9);
  for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
  wipe_all();
  return joined;
}

Result<void> store_wallet_file(const Wallet& keys, std::string_view password, const fs::path& path) {
  switch (corvane::create_wallet_file(keys, 0, password, path)) {
    case corvane::NewWalletFile::created: return {};
    case corvane::NewWalletFile::name_taken: return platform::fail("Un fichier wallet existe déjà pour cette adresse.");
    case corvane::NewWalletFile::failed: break;
  }
  return platform::fail("Impossible d'écrire le fichier wallet.");
}

Result<NewWallet> create_new_wallet(std::string_view password, std::string_view confirmation) {
  // Tested before any key is made, so a refused password leaves no keys and no file behind.
  if (auto ok = check_password_pair(password, confirmation); !ok) return tl::unexpected(ok.error());
  NewWallet out;
  out.wallet.keys = corvane::mnemonic_create();
  out.wallet.path = wallet_file_path(out.wallet.keys.address);
  if (auto ok = store_wallet_file(out.wallet.keys, password, out.wallet.path); !ok) return tl::unexpected(ok.error());
  out.wallet.weak_format = false;
  // Has to follow the path and weak_format assignments, since the summary copies both.
  out.info = wallet_summary(out.wallet);
  // Relies on mnemonic_create having set the phrase; the optional is read without a test.
  out.words = corvane::split_white_space(*out.wallet.keys.seed_phrase);
  return out;
}

Result<OpenWallet> restore_wallet_file(std::string_view phrase, std::string_view password,
                                       std::string_view confirmation) {
  auto normal = parse_recovery_phrase(phrase);
  if (!normal) return tl::unexpected(normal.error());
  if (auto ok = check_password_pair(password, confirmation); !ok) {
    // From here on the normalised phrase is a live secret, so this early return wipes it as the
    // normal path does after the restore.
    corvane::wipe_secret(*normal);
    return tl::unexpected(ok.error());
  }
  auto keys = corvane::mnemonic_restore(*normal);
  corvane::wipe_secret(*normal);
  if (!keys) return tl::unexpected(keys.error());
  OpenWallet out;
  out.keys = std::move(*keys);
  // Never over another file: the address's own name, else "_restaure_<time>", else the next free
  // "_restaure_<time>_<n>" (restores within one second, or at once).
  const fs::path base = wallet_file_path(out.keys.address);
  // Taken once, so all names tried by the loop share one time and differ only by their number.
  const std::string stamp = local_stamp();
  // With stem S and stamp T, k = 0 tries S.zphr, k = 1 tries S_restaure_T.zphr and k = 2 tries
  // S_restaure_T_2.zphr. The creation call itself reports a taken name, so there is no separate
  // existence test that another restore could slip past. Only a taken name leads to another try; a
  // failed write ends the loop at once.
  for (int k = 0; k < 1000; ++k) {
    fs::path path = base;
    if (k > 0)
      path = base.parent_path() / (base.stem().string() + "_restaure_" + stamp + (k > 1 ? "_" + std::to_string(k) : "") +
                                   ".zphr");
    switch (corvane::create_wallet_file(out.keys, 0, password, path)) {
      case corvane::NewWalletFile::created:
        out.path = std::move(path);
        out.weak_format = false;
        return out;
      case corvane::NewWalletFile::name_taken: continue;
      case corvane::NewWalletFile::failed: return platform::fail("Impossible d'écrire le fichier wallet.");
    }
  }
  return platform::fail("Impossible d'écrire le fichier wallet.");
}

Result<OpenWallet> open_wallet_file(std::string_view path_text, std::string_view password) {
  fs::path path{std::string(path_text)};
  std::string ext = path.extension().string();
  // ASCII case is ignored here, so "A.ZPHR" can be opened although list_wallet_files, which
  // compares exactly, does not show it.
  if (ext.empty() || ascii_lower(ext) != ".zphr") return platform::fail("Seuls les fichiers .zphr peuvent être ouverts.");
  std::error_code ec;
  // The error_code overload does not throw; a missing path and a folder both give false and the
  // same message.
  if (!fs::is_regular_file(path, ec)) return platform::fail("Fichier wallet introuvable.");
  // Noted before decryption, which may rewrite an older file as v4.
  const bool weak = is_weak_class(probe_wallet_file(path));
  auto file = corvane::migrate_wallet_file(path, password);
  if (!file) return platform::fail("Mot de passe incorrect ou fichier illisible.");
  auto keys = corvane::wallet_from_keys(*file);
  if (!keys) return platform::fail("Wallet corrompu : clés incohérentes avec l'adresse.");
  OpenWallet out;
  out.keys = std::move(*keys);
  out.path = std::move(path);
  // Keeps the class seen before decryption, so a v2 file stays marked weak in this OpenWallet even
  // if it has just been rewritten. A v3 file is not marked.
  out.weak_format = weak;
  return out;
}

bool decrypt_wallet_file(const OpenWallet& wallet, std::string_view password) {
  auto file = corvane::migrate_wallet_file(wallet.path, password);
  // The address test refuses a file at the same path that the password opens but that holds
  // another wallet.
  return file && file->address == wallet.keys.address;
}

Result<std::vector<std::string>> export_seed_phrase(const OpenWallet& wallet, std::string_view password) {
  // The password is tested before the phrase is looked for, so a wrong one does not reveal whether
  // the wallet has a phrase.
  if (!decrypt_wallet_file(wallet, password)) return platform::fail("Mot de passe incorrect.");
  if (!wallet.keys.seed_phrase) return platform::fail("Ce wallet a été créé sans phrase de récupération.");
  return corvane::split_white_space(*wallet.keys.seed_phrase);
}

Result<std::string> export_view_key(const OpenWallet& wallet, std::string_view password) {
  if (!decrypt_wallet_file(wallet, password)) return platform::fail("Mot de passe incorrect.");
  // Pairs the private scan key with the public spend key; the private spend key is not part of the
  // text.
  corvane::ViewSecret v{wallet.keys.keys.scan_private, wallet.keys.keys.spend_public, is_testnet(wallet)};
  return corvane::encode_view_secret(v);
}

WalletInfo wallet_summary(const OpenWallet& wallet) {
  WalletInfo info;
  info.path = path_text_lossy(wallet.path);
  info.account_address = wallet.keys.address;
  info.stealth_address = corvane::encode_stealth_address(network_params(wallet));
  info.weak_format = wallet.weak_format;
  info.has_seed = wallet.keys.seed_phrase.has_value();
  return info;
}

corvane::StealthAddress network_params(const OpenWallet& wallet) {
  return corvane::StealthAddress{wallet.keys.keys.scan_public, wallet.keys.keys.spend_public, is_testnet(wallet)};
}

// Any other network name, even an empty one, is treated as not testnet.
bool is_testnet(const OpenWallet& wallet) { return ascii_lower(wallet.keys.network) == "testnet"; }

std::uint64_t retry_delay(std::uint32_t failed_count) {
  // Also keeps the unsigned subtraction below from wrapping for counts 0 and 1.
  if (failed_count < 3) return 0;
  std::uint32_t e = std::min<std::uint32_t>(failed_count - 2, 5);
  // Counts 3, 4, 5 and 6 give 2, 4, 8 and 16 seconds; from 7 on the exponent stays at 5 and 32 is
  // cut to 30.
  return std::min<std::uint64_t>(std::uint64_t{1} << e, 30);
}

}  // namespace nimbo
