// Files written whole and made durable: exclusive creation of fresh files (optionally readable by
// their owner only from the moment they exist), complete writes, flushes, replacing renames.
// Errors are the operating system's texts.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Files are created with these rights whatever the umask (a stricter umask narrows them further).
enum class FileAccess {
  standard,    // read and write for the owner, read for others (0644)
  owner_only,  // read and write for the owner, nothing for anyone else (0600)
};

// An open file for writing; closed when dropped.
class WriteFile {
 public:
  WriteFile() = default;
  explicit WriteFile(int fd) : fd_(fd) {}
  WriteFile(WriteFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  WriteFile& operator=(WriteFile&& other) noexcept;
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;
  ~WriteFile();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Writes every byte, repeating interrupted writes; a write that takes no byte while
  // content remains fails with "failed to write whole buffer".
  Result<void> write_all(std::span<const std::uint8_t> bytes);
  Result<void> write_all(std::string_view text);
  // Flushes the file's data and metadata to the disk.
  Result<void> sync();
  // Narrows the open file to read and write for its owner only.
  Result<void> restrict_to_owner();
  Result<void> close();

 private:
  int fd_ = -1;
};

// Creates `path` for writing, failing when anything (even a dangling symlink) already has that name.
// With owner_only the file never exists with wider rights.
Result<WriteFile> create_new_file(const std::filesystem::path& path, FileAccess access);
// Opens `path` for writing, creating it when missing and cutting it to zero length.
Result<WriteFile> open_truncated(const std::filesystem::path& path);
// Narrows an existing file (not a symlink) to read and write for its owner only.
Result<void> restrict_file_to_owner(const std::filesystem::path& path);
// Renames `from` over `to`, replacing `to` atomically.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Gives the file `from` the name `to` only when nothing has that name (then `from` is gone); fails,
// and leaves `from`, when the name is taken, with `name_taken` set.
Result<void> publish_new_file(const std::filesystem::path& from, const std::filesystem::path& to, bool& name_taken);
// Flushes a folder's entries, so that a rename inside it survives a crash. An empty path is ".".
Result<void> sync_folder(const std::filesystem::path& folder);
// Creates the folder and its missing parents, each new one with 0755 (standard) or 0700
// (owner_only) whatever the umask; existing folders are left as they are.
Result<void> create_folders(const std::filesystem::path& folder, FileAccess access);
// Removes a file; true when it was there and is gone.
bool remove_file(const std::filesystem::path& path);

// The operating system's text for an error number.
std::string system_error_text(int error_number);

}  // namespace platform
