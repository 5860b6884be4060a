/*
 * Takes a non-blocking flock on an opened file and ties it to a move-only handle, where a
 * descriptor of -1 means nothing is owned.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/private_file.hpp"

namespace platform {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Closing the descriptor held so far gives up its lock before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<FileLock, FileLockError> FileLock::try_acquire(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(FileLockError{false, system_error_text(errno)});
  // flock, not fcntl: fcntl locks belong to the process and never conflict inside it.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, since close may overwrite errno.
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    return tl::unexpected(FileLockError{err == EWOULDBLOCK, system_error_text(err)});
  }
  return FileLock(fd);
}

}  // namespace platform
