// Every data file reaches the disk through store_file: whole, never half-written. The chain, block,
// pool and wallet-side files replace the old file through a hidden temporary file (narrowed to the
// owner first for private files), some files through a "json.tmp" sibling, service files in place.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace corvane {

enum class StoreWrite {
  replace,          // hidden temporary file in the same folder, flushed, renamed over the target
  replace_private,  // the same, the temporary file readable by its owner only before any byte goes in
  sibling_tmp,      // the target with its extension replaced by "json.tmp", then renamed over it
  in_place,         // the target itself, truncated and rewritten
};

Result<void> store_file(const std::filesystem::path& path, std::string_view bytes, StoreWrite how);

// Writes `bytes` to a new hidden temporary file beside `path` (its folder is created when missing),
// narrows its rights first when `restrict` is set, flushes it and renames it over `path`. A failed
// restriction prints a warning and the write goes on. On any failure the temporary file is removed
// and `path` keeps its old content; the error text is the system's. Once the rename is done the
// save is done: a folder that cannot be flushed then only prints a warning (so for every store).
Result<void> write_restricted(const std::filesystem::path& path, std::string_view bytes, bool restrict);
Result<void> write_restricted(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                              bool restrict);

// Grows a file in place: writes `tail` over it from `at`, where its last byte `closing` is, and
// flushes it. Refused without writing anything when the file is not `at` + 1 bytes long or its
// byte at `at` is not `closing`. A stop during the write leaves the first `at` bytes as they were.
Result<void> overwrite_closing_tail(const std::filesystem::path& path, std::size_t at, char closing,
                                    std::string_view tail);

// The same for a file that must not replace anything: the private temporary file is given the
// name `path` only when nothing has it; else nothing is written and `name_taken` is set.
Result<void> write_restricted_new(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                  bool& name_taken);

// One file of write_replacing.
struct FileReplacement {
  std::filesystem::path path;
  std::string_view bytes;
};
// Replaces each file as write_restricted does with the restriction off, in the given order, but
// flushes each folder once after the last rename instead of once per file. The files are
// independent: one that fails leaves the others to be written. One result per file, in order.
std::vector<Result<void>> write_replacing(std::span<const FileReplacement> files);

// Moves a store file that no longer parses out of the way, as "<name>.corrupt.<unix seconds>"
// beside it, so that the next save cannot overwrite what may still be recovered; prints a line on
// standard error. `fallback_name` names a path without a usable file name.
void set_aside_corrupt_file(const std::filesystem::path& path, std::string_view fallback_name,
                            std::int64_t unix_seconds, std::string_view parse_error);

// Narrows an existing file to read and write for the current user (its owner) only.
Result<void> restrict_file_acl(const std::filesystem::path& path);

// The transparent pool file: the data directory (ZEPHYRIUM_DATA_DIR when set and valid UTF-8,
// used as it is, else "./data") joined with "zephyrium_mempool.json". Creates nothing.
std::filesystem::path mempool_path();

// The temporary file of write_restricted: "." + file name + "." + pid + "." + 12 hex digits + ".tmp"
// in the target's folder; a target without a file name gives the name "file".
std::filesystem::path restricted_temp_path(const std::filesystem::path& target, std::uint32_t pid,
                                           std::span<const std::uint8_t, 6> random);
// Removes from `folder` the temporary files of replacing writes whose process no longer runs (a
// write cut short by a kill leaves its file for good); returns how many went.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);
// The sibling of a sibling_tmp write: "peers.json" gives "peers.json.tmp".
std::filesystem::path sibling_temp_path(const std::filesystem::path& target);

// Seam for tests: forces the random part of the temporary name, fails a chosen step as if the
// system had refused it, or looks at the temporary file as soon as it exists.
namespace store_testing {
enum class Step { create_folder, create_file, restrict, write, flush, rename, sync_folder };
struct Hooks {
  std::optional<std::array<std::uint8_t, 6>> temp_random;
  std::optional<Step> fail_at;
  int fail_errno = 5;  // EIO; 0 at the write step means a write that takes no byte
  std::function<void(const std::filesystem::path& temp)> on_temp_created;
};
// Installs hooks for the calling thread only; nullptr removes them.
void set_hooks(const Hooks* hooks);
}  // namespace store_testing

}  // namespace corvane
