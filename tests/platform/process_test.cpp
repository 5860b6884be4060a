#include "platform/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

TEST(Process, RunningProcessesAndTheirProgram) {
  auto self = platform::current_pid();
  EXPECT_EQ(self, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(platform::process_running(self), true);
  ASSERT_TRUE(platform::current_exe());
  EXPECT_EQ(platform::process_exe(self), platform::current_exe());
  EXPECT_EQ(platform::current_exe()->filename(), "platform_tests");

  // Identifiers that would address groups of processes never count as running.
  for (std::uint32_t pid : {0u, 4294967295u, 2147483648u}) {
    EXPECT_EQ(platform::process_running(pid), false) << pid;
  }
}

TEST(Process, EndedChildIsNotRunning) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Wait until the child has ended without reaping it: a zombie has ended too.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(platform::process_running(static_cast<std::uint32_t>(child)), false);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(platform::process_running(static_cast<std::uint32_t>(child)), false);
  EXPECT_FALSE(platform::process_exe(static_cast<std::uint32_t>(child)));
}

TEST(Process, CapturedRunDrainsBothStreams) {
  // More than a pipe holds on each stream, and a read of standard input that must see its end.
  auto run = platform::run_captured(
      "/bin/sh", {"-c", "head -c 200000 /dev/zero; head -c 200000 /dev/zero >&2; read x; echo \"[$x]\"; exit 3"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->out.size(), 200000u + 3);
  EXPECT_EQ(run->out.substr(200000), "[]\n");
  EXPECT_EQ(run->err.size(), 200000u);
  auto missing = platform::run_captured("/nonexistent/program", {});
  EXPECT_FALSE(missing);
}

// A program given by a relative name would be found in the current folder, which may hold anything.
TEST(Process, OnlyAbsoluteProgramsAreStarted) {
  const auto dir = std::filesystem::temp_directory_path() / ("zphr-planted-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "prog") << "#!/bin/sh\ntouch ran\n";
  }
  std::filesystem::permissions(dir / "prog", std::filesystem::perms::owner_all);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto captured = platform::run_captured("prog", {});
  auto detached = platform::spawn_detached("./prog", {});
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), "chemin de programme non absolu refusé : prog");
  EXPECT_FALSE(detached);
  usleep(300000);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  std::filesystem::remove_all(dir);
}
