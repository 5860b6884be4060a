// The host core between the page and the backend: checks before anything runs, one answer on
// the UI thread, events from any thread to the listeners of their name.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "app/host/context.hpp"
#include "app/host/host.hpp"
#include "app/host/permissions.hpp"

namespace nimbo {
namespace {

// A UI thread stand-in: tasks queue until the test runs them.
struct QueueShell : HostShell {
  // Guards tasks, which workers add to through post. scripts has no lock, so run_in_page must stay
  // on the thread that drains.
  std::mutex m;
  std::deque<std::function<void()>> tasks;
  std::vector<std::string> scripts;
  void post(std::function<void()> t) override {
    std::lock_guard l(m);
    tasks.push_back(std::move(t));
  }
  void run_in_page(std::string s) override { scripts.push_back(std::move(s)); }
  // Runs tasks in posting order until none is left, including those posted by the tasks
  // themselves.
  void drain() {
    for (;;) {
      std::function<void()> t;
      {
        // The lock is released before the task runs; a task that calls post would otherwise
        // deadlock on this mutex.
        std::lock_guard l(m);
        if (tasks.empty()) return;
        t = std::move(tasks.front());
        tasks.pop_front();
      }
      t();
    }
  }
};

// Records each call and answers from another thread. That thread is joined inside invoke, so the
// reply has been given by the time invoke returns and the tests need no waiting.
struct RecordingBackend : HostBackend {
  std::vector<std::pair<std::string, std::string>> calls;
  bool twice = false;
  // Only wallet_info is unknown, which lets a test tell "not found" from a refusal by the access
  // list.
  bool knows(std::string_view c) const override { return c != "wallet_info"; }
  void invoke(std::string cmd, std::string args, CallReply reply) override {
    calls.emplace_back(cmd, args);
    std::thread([reply, twice = twice] {
      reply(true, "{\"ok\":1}");
      if (twice) reply(false, "\"again\"");
    }).join();
  }
};

struct HostFixture : ::testing::Test {
  QueueShell shell;
  RecordingBackend backend;
  // Declared after shell, which it refers to, so it is built later and destroyed earlier.
  Host host{embedded_assets(), std::string(context::app_origin), shell};
  const CallSource page{"nimbo://localhost/index.html", "main"};
  HostFixture() { host.attach_backend(&backend); }
  // The callback refers to the local vector, so the queue is drained before returning; an answer
  // run later would write to a dead object.
  std::vector<std::string> call(const std::string& msg, const CallSource& src) {
    std::vector<std::string> answers;
    host.call(msg, src, [&](std::string a) { answers.push_back(std::move(a)); });
    shell.drain();
    return answers;
  }
};

// The backend replies twice, first with success and then with an error; only the first may reach
// the page.
TEST_F(HostFixture, AnswersOnTheUiThreadExactlyOnce) {
  backend.twice = true;
  std::vector<std::string> answers;
  host.call(R"({"cmd":"app_info","args":{"x":[1,{"y":2}]}})", page, [&](std::string a) { answers.push_back(a); });
  EXPECT_TRUE(answers.empty());  // nothing until the UI thread runs
  shell.drain();
  ASSERT_EQ(answers.size(), 1u);
  // An answer is a pair of a success flag and the payload, with the backend's JSON placed in it as
  // it is.
  EXPECT_EQ(answers[0], R"([true,{"ok":1}])");
  ASSERT_EQ(backend.calls.size(), 1u);
  EXPECT_EQ(backend.calls[0].second, R"({"x":[1,{"y":2}]})");
}

TEST_F(HostFixture, RefusalsBeforeTheBackend) {
  // The access list comes before the arguments, as the updater:check case with args 7 shows. It
  // looks at the command, the page's origin and the window label: localhost.evil is refused
  // although it begins like the real host. "nope" is refused there too, although the backend's
  // knows would accept it.
  const struct {
    std::string msg;
    CallSource src;
    std::string answer;
  } cases[] = {
      {R"({"cmd":"event:emit","args":{"event":"wallet_locked"}})", page,
       R"([false,"Command event:emit not allowed by ACL"])"},
      // Refused before its arguments are looked at.
      {R"({"cmd":"updater:check","args":7})", page, R"([false,"Command updater:check not allowed by ACL"])"},
      {R"({"cmd":"nope","args":{}})", page, R"([false,"Command nope not allowed by ACL"])"},
      {R"({"cmd":"app_info","args":{}})", {"nimbo://localhost.evil/index.html", "main"},
       R"([false,"Command app_info not allowed by ACL"])"},
      {R"({"cmd":"app_info","args":{}})", {"https://example.org/", "main"},
       R"([false,"Command app_info not allowed by ACL"])"},
      {R"({"cmd":"app_info","args":{}})", {"nimbo://localhost/", "other"},
       R"([false,"Command app_info not allowed by ACL"])"},
      {R"({"cmd":"balance","args":[1]})", page,
       R"([false,"invalid args for command `balance`: expected a JSON object"])"},
      {R"({"cmd":"wallet_info"})", page, R"([false,"Command wallet_info not found"])"},
      {R"({"args":{}})", page, R"([false,"invalid call: expected {\"cmd\": text, \"args\": object}"])"},
      {R"(not json)", page, R"([false,"invalid call: expected {\"cmd\": text, \"args\": object}"])"},
  };
  for (const auto& c : cases) {
    auto answers = call(c.msg, c.src);
    shell.drain();
    ASSERT_EQ(answers.size(), 1u) << c.msg;
    EXPECT_EQ(answers[0], c.answer) << c.msg;
  }
  EXPECT_TRUE(backend.calls.empty());
  // Absent or null arguments are an empty record.
  call(R"({"cmd":"balance"})", page);
  call(R"({"cmd":"balance","args":null})", page);
  shell.drain();
  ASSERT_EQ(backend.calls.size(), 2u);
  EXPECT_EQ(backend.calls[0].second, "{}");
  EXPECT_EQ(backend.calls[1].second, "{}");
}

TEST_F(HostFixture, EventsFromAWorkerReachOnlyListenedNames) {
  std::thread([&] { host.emit("node_status", R"({"online":true})"); }).join();
  shell.drain();
  EXPECT_TRUE(shell.scripts.empty());  // nobody listens yet

  auto answers = call(R"({"cmd":"event:listen","args":{"event":"node_status"}})", page);
  shell.drain();
  EXPECT_EQ(answers, std::vector<std::string>{"[true,null]"});
  std::thread([&] { host.emit("node_status", "{\"online\":true,\"t\":\"\xE2\x80\xA8\"}"); }).join();
  // Nobody listens to this name, so the script count below stays at one.
  std::thread([&] { host.emit("wallet_updated", ""); }).join();
  shell.drain();
  ASSERT_EQ(shell.scripts.size(), 1u);
  // The payload travels as a quoted string, hence the escaped quotes. The leading test makes the
  // script do nothing in a page that has no __NIMBO_IPC__.
  EXPECT_EQ(shell.scripts[0],
            R"(window.__NIMBO_IPC__&&window.__NIMBO_IPC__.deliver("node_status","{\"online\":true,\"t\":\"\u2028\"}");)");

  call(R"({"cmd":"event:unlisten","args":{"event":"node_status"}})", page);
  shell.drain();
  // Emitted after unlisten, so the count must still be the one from before.
  host.emit("node_status", "{}");
  shell.drain();
  EXPECT_EQ(shell.scripts.size(), 1u);
  // A listen call from elsewhere, or without its event name, registers nothing.
  EXPECT_EQ(call(R"({"cmd":"event:listen","args":{}})", page),
            std::vector<std::string>{R"([false,"invalid args `event` for command `event:listen`: command event:listen missing required key event"])"});
  shell.drain();
}

// A worker may answer after the window and its host are gone (closing while a command runs).
TEST(HostLifetime, LateAnswersReachNothing) {
  // Keeps the reply instead of answering, and is declared outside the inner block so that the
  // reply outlives both host and shell.
  struct HeldBackend : HostBackend {
    CallReply held;
    bool knows(std::string_view) const override { return true; }
    void invoke(std::string, std::string, CallReply reply) override { held = std::move(reply); }
  } backend;
  bool answered = false;
  {
    auto shell = std::make_unique<QueueShell>();
    auto host = std::make_unique<Host>(embedded_assets(), std::string(context::app_origin), *shell);
    host->attach_backend(&backend);
    host->call(R"({"cmd":"balance","args":{}})", {"nimbo://localhost/index.html", "main"},
               [&](std::string) { answered = true; });
    // The host goes first because it holds a reference to the shell.
    host.reset();
    shell.reset();
  }
  CallReply late = std::move(backend.held);
  std::thread([&] { late(true, "{}"); }).join();  // under the address checker: no use after free
  // The flag outlives the host, so an answer that still got through would be seen here.
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace nimbo
