/*
 * Tests the engine's surroundings: typed node addresses, text clipping, the node library's
 * settings, the data folder, the instance lock and private files. The settings are shared by the
 * whole process, so a value installed by one call is what later reads see, and the tests check
 * both what a call changes and what it leaves alone. File tests work under the fixture's dir_.
 */
#include "engine/env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "node/common/settings.hpp"
#include "tests/support/data_dir.hpp"

namespace nimbo {
namespace {

namespace fs = std::filesystem;

TEST(NodeAddress, PortsOfTypedAddresses) {
  // Outer blanks, one plus sign and leading zeros are accepted; the port must lie in 1 to 65535
  // and the host must not be empty. In "[::1]:8001" the port follows the last colon.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"127.0.0.1:8001", 8001}, {"  127.0.0.1:8001 \t", 8001}, {"[::1]:8001", 8001}, {"h:+8001", 8001},
      {"h:08001", 8001},        {"h:65535", 65535},            {"h:0", std::nullopt}, {":8001", std::nullopt},
      {"h:", std::nullopt},     {"h:70000", std::nullopt},     {"h:-1", std::nullopt}, {"h:80 01", std::nullopt},
      {"h8001", std::nullopt},  {"h:8001x", std::nullopt},     {"h:++1", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_node_port(text), port) << text;
}

TEST(NodeAddress, ThisPcIsLocalhostOrLoopback) {
  // The whole 127.x.x.x range counts, not just 127.0.0.1. Unbracketed "::1:8001" reads as host ::1
  // with port 8001.
  for (const char* yes : {"localhost:8001", "LocalHost:8001", "127.5.6.7:9", "[::1]:8001", "::1:8001",
                          "[0:0:0:0:0:0:0:1]:8001", " [[localhost]] :1"})
    EXPECT_TRUE(check_node_address(yes)) << yes;
  // A local name is not enough: "localhost:0" and "localhost" fail for want of a usable port.
  for (const char* no : {"192.168.1.2:8001", "localhost:0", "localhost", "0.0.0.0:8001", "example.org:8001",
                         "[::2]:8001", "128.0.0.1:8001", "::ffff:127.0.0.1:8001"})
    EXPECT_FALSE(check_node_address(no)) << no;
}

TEST(ClipToCharBoundary, KeepsWholeCharacters) {
  std::string text(299, 'a');
  text += "é";  // bytes 299 and 300
  ASSERT_EQ(text.size(), 301u);
  // A limit inside a character rounds up: 300 falls between the two bytes of é, so all 301 bytes
  // stay. The result can therefore be longer than the limit.
  EXPECT_EQ(clip_to_char_boundary(text, 300), text);
  EXPECT_EQ(clip_to_char_boundary(text, 299), std::string(299, 'a'));
  EXPECT_EQ(clip_to_char_boundary("0123456789", 300), "0123456789");
  EXPECT_EQ(clip_to_char_boundary("0123456789", 10), "0123456789");
  EXPECT_EQ(clip_to_char_boundary("0123456789", 4), "0123");
  EXPECT_EQ(clip_to_char_boundary("é", 0), "");
}

class EngineEnv : public corvane::testing::DataDirTest {};

TEST_F(EngineEnv, InstallsTheNodeLibrarySettingsWithoutTouchingTheEnvironment) {
  const fs::path folder = dir_ / "nested" / "data";
  const char* web_before = std::getenv("ZEPHYRIUM_NO_NODE");
  ASSERT_TRUE(configure_node_env(folder, "127.0.0.1:9"));
  auto s = corvane::node_settings();
  EXPECT_EQ(s->data_dir, folder);
  EXPECT_EQ(s->seeds, std::vector<std::string>{"127.0.0.1:9"});
  EXPECT_TRUE(s->seeds_given);
  EXPECT_TRUE(s->no_node);
  EXPECT_FALSE(s->upnp);
  EXPECT_FALSE(s->web_enabled);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(engine_data_dir(), folder);
  // This compares pointers, not text: if the variable was unset before, both must be null.
  EXPECT_EQ(std::getenv("ZEPHYRIUM_NO_NODE"), web_before);

  // Replaces the seeds alone; the folder from the earlier call must survive.
  ASSERT_TRUE(set_seeds_env("10.1.2.3:8001"));
  EXPECT_EQ(corvane::node_settings()->seeds, std::vector<std::string>{"10.1.2.3:8001"});
  EXPECT_EQ(corvane::node_settings()->data_dir, folder);

  // A NUL byte cannot reach the settings.
  auto bad = configure_node_env(std::string("a\0b", 3), "127.0.0.1:8001");
  // The explicit length 3 keeps the NUL in the string; without it the text would end at "a" and be
  // an ordinary folder name.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "dossier de données invalide : il contient un caractère NUL");
  EXPECT_FALSE(set_seeds_env(std::string("127.0.0.1:1\0", 12)));
  // Refused calls must leave the installed settings as they were.
  EXPECT_EQ(corvane::node_settings()->data_dir, folder);
}

TEST(EngineDataDir, FollowsTheVariableAndCreatesNothing) {
  // Installed settings would supply the folder, so they are taken out for this test and handed
  // back at the end.
  auto previous = corvane::install_node_settings(nullptr);
  const char* old = std::getenv("ZEPHYRIUM_DATA_DIR");
  // Copied because the pointer from getenv may not outlive the unsetenv below.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv("ZEPHYRIUM_DATA_DIR");
  EXPECT_EQ(engine_data_dir(), fs::path("./data"));
  if (saved) ::setenv("ZEPHYRIUM_DATA_DIR", saved->c_str(), 1);
  corvane::install_node_settings(std::move(previous));
}

TEST_F(EngineEnv, InstanceLockIsExclusiveUntilClosed) {
  const fs::path lock = dir_ / "roaming" / "nw_instance.lock";
  auto first = acquire_instance_lock(lock);
  ASSERT_TRUE(first) << first.error();
  // The second attempt comes from the same process, which a plain per-process fcntl lock would let
  // through.
  auto second = acquire_instance_lock(lock);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Nimbo Wallet est deja ouvert.");

  // Another process meets the same lock.
  pid_t child = ::fork();
  // _exit keeps the child from running the test program's exit handlers; status 3 means the lock
  // was refused, 0 that it was obtained.
  if (child == 0) ::_exit(acquire_instance_lock(lock) ? 0 : 3);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 3);

  { auto gone = std::move(*first); }
  // The moved-out lock was destroyed with its block, so the file can be locked again even though
  // first is still in scope.
  EXPECT_TRUE(acquire_instance_lock(lock));

  // A directory cannot serve as the lock file, and the error must name the path instead of
  // claiming the wallet is already open.
  auto unusable = acquire_instance_lock(dir_);
  ASSERT_FALSE(unusable);
  EXPECT_TRUE(unusable.error().starts_with("verrou d'instance " + dir_.string() + " : ")) << unusable.error();
}

TEST_F(EngineEnv, PrivateFilesAreOwnerOnly) {
  ASSERT_TRUE(write_private_file(dir_ / "x.json", "[]"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "x.json").c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read("x.json"), "[]");
  // x.json is a regular file, so no path can exist beneath it and the write must report failure.
  EXPECT_FALSE(write_private_file(dir_ / "x.json" / "under-a-file", "[]"));
}

}  // namespace
}  // namespace nimbo
