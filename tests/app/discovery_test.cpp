// Wallet-file discovery over real folder trees in a temporary folder: the roots and their depths,
// backup marks and groups, the read-once rules, the skip lists, links, the identifier rule, the
// 600-read and 50-result bounds and the sort.
#include "app/discovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "platform/random.hpp"

namespace nimbo {
namespace {

namespace fs = std::filesystem;

// Runs the search on real files, because folder depth, links and modification times come from the
// file system itself. The fixture gives each test its own random folder with places for a data
// folder and a home; a test lays out files with chosen times, and `search` turns the folders into
// roots and walks them. Results are looked up by file name, so the files of one tree carry
// distinct names. The tests without the fixture check the pure text rules: identifiers, path keys,
// the known-folder list and folder names.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("nw-discovery-" + std::to_string(platform::random_u64()));
    fs::create_directories(root_);
    // Only the paths are set here, neither folder is created. Tests rely on that: a missing data
    // folder costs one read in the 600-read count, and home subfolders become roots only when a
    // test makes them.
    data_ = root_ / "data";
    home_ = root_ / "home";
  }
  void TearDown() override {
    std::error_code ec;
    // The error-code overload keeps a failed removal from throwing out of the teardown. Links
    // inside the tree are removed themselves, not followed.
    fs::remove_all(root_, ec);
  }
  // A file of `bytes` bytes, last written `seconds` after 2026-01-01.
  fs::path file(const fs::path& p, std::int64_t seconds = 0, std::size_t bytes = 3) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the write is finished before
    // the time is set; a later flush would replace that time with the present.
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'z');
    set_time(p, 1767225600 + seconds);
    return p;
  }
  static void set_time(const fs::path& p, std::int64_t unix_seconds) {
    auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
    // The file clock may count from another epoch than the system clock, so the time is converted
    // rather than copied.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
  }
  std::vector<DiscoveredWallet> search(const std::vector<fs::path>& extra = {}, bool with_home = true) {
    return discover_wallet_files(
        wallet_search_roots(data_, extra, with_home ? std::optional<fs::path>(home_) : std::nullopt));
  }
  // The pointer leads into `found` and is valid only while that vector lives unchanged.
  static const DiscoveredWallet* named(const std::vector<DiscoveredWallet>& found, const std::string& name) {
    for (const auto& w : found)
      if (w.name == name) return &w;
    return nullptr;
  }
  fs::path root_, data_, home_;
};

