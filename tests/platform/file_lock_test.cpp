#include "platform/file_lock.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(FileLock, HeldLockRefusesOtherHandlesUntilReleased) {
  std::string templ = (fs::temp_directory_path() / "zphr-lock-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  fs::path dir = templ;
  fs::path path = dir / "nw_instance.lock";
  { std::ofstream(path) << "kept"; }

  auto first = platform::FileLock::try_acquire(path);
  ASSERT_TRUE(first) << first.error().message;

  // Another handle in this process is refused as held.
  auto second = platform::FileLock::try_acquire(path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().held_elsewhere);

  // So is another process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = platform::FileLock::try_acquire(path);
    _exit(!r && r.error().held_elsewhere ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Closing the handle releases the lock; the file is never truncated.
  { auto released = std::move(*first); }
  auto third = platform::FileLock::try_acquire(path);
  EXPECT_TRUE(third);
  std::stringstream content;
  content << std::ifstream(path).rdbuf();
  EXPECT_EQ(content.str(), "kept");

  // A file that cannot be opened is a different failure from a held lock.
  auto missing = platform::FileLock::try_acquire(dir / "no" / "such" / "x.lock");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().held_elsewhere);
  EXPECT_FALSE(missing.error().message.empty());
  fs::remove_all(dir);
}
