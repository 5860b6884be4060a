/*
 * Checks the lock file that keeps two nodes from using one data directory. Each test points
 * check_single_instance at a random directory, writes a lock file when an earlier holder is
 * needed, and compares the result with the exact refusal text or the new file body. A ProcessQuery
 * stands in for the system's process list, so a recorded process can be dead, alive or running
 * another program without starting one. The returned guard owns the file, so the lock lasts only
 * as long as the guard does.
 */
#include "node/program/instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/process.hpp"
#include "platform/random.hpp"

namespace corvane {
namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  // The directory is named but not made, so the first test also shows that check_single_instance
  // creates it.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zphr-lock-" + std::to_string(platform::random_u64()));
    lock_ = dir_ / "zephyrium.instance.lock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void put_lock(const std::string& text) {
    std::filesystem::create_directories(dir_);
    std::ofstream(lock_, std::ios::binary) << text;
  }
  std::string read_lock() const {
    std::ifstream in(lock_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The expected refusal. The pid is text, not a number, because an unreadable value from the file
  // is repeated as it stands.
  std::string held(const std::string& pid) const {
    return "another Zephyrium instance appears to be running (pid " + pid + ").\nlock file: " + lock_.string() +
           "\nstop the other process before starting a new local node.";
  }
  // A system where only `live` runs, executing `exe`.
  static ProcessQuery only(std::uint32_t live, std::string exe) {
    // Both functions capture by value, since the query is used after this helper has returned.
    return ProcessQuery{[live](std::uint32_t pid) -> Result<bool> { return pid == live; },
                        [live, exe](std::uint32_t pid) -> std::optional<std::filesystem::path> {
                          if (pid != live) return std::nullopt;
                          return std::filesystem::path(exe);
                        }};
  }
  // What a newly taken lock must contain: this process and its program path, or "unknown" when the
  // path cannot be found.
  std::string own_body() const {
    auto exe = platform::current_exe();
    return "pid=" + std::to_string(platform::current_pid()) + "\nexe=" + (exe ? exe->string() : "unknown") + "\n";
  }
  std::filesystem::path dir_, lock_;
};

TEST_F(InstanceLockTest, TakenInAFreshDirectoryAndRemovedWithTheGuard) {
  {
    auto lock = check_single_instance(dir_);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_EQ(read_lock(), own_body());
    // The same program a second time, while the first still holds it.
    auto second = check_single_instance(dir_);
    // The recorded process is this one, alive and running the same program, so even a second
    // request from the same process is refused.
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), held(std::to_string(platform::current_pid())));
  }
  EXPECT_FALSE(std::filesystem::exists(lock_));
}

// A folder nobody may write into (root included) is said as such, not as another instance.
TEST_F(InstanceLockTest, AFolderThatCannotBeWrittenIsSaidAsSuch) {
  // /sys already exists but takes no ordinary files, so the failure comes from writing the lock
  // and not from making the directory.
  auto lock = check_single_instance("/sys");
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().starts_with("the data folder /sys cannot be written (")) << lock.error();
}

TEST_F(InstanceLockTest, StaleTestDecidesFromTheRecordedProcess) {
  struct Case {
    std::string body;
    ProcessQuery query;
    std::optional<std::string> refused_pid;  // nothing: the lock is replaced
  };
  // The process list itself fails. The lock then counts as held, since nothing shows that its
  // owner is gone.
  auto cant_ask = ProcessQuery{[](std::uint32_t) -> Result<bool> { return fail("no process list"); },
                               [](std::uint32_t) { return std::optional<std::filesystem::path>(); }};
  // A lock is replaced only on proof that it is stale: the process is dead, or its pid now runs a
  // different program. An unknown recorded path proves nothing, so that lock is kept, and a path
  // marked "(deleted)" still counts as the same program. A pid with letters, a blank or no digits
  // cannot be checked, so it is refused and quoted as written; with no pid line at all the text
  // says "unknown".
  const Case cases[] = {
      {"pid=4294967295\nexe=/usr/bin/zephyrium-node\n", only(7, "/x"), std::nullopt},   // dead
      {"pid=+41\r\nexe=/opt/zephyrium-node\n", only(7, "/x"), std::nullopt},           // dead, CRLF
      {"pid=7\nexe=/opt/zephyrium-node\n", only(7, "/usr/bin/sleep"), std::nullopt},   // identifier reused
      {"pid=7\nexe=/opt/zephyrium-node\n", only(7, "/opt/zephyrium-node"), "7"},       // still running
      {"pid=7\nexe=/opt/zephyrium-node\n", only(7, "/opt/zephyrium-node (deleted)"), "7"},  // replaced binary
      {"pid=7\nexe=unknown\n", only(7, "/usr/bin/sleep"), "7"},
      {"pid=7\n", cant_ask, "7"},
      {"pid=12abc\nexe=/x\n", only(7, "/x"), "12abc"},
      {"pid=\n", only(7, "/x"), ""},
      {"pid= 5\n", only(7, "/x"), " 5"},
      {"exe=/x\nhello\n", only(7, "/x"), "unknown"},
      {"", only(7, "/x"), "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    put_lock(c.body);
    // An accepted lock is released at the end of each pass, and put_lock rewrites the file, so no
    // case depends on the one before.
    auto lock = check_single_instance(dir_, c.query);
    if (c.refused_pid) {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error(), held(*c.refused_pid));
      EXPECT_EQ(read_lock(), c.body);  // a held lock is never touched
    } else {
      ASSERT_TRUE(lock) << lock.error();
      EXPECT_EQ(read_lock(), own_body());
    }
  }
}

// A regular file stands where a parent directory is needed, so creating the path fails whatever
// rights the user has.
TEST_F(InstanceLockTest, DirectoryThatCannotBeMadeIsReported) {
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  auto lock = check_single_instance(dir_ / "file" / "data");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().rfind("failed to prepare data dir: ", 0), 0u) << lock.error();
}

}  // namespace
}  // namespace corvane
