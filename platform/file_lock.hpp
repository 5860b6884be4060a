// Exclusive lock on a file between processes, held for as long as the handle stays open.
// Two handles of one process conflict as well, so a second opening in the same program is refused too.
#pragma once
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace platform {

struct FileLockError {
  bool held_elsewhere = false;  // another handle holds the lock; otherwise the file could not be used
  std::string message;          // the operating system's text
};

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Opens `path` for reading and writing (created when missing, never truncated) and takes the
  // exclusive lock without waiting.
  static tl::expected<FileLock, FileLockError> try_acquire(const std::filesystem::path& path);

  int fd() const { return fd_; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