TEST_F(Discovery, RootsDepthsBackupMarksAndGroups) {
  const fs::path extra = root_ / "backup";  // a root's own name is never tested
  file(extra / "direct.zphr");
  file(extra / "old" / "in_old.zphr");
  file(extra / "old" / "deeper" / "too_deep.zphr");  // extra folders: one level
  file(data_ / "wallet_main.zphr", 10, 1234);
  file(data_ / "sub" / "one_down.zphr");
  file(data_ / "sub" / "two" / "two_down.zphr");
  file(home_ / "Documents" / "a" / "b" / "home_two.zphr");  // home folders: two levels
  file(home_ / "Documents" / "a" / "b" / "c" / "home_three.zphr");
  file(home_ / "Documents" / "Wallets-Active" / "act.zphr");
  file(home_ / "Desktop" / "MesActifs" / "actif2.zphr");
  file(home_ / "Desktop" / "plain.zphr");
  file(home_ / "Downloads" / "Sauvegarde 2024" / "x" / "arch.zphr");
  file(home_ / "Downloads" / "notes.txt");
  file(home_ / "Downloads" / ".zphr");  // 5 bytes: not a wallet name
  file(home_ / "Downloads" / "a.ZPHR");

  auto found = search({extra});
  std::map<std::string, std::tuple<bool, bool, std::string>> got;  // in_backup, known_folder, group
  for (const auto& w : found) got[w.name] = {w.in_backup, w.known_folder, w.group};
  // Comparing the whole map also proves the absences: `too_deep`, `two_down` and `home_three` lie
  // one level below their root's limit, and `notes.txt` and `.zphr` are no wallet names.
  // `arch.zphr` sits in `x`, which has no mark of its own, so the backup mark passes down from
  // "Sauvegarde 2024". "Wallets-Active" and "MesActifs" give the group "actif" without making the
  // folder known.
  const std::map<std::string, std::tuple<bool, bool, std::string>> want = {
      {"direct.zphr", {false, true, "actif"}},     {"in_old.zphr", {true, false, "archive"}},
      {"wallet_main.zphr", {false, true, "actif"}}, {"one_down.zphr", {false, false, "autre"}},
      {"home_two.zphr", {false, false, "autre"}},  {"act.zphr", {false, false, "actif"}},
      {"actif2.zphr", {false, false, "actif"}},    {"plain.zphr", {false, false, "autre"}},
      {"arch.zphr", {true, false, "archive"}},     {"a.ZPHR", {false, false, "autre"}},
  };
  EXPECT_EQ(got, want);

  const auto* main = named(found, "wallet_main.zphr");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->path, (data_ / "wallet_main.zphr").string());
  EXPECT_EQ(main->folder, data_.string());
  EXPECT_EQ(main->id, "main");
  EXPECT_EQ(main->size, 1234u);
  // 1767225610 seconds times 1000 gives the 1767225610000 of the JSON text below.
  EXPECT_EQ(main->modified_ms, (1767225600ull + 10) * 1000);
  EXPECT_EQ(named(found, "a.ZPHR")->id, "a");
  EXPECT_EQ(named(found, "arch.zphr")->folder, (home_ / "Downloads" / "Sauvegarde 2024" / "x").string());
  EXPECT_EQ(corvane::json::to_compact(*main),
            R"({"path":")" + main->path + R"(","name":"wallet_main.zphr","id":"main","folder":")" + data_.string() +
                R"(","modified_ms":1767225610000,"size":1234,"in_backup":false,"known_folder":true,"group":"actif"})");
}

TEST_F(Discovery, FoldersAndFilesAreReadOnceTheFirstRootDeciding) {
  // The data folder and an extra folder both lie inside Documents.
  data_ = home_ / "Documents" / "wallets";
  const fs::path extra = home_ / "Documents" / "old";
  file(data_ / "w.zphr");
  file(extra / "x.zphr");
  file(extra / "inner" / "y.zphr");
  // The data folder is handed in a second time as an extra folder, and one extra folder does not
  // exist; neither adds a result or stops the search.
  auto found = search({extra, data_, root_ / "missing"});
  ASSERT_EQ(found.size(), 3u);
  const auto* w = named(found, "w.zphr");
  const auto* x = named(found, "x.zphr");
  const auto* y = named(found, "y.zphr");
  ASSERT_TRUE(w && x && y);
  EXPECT_TRUE(w->known_folder);
  EXPECT_EQ(w->group, "actif");
  // Reached first as a root of its own: not in backup despite its name "old", and known.
  EXPECT_FALSE(x->in_backup);
  EXPECT_TRUE(x->known_folder);
  EXPECT_EQ(x->group, "actif");
  // `inner` is read from the root `old`, whose own name does not count. Had the walk of Documents
  // come to it first, "old" would have been an ordinary subfolder and marked it as a backup.
  EXPECT_FALSE(y->in_backup);
  EXPECT_EQ(y->group, "autre");

  // A path key equal up to case and trailing separators is the same folder.
  auto again = discover_wallet_files({{data_, 1, true}, {fs::path(data_.string() + "//"), 1, true}});
  EXPECT_EQ(again.size(), 1u);
}

TEST_F(Discovery, SkippedNamesAndLinksAreNeitherEnteredNorReported) {
  // "TARGET" in capitals shows that the names are compared without regard to case.
  for (const char* skipped : {".cache", ".git", "node_modules", "Windows", "Program Files (x86)", "TARGET", "AppData",
                              "$Recycle.Bin", "System Volume Information"})
    file(home_ / "Documents" / skipped / "hidden.zphr");
  file(home_ / "Documents" / "kept" / "seen.zphr");
  // This folder lies outside every root, so `linked.zphr` can be reached only through the links.
  const fs::path elsewhere = root_ / "elsewhere";
  file(elsewhere / "linked.zphr");
  fs::create_directory_symlink(elsewhere, home_ / "Documents" / "link_dir");
  fs::create_symlink(elsewhere / "linked.zphr", home_ / "Documents" / "link_file.zphr");
  auto found = search();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "seen.zphr");

  // A home subfolder that is itself a link to a folder is followed as a root.
  fs::create_directory_symlink(elsewhere, home_ / "Desktop");
  found = search();
  EXPECT_NE(named(found, "linked.zphr"), nullptr);
}

