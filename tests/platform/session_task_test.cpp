/*
 * Exercises a session task from its stored entry to its running program, using real processes and
 * a script whose log files show what ran. The fixture prepares a fresh folder and a task
 * definition; the tests install it, start it directly or through the dex autostart launcher, then
 * look at the logs and the reported status. tasks() makes a new object on each call, so what one
 * call stores must be found again by the next. The script runs on its own time, so checks poll or
 * sleep past a known delay.
 */
#include "platform/session_task.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "tests/integration/node_process.hpp"

namespace {
namespace fs = std::filesystem;
using corvane::testing::read_file;

// A line counts once its newline is written, so a run caught in the middle of its echo is not
// counted yet.
std::size_t lines_in(const fs::path& p) {
  std::string s = read_file(p);
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// Tries f every 100 ms; the call after the deadline catches a condition that came true during the
// last sleep, and a zero limit still gets one try.
template <class F>
bool eventually(F f, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return f();
}

// A task whose program is a script: each run appends "run <FOO> <folder>" to runs.log and its pid
// to pids.log, writes one line on each stream, then either fails or stays.
class SessionTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = corvane::testing::fresh_dir("session-task");
    work_ = root_ / " work; 100% \"$x\" \\ `y`";  // every character the entry escapes or quotes
    fs::create_directories(work_);
    const fs::path script = work_ / "prog.sh";
    // The final exec keeps the shell's pid, so the number written to runs.log.pids is still that
    // of the sleeping program.
    std::ofstream(script) << "#!/bin/sh\necho \"run $FOO $(pwd)\" >> \"$1\"\necho $$ >> \"$1.pids\"\n"
                             "echo out\necho err >&2\n"
                             "if [ \"$2\" = fail ]; then exit 3; fi\nexec /bin/sleep 300\n";
    ::chmod(script.c_str(), 0755);
    task_.name = "Test Task";
    task_.description = "une tâche; de test";
    task_.program = script;
    task_.args = {(root_ / "runs.log").native(), "stay"};
    task_.environment = {{"FOO", "a;b=c"}};
    task_.working_dir = work_;
    task_.out_log = work_ / "out.log";
    task_.err_log = work_ / "err.log";
    // Three restarts after the first run make four runs when all of them fail.
    task_.restart_count = 3;
    task_.restart_interval_seconds = 1;
  }
  // The task is ended before its folder goes, since a script that stays would otherwise sleep on
  // for 300 seconds.
  void TearDown() override {
    (void)tasks().end(kId);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  platform::SessionTasks tasks(fs::path supervisor = ZPHR_NODE_SUPERVISOR_BIN) const {
    return {root_ / "config" / "autostart", std::move(supervisor)};
  }
  platform::SessionTaskStatus status() const {
    auto st = tasks().query(kId);
    EXPECT_TRUE(st && *st) << (st ? "absent" : st.error());
    return st && *st ? **st : platform::SessionTaskStatus{};
  }
  fs::path runs() const { return root_ / "runs.log"; }

  static constexpr const char* kId = "test-task";
  fs::path root_, work_;
  platform::SessionTask task_;
};

TEST_F(SessionTaskTest, EntryKeepsTheDefinitionAndTheFlag) {
  auto none = tasks().query(kId);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  task_.args.push_back(" lead;ing");
  ASSERT_TRUE(tasks().install(kId, task_));
  auto st = status();
  EXPECT_EQ(st.task, task_);
  EXPECT_TRUE(st.enabled);
  EXPECT_TRUE(st.launcher_ok);
  EXPECT_FALSE(st.running);
  // The same entry read with another supervisor path no longer matches, so launcher_ok depends on
  // who asks.
  EXPECT_FALSE(tasks("/elsewhere/supervisor").query(kId).value()->launcher_ok);

  ASSERT_TRUE(tasks().set_enabled(kId, false));
  st = status();
  EXPECT_FALSE(st.enabled);
  EXPECT_EQ(st.task, task_);
  EXPECT_NE(read_file(tasks().entry_path(kId)).find("\nHidden=true\n"), std::string::npos);
  ASSERT_TRUE(tasks().set_enabled(kId, true));
  EXPECT_TRUE(status().enabled);

  auto bad = task_;
  bad.out_log = work_ / "a\nb";
  EXPECT_FALSE(tasks().install(kId, bad));
  bad = task_;
  bad.program = "prog.sh";
  EXPECT_FALSE(tasks().install(kId, bad));
  EXPECT_EQ(status().task, task_);  // the refused installs left the entry alone

  // An entry of that name that is not ours: present, pointing nowhere here.
  std::ofstream(tasks().entry_path(kId)) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/true\n";
  st = status();
  EXPECT_TRUE(st.enabled);
  EXPECT_FALSE(st.launcher_ok);
  EXPECT_NE(st.task, task_);
}

TEST_F(SessionTaskTest, FailedRunsRestartExactlyTheirCountWithTheirEnvironmentAndLogs) {
  task_.args[1] = "fail";
  ASSERT_TRUE(tasks().install(kId, task_));
  ASSERT_TRUE(tasks().run(kId));
  // Accepting more than four lines lets a surplus run end the wait and then fail the exact count
  // below.
  ASSERT_TRUE(eventually([&] { return lines_in(runs()) >= 4 && !status().running; }, std::chrono::seconds(30)));
  // Longer than the one-second restart interval, so a fifth run would have appeared by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(lines_in(runs()), 4u);
  EXPECT_EQ(read_file(runs()).substr(0, read_file(runs()).find('\n')), "run a;b=c " + work_.native());
  EXPECT_EQ(read_file(work_ / "out.log"), "out\nout\nout\nout\n");
  EXPECT_EQ(read_file(work_ / "err.log"), "err\nerr\nerr\nerr\n");
}

TEST_F(SessionTaskTest, OneInstanceStoppedByEndAndNothingStartedWhileThePortAnswers) {
  ASSERT_TRUE(tasks().install(kId, task_));
  ASSERT_TRUE(tasks().run(kId));
  ASSERT_TRUE(tasks().run(kId));  // the running one stays the only one
  ASSERT_TRUE(eventually([&] { return lines_in(runs()) == 1; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(lines_in(runs()), 1u);
  EXPECT_TRUE(status().running);
  const auto pid = static_cast<std::uint32_t>(std::stoul(read_file(fs::path(runs().native() + ".pids"))));
  EXPECT_EQ(platform::process_running(pid), true);
  ASSERT_TRUE(tasks().end(kId));
  EXPECT_FALSE(status().running);
  // There is no polling here: the program must already be gone when end() returns.
  EXPECT_EQ(platform::process_running(pid), false);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const std::uint16_t port = corvane::testing::free_port();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Nobody calls accept: the kernel completes connections to a listening socket by itself, so the
  // port answers all the same.
  ASSERT_EQ(::listen(fd, 4), 0);
  task_.guard_port = port;
  ASSERT_TRUE(tasks().install(kId, task_));
  ASSERT_TRUE(tasks().run(kId));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The one line is from the earlier run; a start despite the port would make it two.
  EXPECT_EQ(lines_in(runs()), 1u);
  EXPECT_FALSE(status().running);
  ::close(fd);
}

// The session's start as a desktop performs it: a real autostart launcher reads our entry, skips
// it while disabled and otherwise starts the supervisor, which waits the delay first.
TEST_F(SessionTaskTest, SessionStartThroughTheDesktopLauncher) {
  task_.start_delay_seconds = 1;
  // A supervisor path the Exec line has to quote; one it would have to escape is refused.
  for (std::string c : {"$", "\"", "`", "\\", "%"}) {
    EXPECT_FALSE(tasks(root_ / ("a" + c + "b") / "supervisor").install(kId, task_)) << c;
  }
  const fs::path odd = root_ / "sup dir; & 'q' (x) #1";
  fs::create_directories(odd);
  fs::create_symlink(ZPHR_NODE_SUPERVISOR_BIN, odd / "supervisor");
  const auto launched = tasks(odd / "supervisor");
  ASSERT_TRUE(launched.install(kId, task_));
  ASSERT_TRUE(launched.set_enabled(kId, false));
  fs::create_directories(root_ / "no-system-entries");
  // The config home leads dex to root_/config/autostart, where tasks() writes, and the empty
  // system folder keeps the machine's own entries from starting.
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + root_.native(),
                               "XDG_CONFIG_HOME=" + (root_ / "config").native(),
                               "XDG_CONFIG_DIRS=" + (root_ / "no-system-entries").native()};
  std::string said;
  // A failed ASSERT leaves only the lambda, so the test goes on; said keeps the launcher's output
  // for the later failure message.
  auto session = [&] {
    auto r = platform::run_captured("/usr/bin/dex", {"--verbose", "--autostart", "--environment", "GNOME"}, &env);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
    said += r->out + r->err;
  };
  session();
  // Well past the one-second delay, so a disabled entry started by mistake would have logged its
  // run.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(lines_in(runs()), 0u);

  ASSERT_TRUE(launched.set_enabled(kId, true));
  const auto started = std::chrono::steady_clock::now();
  session();
  ASSERT_TRUE(eventually([&] { return lines_in(runs()) == 1; }, std::chrono::seconds(15))) << said;
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  // status() and end() use the default supervisor path here although the entry names the link, and
  // must still find the running task.
  EXPECT_TRUE(status().running);
  ASSERT_TRUE(tasks().end(kId));
  EXPECT_FALSE(status().running);
}

}  // namespace
