// Finding wallet files for the unlock screen: a bounded depth-first walk over folder listings of
// the data folder, the extra wallet folders and the user's usual folders (at most 600 folder reads,
// at most 50 files answered, no file opened), with backup marks, groups and short identifiers. Also
// the comparison key of folder paths and the remembering of a new wallet folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/json/record.hpp"

namespace nimbo {

inline constexpr std::size_t kDiscoveryFolderReads = 600;
inline constexpr std::size_t kDiscoveryResults = 50;
inline constexpr std::size_t kDiscoveryIdChars = 64;

struct SearchRoot {
  std::filesystem::path path;
  int max_depth = 1;  // folder levels below the root that are read
  bool known = false;  // the data folder or an extra wallet folder
};

struct DiscoveredWallet {
  std::string path;
  std::string name;
  std::string id;
  std::string folder;  // as the walk reached it
  std::uint64_t modified_ms = 0;  // 0 before 1970
  std::uint64_t size = 0;
  bool in_backup = false;
  bool known_folder = false;
  std::string group;  // "actif", "archive" or "autre"
  bool operator==(const DiscoveredWallet&) const = default;
};

constexpr auto json_record(corvane::json::Tag<DiscoveredWallet>) {
  using corvane::json::field;
  return corvane::json::record(
      "DiscoveredWallet", field("path", &DiscoveredWallet::path), field("name", &DiscoveredWallet::name),
      field("id", &DiscoveredWallet::id), field("folder", &DiscoveredWallet::folder),
      field("modified_ms", &DiscoveredWallet::modified_ms), field("size", &DiscoveredWallet::size),
      field("in_backup", &DiscoveredWallet::in_backup), field("known_folder", &DiscoveredWallet::known_folder),
      field("group", &DiscoveredWallet::group));
}

// The home subfolders searched two levels deep, in this order.
std::vector<std::filesystem::path> home_wallet_subfolders();

// The data folder and each extra folder one level deep (known, taken even when missing), then each
// home subfolder that is an existing folder, two levels deep.
std::vector<SearchRoot> wallet_search_roots(const std::filesystem::path& data_dir,
                                            const std::vector<std::filesystem::path>& extra_folders,
                                            const std::optional<std::filesystem::path>& home);

// The walk: roots in order, each depth first in byte order of the names, every folder read once
// (by path key), every file reported once; sorted "actif", "autre", "archive", newest first, then
// by path; at most 50.
std::vector<DiscoveredWallet> discover_wallet_files(const std::vector<SearchRoot>& roots);

// "/" → "\", every trailing "\" removed, then full Unicode lower-casing.
std::string path_key(const std::filesystem::path& path);
std::string text_path_key(std::string_view path_text);  // the same, of a path's text

// The file name's stem (before the last "."), a leading "wallet_" (ASCII case ignored) removed,
// only A-Z, a-z, 0-9, "-" and "_" kept, at most 64 of them.
std::string wallet_file_id(std::string_view file_name);

// True for a lower-cased folder name that carries a backup mark.
bool is_backup_folder_name(std::string_view lower_name);
// True for a lower-cased folder name that the walk never enters.
bool is_skipped_folder_name(std::string_view lower_name);

// Appends `folder`'s text to `folders` unless its path key is empty, the data folder's, or one
// already in the list; true when appended.
bool add_known_folder(std::vector<std::string>& folders, const std::filesystem::path& data_dir,
                      const std::filesystem::path& folder);

}  // namespace nimbo
