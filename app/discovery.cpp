/*
 * Finds wallet files by listing folders and turns each into a record for display. Search roots are
 * built from the data folder, extra folders and home subfolders; the walk then takes them in order
 * with an explicit stack, sharing one set of visited folders and one read budget across all roots.
 * Normalised path keys make differently written paths compare equal, both in the walk and when a
 * new folder is remembered. Sorting and trimming happen once, after the walk.
 */
#include "app/discovery.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <system_error>

#include "engine/wallet_files.hpp"
#include "node/common/unicode_text.hpp"

namespace nimbo {

namespace fs = std::filesystem;

namespace {

// Compared with the whole lower-cased name, so entries must be lower case: "Target" is skipped,
// "target2" is not.
constexpr std::array<std::string_view, 8> kNeverEntered = {
    "target", "appdata", "windows", "node_modules", "$recycle.bin", "system volume information",
    "program files", "program files (x86)"};
// Matched anywhere in the lower-cased name, so "my_backup_2" counts.
constexpr std::array<std::string_view, 5> kBackupMarks = {"backup", "sauvegarde", "_bak", "ancien", "archive"};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string lower_name(const fs::path& name) { return corvane::unicode_lowercase(path_text_lossy(name)); }

// The file clock's epoch varies by platform, so the time is converted to system time first; times
// before 1970 become 0.
std::uint64_t unix_ms(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

int group_rank(std::string_view group) { return group == "actif" ? 0 : group == "autre" ? 1 : 2; }

// A backup mark wins even in a known folder. For other folders only the last path component is
// looked at, not its parents.
std::string group_of(const fs::path& folder, bool known, bool in_backup) {
  if (known) return in_backup ? "archive" : "actif";
  if (in_backup) return "archive";
  std::string own = lower_name(folder.filename());
  return contains(own, "actif") || contains(own, "active") ? "actif" : "autre";
}

// A folder waiting to be read. `in_backup` is inherited, so everything below a backup folder stays
// marked whatever its own name.
struct Pending {
  fs::path path;
  int depth = 0;
  bool in_backup = false;
};

struct Child {
  fs::path path;
  std::string name;  // as text, for the byte order
  bool in_backup = false;
};

}  // namespace

std::vector<fs::path> home_wallet_subfolders() {
  return {"Downloads",  "Documents", "Desktop", "Téléchargements", "Bureau", fs::path("OneDrive") / "Desktop",
          fs::path("OneDrive") / "Documents", fs::path("OneDrive") / "Bureau"};
}

std::vector<SearchRoot> wallet_search_roots(const fs::path& data_dir, const std::vector<fs::path>& extra_folders,
                                            const std::optional<fs::path>& home) {
  std::vector<SearchRoot> roots;
  roots.push_back({data_dir, 1, true});
  for (const auto& f : extra_folders) roots.push_back({f, 1, true});
  if (home) {
    for (const auto& sub : home_wallet_subfolders()) {
      fs::path p = *home / sub;
      std::error_code ec;
      // The error-code overload answers false on failure, so an unreadable or missing subfolder is
      // left out instead of throwing.
      if (fs::is_directory(p, ec)) roots.push_back({p, 2, false});
    }
  }
  return roots;
}

// "C:/Wallets/" and "c:\wallets" both give "c:\wallets". A lone "/" gives an empty key, which
// `add_known_folder` refuses.
std::string text_path_key(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '/', '\\');
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return corvane::unicode_lowercase(s);
}

std::string path_key(const fs::path& path) { return text_path_key(path_text_lossy(path)); }

std::string wallet_file_id(std::string_view file_name) {
  // Without a dot `rfind` gives npos, and the minimum then keeps the whole name. "Wallet_Main
  // 2.zphr" becomes "Wallet_Main 2", then "Main 2", and finally "Main2".
  std::string_view stem = file_name.substr(0, std::min(file_name.rfind('.'), file_name.size()));
  constexpr std::string_view prefix = "wallet_";
  if (stem.size() >= prefix.size()) {
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i) {
      char c = stem[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == prefix[i];
    }
    if (same) stem.remove_prefix(prefix.size());
  }
  std::string id;
  for (char c : stem) {
    // The limit counts kept characters, not those read. Ids are not unique: "a b" and "ab" both
    // give "ab".
    if (id.size() == kDiscoveryIdChars) break;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) id.push_back(c);
  }
  return id;
}

bool is_backup_folder_name(std::string_view lower) {
  // These two must be the whole name: as a substring, "old" would also match "folder".
  if (lower == "bak" || lower == "old") return true;
  return std::any_of(kBackupMarks.begin(), kBackupMarks.end(), [&](std::string_view m) { return contains(lower, m); });
}

