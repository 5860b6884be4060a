#include "platform/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace platform {
namespace {

tl::unexpected<std::string> errno_failure() { return fail(system_error_text(errno)); }

mode_t file_mode(FileAccess access) {
  return access == FileAccess::owner_only ? (S_IRUSR | S_IWUSR) : (S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
}

// Gives a file just created its rights, which the umask may have widened or narrowed.
Result<WriteFile> with_mode(int fd, FileAccess access) {
  WriteFile file(fd);
  if (::fchmod(fd, file_mode(access)) != 0) return errno_failure();
  return file;
}

}  // namespace

std::string system_error_text(int error_number) {
  return std::system_category().message(error_number);
}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

WriteFile::~WriteFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> WriteFile::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    if (n == 0) return fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> WriteFile::write_all(std::string_view text) {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void> WriteFile::sync() {
  if (::fsync(fd_) != 0) return errno_failure();
  return {};
}

Result<void> WriteFile::restrict_to_owner() {
  if (::fchmod(fd_, S_IRUSR | S_IWUSR) != 0) return errno_failure();
  return {};
}

Result<void> WriteFile::close() {
  int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error; never retry it.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return errno_failure();
  return {};
}

Result<WriteFile> create_new_file(const std::filesystem::path& path, FileAccess access) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode(access));
  if (fd < 0) return errno_failure();
  return with_mode(fd, access);
}

Result<WriteFile> open_truncated(const std::filesystem::path& path) {
  // An existing file keeps its rights; only a new one is given them.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file_mode(FileAccess::standard));
  if (fd >= 0) return with_mode(fd, FileAccess::standard);
  if (errno != EEXIST) return errno_failure();
  fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno_failure();
  return WriteFile(fd);
}

Result<void> restrict_file_to_owner(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno_failure();
  WriteFile file(fd);
  return file.restrict_to_owner();
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_failure();
  return {};
}

Result<void> publish_new_file(const std::filesystem::path& from, const std::filesystem::path& to, bool& name_taken) {
  name_taken = false;
  // A hard link is made only under a free name, atomically: two writers never both get one name.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  // A file system without hard links: the rename that never replaces does the same.
  if ((errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) &&
      ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  name_taken = errno == EEXIST;
  return errno_failure();
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  const char* name = folder.empty() ? "." : folder.c_str();
  int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_failure();
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; the rename is then as durable as they make it.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return fail(system_error_text(err));
  return {};
}

Result<void> create_folders(const std::filesystem::path& folder, FileAccess access) {
  if (folder.empty()) return {};
  const mode_t mode = access == FileAccess::owner_only ? S_IRWXU : (S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH);
  std::filesystem::path so_far;
  for (const auto& part : folder) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), mode) == 0) {
      // mkdir applies the umask, which may be wider or narrower than wanted.
      if (::chmod(so_far.c_str(), mode) != 0) return errno_failure();
      continue;
    }
    const int err = errno;
    struct stat st {};
    if (err != EEXIST && !(::stat(so_far.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return fail(system_error_text(err));
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno_failure();
  if (!S_ISDIR(st.st_mode)) return fail(system_error_text(ENOTDIR));
  return {};
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace platform