TEST_F(Discovery, WithoutHomeOnlyTheDataAndExtraFoldersAreSearched) {
  file(data_ / "d.zphr");
  file(root_ / "extra" / "e.zphr");
  file(home_ / "Documents" / "h.zphr");
  auto roots = wallet_search_roots(data_, {root_ / "extra"}, std::nullopt);
  // One root for the data folder and one for the extra folder; Documents exists but is not added.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(search({root_ / "extra"}, false).size(), 2u);
  // Only the home subfolders that exist are roots, two levels deep, not known.
  roots = wallet_search_roots(data_, {}, home_);
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[1].path, home_ / "Documents");
  EXPECT_EQ(roots[1].max_depth, 2);
  EXPECT_FALSE(roots[1].known);
  EXPECT_EQ(search({root_ / "extra"}).size(), 3u);
}

TEST_F(Discovery, SixHundredFolderReadsEndTheWholeWalk) {
  // The data folder is missing (one failed read), Documents is one read, then each of a00.. is
  // itself and its 25 subfolders: 2 + 23 × 26 = 600 reads end inside a22's last subfolder.
  for (int a = 0; a < 25; ++a)
    for (int b = 0; b < 25; ++b) {
      char name[8];
      std::snprintf(name, sizeof name, "a%02d", a);
      char sub[8];
      std::snprintf(sub, sizeof sub, "b%02d", b);
      // The count below holds only if the walk goes depth first and in name order, finishing a00
      // with its subfolders before a01.
      fs::create_directories(home_ / "Documents" / name / sub);
    }
  file(home_ / "Documents" / "a22" / "b24" / "last_read.zphr");
  // Reading a23 would be read 601, so even a file directly in it is not seen.
  file(home_ / "Documents" / "a23" / "unread.zphr");
  file(home_ / "Documents" / "a23" / "b00" / "unread_below.zphr");
  // The limit is shared by all the roots, so Desktop, which comes after Documents, gets no read at
  // all.
  file(home_ / "Desktop" / "later_root.zphr");
  auto found = search();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "last_read.zphr");
}

TEST_F(Discovery, FiftyResultsSortedByGroupThenNewestThenPath) {
  for (int i = 0; i < 20; ++i) {
    file(data_ / ("k" + std::to_string(i) + ".zphr"), i);
    file(home_ / "Downloads" / ("o" + std::to_string(i) + ".zphr"), 100 + i);
    file(home_ / "Downloads" / "backup" / ("b" + std::to_string(i) + ".zphr"), 200 + i);
  }
  file(home_ / "Downloads" / "same_b.zphr", 50);
  // Same time as `same_b` but created after it, so only the path can put it first. At 50 seconds
  // both are older than `o0` at 100 and follow it.
  file(home_ / "Downloads" / "same_a.zphr", 50);
  // The second call replaces the 2026 time with one before 1970, which is reported as 0 and so
  // sorts last in its group.
  set_time(file(data_ / "ancient.zphr"), -1000);
  auto found = search();
  ASSERT_EQ(found.size(), 50u);
  std::vector<std::string> names;
  for (const auto& w : found) names.push_back(w.name);
  std::vector<std::string> want;
  for (int i = 19; i >= 0; --i) want.push_back("k" + std::to_string(i) + ".zphr");
  want.push_back("ancient.zphr");
  for (int i = 19; i >= 0; --i) want.push_back("o" + std::to_string(i) + ".zphr");
  want.push_back("same_a.zphr");
  want.push_back("same_b.zphr");
  // 63 files exist. The 21 of "actif" and 22 of "autre" leave room for 7 of the backups, b19 down
  // to b13. The newest ones survive, so the cut comes after the sort.
  for (int i = 19; want.size() < 50; --i) want.push_back("b" + std::to_string(i) + ".zphr");
  EXPECT_EQ(names, want);
  EXPECT_EQ(named(found, "ancient.zphr")->modified_ms, 0u);
}