bool is_skipped_folder_name(std::string_view lower) {
  if (!lower.empty() && lower.front() == '.') return true;
  return std::find(kNeverEntered.begin(), kNeverEntered.end(), lower) != kNeverEntered.end();
}

std::vector<DiscoveredWallet> discover_wallet_files(const std::vector<SearchRoot>& roots) {
  std::set<std::string> known, visited, reported;
  // Known keys are collected before the walk, so a known folder is flagged whichever root reaches
  // it.
  for (const auto& r : roots)
    if (r.known) known.insert(path_key(r.path));
  std::vector<DiscoveredWallet> found;
  std::size_t reads = 0;

  bool exhausted = false;
  for (auto root = roots.begin(); root != roots.end() && !exhausted; ++root) {
    std::vector<Pending> stack{{root->path, 0, false}};
    while (!stack.empty()) {
      Pending entry = std::move(stack.back());
      stack.pop_back();
      if (reads >= kDiscoveryFolderReads) {
        exhausted = true;  // later roots are not searched either
        break;
      }
      const std::string key = path_key(entry.path);
      // A repeated folder is dropped before it costs a read.
      if (!visited.insert(key).second) continue;

      // Counted before opening, so a folder that cannot be opened also uses up budget.
      ++reads;
      std::error_code ec;
      fs::directory_iterator it(entry.path, ec);
      if (ec) continue;
      const bool folder_known = known.count(key) != 0;
      std::vector<Child> children;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A listing that fails midway keeps the files and subfolders gathered so far.
        if (ec) break;
        const fs::directory_entry& item = *it;
        std::error_code item_ec;
        // Links and junctions stand for another name: neither entered nor reported.
        if (item.is_symlink(item_ec) || item_ec) continue;
        const bool is_dir = item.is_directory(item_ec);
        if (item_ec) continue;
        const fs::path name = item.path().filename();
        const std::string lower = lower_name(name);
        if (is_dir) {
          // With `max_depth` 1 the root (depth 0) queues its children, but those at depth 1 queue
          // nothing further.
          if (entry.depth < root->max_depth && !is_skipped_folder_name(lower))
            children.push_back({item.path(), path_text_lossy(name), entry.in_backup || is_backup_folder_name(lower)});
          continue;
        }
        // The length test drops a file named just ".zphr", which has no stem.
        if (lower.size() <= 5 || !lower.ends_with(".zphr")) continue;
        if (!reported.insert(path_key(item.path())).second) continue;
        const std::uint64_t size = item.file_size(item_ec);
        // A size or time that cannot be read becomes 0; the wallet is still listed.
        const std::uint64_t size_or_0 = item_ec ? 0 : size;
        const auto mtime = item.last_write_time(item_ec);
        const std::uint64_t ms = item_ec ? 0 : unix_ms(mtime);
        const std::string name_text = path_text_lossy(name);
        found.push_back(DiscoveredWallet{path_text_lossy(item.path()), name_text, wallet_file_id(name_text),
                                         path_text_lossy(entry.path), ms, size_or_0, entry.in_backup, folder_known,
                                         group_of(entry.path, folder_known, entry.in_backup)});
      }
      std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
      // The stack pops the last entry first, so pushing in reverse visits "a" and all below it
      // before "b".
      for (auto c = children.rbegin(); c != children.rend(); ++c)
        stack.push_back({std::move(c->path), entry.depth + 1, c->in_backup});
    }
  }
  std::sort(found.begin(), found.end(), [](const DiscoveredWallet& a, const DiscoveredWallet& b) {
    int ra = group_rank(a.group), rb = group_rank(b.group);
    if (ra != rb) return ra < rb;
    if (a.modified_ms != b.modified_ms) return a.modified_ms > b.modified_ms;
    // The path settles ties, so equal groups and times still give a stable order.
    return a.path < b.path;
  });
  // Trimmed after sorting, so what falls off is the end of the order, oldest archives first.
  if (found.size() > kDiscoveryResults) found.resize(kDiscoveryResults);
  return found;
}

bool add_known_folder(std::vector<std::string>& folders, const fs::path& data_dir, const fs::path& folder) {
  const std::string key = path_key(folder);
  if (key.empty() || key == path_key(data_dir)) return false;
  for (const auto& f : folders)
    if (text_path_key(f) == key) return false;
  folders.push_back(path_text_lossy(folder));
  return true;
}

}  // namespace nimbo