TEST(WalletFileId, Rule) {
  // The prefix and the extension are removed whatever their case. Of the rest, spaces, brackets,
  // inner dots and bytes outside ASCII are dropped, while hyphens and underscores stay, and the
  // result is cut to 64 characters. A name that is only prefix and extension gives an empty
  // identifier.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Wallet_CV1-abcd1234.ZPHR", "CV1-abcd1234"},
      {"mon wallet (2).zphr", "monwallet2"},
      {"a.zphr", "a"},
      {"WALLET_x.y.zphr", "xy"},
      {"wallet\xC3\x89_x.zphr", "wallet_x"},  // the seventh byte inside "É": no prefix
      {"wallet_.zphr", ""},
      {"noext", "noext"},
      {"wallet\xff.zphr", "wallet"},
      {std::string(70, 'q') + ".zphr", std::string(64, 'q')},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(wallet_file_id(name), id) << name;
}

TEST_F(Discovery, NamesThatAreNotUnicodeAreReportedWithReplacement) {
  file(data_ / "wallet\xC3\x89_x.zphr");
  file(data_ / "bad\xff.zphr");
  auto found = search({}, false);
  ASSERT_EQ(found.size(), 2u);
  // The byte FF can never occur in UTF-8, so it is reported as U+FFFD, the three bytes EF BF BD.
  // The valid "É" in the other name is kept.
  EXPECT_NE(named(found, "bad\xEF\xBF\xBD.zphr"), nullptr);
  EXPECT_EQ(named(found, "wallet\xC3\x89_x.zphr")->id, "wallet_x");
}

TEST(PathKey, SeparatorsTrailingAndCase) {
  EXPECT_EQ(text_path_key(("C:\\Wallets\\")), "c:\\wallets");
  EXPECT_EQ(text_path_key(("c:/wallets")), "c:\\wallets");
  // Lower-casing reaches beyond ASCII, as "É" becomes "é".
  EXPECT_EQ(text_path_key(("/Home/ÉLODIE//")), "\\home\\élodie");
  // A path of separators alone loses all of them as trailing ones and leaves an empty key.
  EXPECT_EQ(text_path_key(("///")), "");
}

TEST(AddKnownFolder, RefusesEmptyDataFolderAndDuplicatesByKey) {
  std::vector<std::string> folders = {"c:/wallets"};
  EXPECT_FALSE(add_known_folder(folders, "/data", "C:\\Wallets\\"));
  // Equal to the data folder by key, though it is not in the list.
  EXPECT_FALSE(add_known_folder(folders, "/data", "/DATA/"));
  EXPECT_FALSE(add_known_folder(folders, "/data", ""));
  EXPECT_TRUE(add_known_folder(folders, "/data", "/mnt/Clé/wallets"));
  EXPECT_FALSE(add_known_folder(folders, "/data", "/mnt/clé/WALLETS"));
  // The accepted folder is stored as it was written, not as its key, and the refused calls left
  // the list untouched.
  EXPECT_EQ(folders, (std::vector<std::string>{"c:/wallets", "/mnt/Clé/wallets"}));
}

TEST(FolderNames, BackupMarksAndSkips) {
  // "mes_backups" shows that "backup" counts inside a longer name.
  for (const char* n : {"backup", "mes_backups", "sauvegarde", "x_bak", "ancien", "archives", "bak", "old"})
    EXPECT_TRUE(is_backup_folder_name(n)) << n;
  // "old" and "bak" are stricter: as mere parts of "gold", "older" or "baking" they do not count.
  for (const char* n : {"bak2", "older", "gold", "baking"}) EXPECT_FALSE(is_backup_folder_name(n)) << n;
  for (const char* n : {".hg", ".", "target", "program files"}) EXPECT_TRUE(is_skipped_folder_name(n)) << n;
  // Listed names must match whole, so a longer or shorter word such as "targets" or "program" is
  // still entered.
  for (const char* n : {"targets", "window", "program"}) EXPECT_FALSE(is_skipped_folder_name(n)) << n;
}

}  // namespace
}  // namespace nimbo
