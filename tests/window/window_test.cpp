// The real window on WebKitGTK under a private Xvfb: its title and sizes, the page under its
// policy, page calls and events through the host, storage across restarts, refused navigation.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/host/backend_link.hpp"
#include "app/host/context.hpp"
#include "app/host/permissions.hpp"
#include "app/host/window_host.hpp"
#include "app/startup.hpp"
#include "tests/integration/node_process.hpp"

// Last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>

// The toolkit keeps process-lifetime allocations (font cache, bus connection, script engine)
// that the leak checker reports at exit.
extern "C" const char* __lsan_default_suppressions() {
  // Each entry is a substring that the leak checker matches against module, source file and
  // function names in a leak's stack, so names without a version suffix such as libwebkit2gtk
  // match whichever build is loaded. The hook needs C linkage and this exact name to be found.
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libjavascriptcoregtk\nleak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk\nleak:libpango\n"
         "leak:libcairo\nleak:libharfbuzz\nleak:libgio-2.0.so\n";
}

namespace nimbo {
namespace {

namespace fs = std::filesystem;

// Set in the fresh process of this binary that runs the window over the real backend.
constexpr const char* kRealChild = "NIMBO_WINDOW_REAL_CHILD";

// One X server for the whole binary.
// Starts a private X server with this screen; its display name, or empty.
std::string start_xvfb(const char* screen, pid_t& pid) {
  // The server writes its display number to fds[1] and this process reads it from fds[0]. If the
  // pipe cannot be made, pid stays as the caller set it, and a -1 makes stop_xvfb do nothing.
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The write end stays open across exec because pipe() sets no close-on-exec flag. With
    // -displayfd the server picks a free display itself, so parallel runs do not collide on a
    // number.
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // Reached only if exec failed. _exit keeps the forked copy from running the parent's exit
    // handlers or flushing its buffers, and it closes the write end, so the parent reads end of
    // file and returns an empty name.
    _exit(127);
  }
  // Without this close the parent would hold the pipe open itself, and the read below would hang
  // instead of ending if the server died early.
  close(fds[1]);
  // The server writes its display number once it accepts clients.
  std::string number;
  for (char c; number.find('\n') == std::string::npos;) {
    const auto n = read(fds[0], &c, 1);
    if (n == 1) number += c;
    else if (n == 0 || errno != EINTR) break;
  }
  close(fds[0]);
  // A reply of "99\n" becomes ":99".
  return number.empty() ? "" : ":" + number.substr(0, number.find('\n'));
}

// The guard matters: kill with 0 would signal this process group, and with -1 every process the
// user may signal. The waitpid reaps the server so no zombie stays behind.
void stop_xvfb(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// One X server for the whole binary.
class Xvfb : public ::testing::Environment {
 public:
  void SetUp() override {
    // A child run of this binary (see RealBackend below) uses its parent's server.
    if (std::getenv(kRealChild) && std::getenv("DISPLAY")) return;
    // The display must be named in the environment before the first window opens, since the
    // toolkit connects to whatever DISPLAY says then. The tools started through run() inherit it
    // too.
    display_ = start_xvfb("1600x1000x24", pid_);
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  }
  // In a child run pid_ is still -1, so the parent's server is left running.
  void TearDown() override { stop_xvfb(pid_); }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Registered during static initialisation, before the tests run. The framework takes ownership of
// the object and deletes it.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new Xvfb);

// Backend double that notes the name of each command it gets and answers with a canned reply. The
// mutex m guards seen.
struct Recorder : HostBackend {
  std::mutex m;
  std::vector<std::string> seen;
  bool knows(std::string_view c) const override {
    return std::find(program_commands.begin(), program_commands.end(), c) != program_commands.end();
  }
  void invoke(std::string cmd, std::string args, CallReply reply) override {
    {
      // The lock ends with this block, before the worker starts, so a reply never runs while m is
      // held.
      std::lock_guard l(m);
      seen.push_back(cmd);
    }
    // Answered from a worker, as the backend does.
    std::thread([cmd, args, reply] {
      // The refusal is chosen by exact text in the serialised arguments. Replies are JSON text in
      // both outcomes, hence the inner quotes around the message.
      if (cmd == "balance" && args.find("\"amount\":\"5\"") != std::string::npos)
        return reply(false, "\"invalid args `amount` for command `balance`\"");
      // A call to balance gets {"cmd":"balance"} and lock gets null. The page policy test accepts
      // just these two shapes as proof that a command arrived.
      reply(true, cmd == "lock" ? "null" : "{\"cmd\":\"" + cmd + "\"}");
    }).detach();
  }
};

// Returns the command's standard output, or an empty string if the shell cannot be started. The
// exit status is dropped, so callers that need it append an echo of $?, and those that want error
// output add 2>&1.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

fs::path artefacts() {
  fs::path dir = fs::path(ZPHR_ARTEFACT_DIR) / "window";
  fs::create_directories(dir);
  return dir;
}

// A window with its page loaded, ready for eval. The backend is declared before the window so that
// it is destroyed after it, as the host keeps a pointer to it. The load callback captures this, so
// an Opened must stay where it was built.
struct Opened {
  Recorder backend;
  DesktopWindow window{embedded_assets()};
  bool loaded = false;

  // `real`: the backend the page talks to instead of the recorder.
  explicit Opened(const fs::path& data, HostBackend* real = nullptr) {
    // Failures throw, since a constructor cannot use the fatal assertions; the framework reports
    // the exception as a failed test. The backend is attached before run_until pumps the loop for
    // the load.
    std::string error;
    if (!window.open(data.string(), error)) throw std::runtime_error(error);
    window.host().attach_backend(real ? real : &backend);
    window.window().on_loaded([this] { loaded = true; });
    if (!window.window().run_until([this] { return loaded; }, 30000)) throw std::runtime_error("page did not load");
  }
  // The value of an async function body, as JSON text.
  std::string eval(const std::string& body, int timeout_ms = 60000) {
    // The body is asynchronous but evaluate hands back only the script's immediate value, so the
    // outcome is parked in window.__t and polled for. It is cleared first so an earlier call's
    // result is not taken for this one. Success gives {"v":...} and rejection {"e":...}; undefined
    // is turned into null because JSON.stringify would drop the key.
    std::optional<std::string> started;
    window.window().evaluate("window.__t=undefined;(async()=>{" + body +
                                 "})().then(v=>{window.__t=JSON.stringify({v:v===undefined?null:v})},"
                                 "e=>{window.__t=JSON.stringify({e:String(e&&e.message||e)})});true",
                             [&](std::optional<std::string> v) { started = v.value_or("fail"); });
    // Waits only until the script has been started; its trailing true is the immediate value.
    window.window().run_until([&] { return started.has_value(); }, timeout_ms);
    std::optional<std::string> result;
    window.window().run_until(
        [&] {
          // Each probe's callback arrives through the window's loop, so the predicate pumps that
          // loop itself. The text null means the promise has not settled yet, and the 10 ms pause
          // keeps the polling from spinning.
          std::optional<std::string> got;
          bool done = false;
          window.window().evaluate("window.__t===undefined?null:window.__t", [&](std::optional<std::string> v) {
            got = v;
            done = true;
          });
          window.window().run_until([&] { return done; }, 10000);
          if (got && *got != "null") result = got;
          if (!result) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return result.has_value();
        },
        timeout_ms);
    // This is not JSON of either result form, so a comparison with an expected value fails and
    // shows the reason.
    if (!result) return "timeout";
    // The stored text is a JSON string of a JSON text.
    std::string s = *result;
    // Drops the outer quotes and one level of escaping: the text "{\"v\":1}" with its quotes
    // becomes {"v":1}. Escapes that belong to the inner JSON were doubled, so they come out as
    // single ones.
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      if (s[i] == '\\' && i + 2 < s.size()) {
        ++i;
        out += s[i] == 'n' ? '\n' : s[i];
      } else {
        out += s[i];
      }
    }
    return out;
  }
};

// The process id keeps a child run's directories apart from its parent's. Ids are reused over
// time, so leftovers under the same name are removed first.
fs::path fresh_dir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("nimbo-window-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The result is false both when the snapshot fails and when no answer comes within 15 seconds. The
// callback needs the loop to be pumped.
bool snapshot_to(Opened& w, const std::string& name) {
  bool shot = false, done = false;
  w.window.window().snapshot((artefacts() / name).string(), [&](bool ok) { shot = ok, done = true; });
  w.window.window().run_until([&] { return done; }, 15000);
  return shot;
}

TEST(DesktopWindow, TitleSizesAndScreenshot) {
  Opened w(fresh_dir("sizes"));
  const std::string title(context::window_title);
  // Let the window manager-less server map it.
  w.window.window().run_until([] { return false; }, 500);
  // A separate process looks the window up by title, so the sizes are those the X server holds,
  // not those the program believes it set.
  const std::string info = run("xwininfo -name '" + title + "' 2>&1");
  EXPECT_NE(info.find("Width: 1240"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 800"), std::string::npos) << info;
  // (1600 - 1240) / 2 = 180.
  EXPECT_NE(info.find("Absolute upper-left X:  180"), std::string::npos) << info;  // centred on 1600x1000
  const auto id_at = info.find("Window id: ");
  ASSERT_NE(id_at, std::string::npos) << info;
  // "Window id: " is 11 characters long, so the id is the text from there to the next space.
  const std::string id = info.substr(id_at + 11, info.find(' ', id_at + 11) - id_at - 11);
  const std::string hints = run("xprop -id " + id + " WM_NORMAL_HINTS _NET_WM_NAME 2>&1");
  EXPECT_NE(hints.find("minimum size: 1000 by 660"), std::string::npos) << hints;
  EXPECT_NE(hints.find("\"" + title + "\""), std::string::npos) << hints;
  EXPECT_EQ(w.eval("return document.title"), "{\"v\":\"Nimbo Wallet\"}");
  bool shot = false, done = false;
  w.window.window().snapshot((artefacts() / "access-screen.png").string(), [&](bool ok) { shot = ok, done = true; });
  w.window.window().run_until([&] { return done; }, 15000);
  EXPECT_TRUE(shot);
}

// On a 1366 x 768 screen the window opens whole within it (in a child run of this binary on a
// server of that size).
TEST(DesktopWindow, OpensWithinASmallScreen) {
  // The test has two roles: with this variable set it is the child that opens the window,
  // otherwise the parent that starts the smaller server and judges the child's exit status.
  if (std::getenv("NIMBO_WINDOW_SMALL_CHILD")) {
    Opened w(fresh_dir("small"));
    w.window.window().run_until([] { return false; }, 500);
    const std::string info = run("xwininfo -name '" + std::string(context::window_title) + "' 2>&1");
    // Reads the number after a label; stoi skips the padding spaces. A missing label gives -1.
    auto field = [&](const std::string& name) {
      const auto at = info.find(name);
      return at == std::string::npos ? -1 : std::stoi(info.substr(at + name.size()));
    };
    const int x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
    const int width = field("Width:"), height = field("Height:");
    // The corners must lie on the screen: a window 1240 wide may start no further right than 1366
    // - 1240 = 126.
    EXPECT_GE(x, 0) << info;
    EXPECT_GE(y, 0) << info;
    EXPECT_LE(x + width, 1366) << info;
    EXPECT_LE(y + height, 768) << info;
    EXPECT_GE(width, 1000) << info;
    EXPECT_TRUE(snapshot_to(w, "access-1366x768.png"));
    // _Exit does not flush stdio, and output to a pipe is buffered, so without this the parent
    // would lose the child's report.
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  pid_t server = -1;
  const std::string display = start_xvfb("1366x768x24", server);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  // The real-child variable is set as well because, together with DISPLAY, it makes the
  // environment's SetUp keep this server instead of starting its own. The binary's path is
  // resolved here, since inside the shell /proc/self/exe would name another program.
  const std::string out = run("DISPLAY=" + display + " NIMBO_WINDOW_SMALL_CHILD=1 " + std::string(kRealChild) + "=1 " +
                              fs::read_symlink("/proc/self/exe").string() +
                              " --gtest_filter=DesktopWindow.OpensWithinASmallScreen 2>&1; echo \"exit=$?\"");
  stop_xvfb(server);
  // A crash or a failed check gives another status, and the captured output is then printed.
  EXPECT_NE(out.find("\nexit=0"), std::string::npos) << out;
}

}  // namespace
}  // namespace nimbo

namespace nimbo {
namespace {

TEST(DesktopWindow, PageRunsUnderItsPolicyAndReachesTheHost) {
  Opened w(fresh_dir("page"));
  // The policy is in force: an inline script added at run time does not run; styles do apply.
  EXPECT_EQ(w.eval("const s=document.createElement('script');s.textContent='window.__ran=1';"
                   "document.head.appendChild(s);await new Promise(r=>setTimeout(r,100));"
                   "document.body.style.outlineColor='rgb(1, 2, 3)';"
                   "return [window.__ran===undefined, getComputedStyle(document.body).outlineColor]"),
            R"x({"v":[true,"rgb(1, 2, 3)"]})x");
  // In strict mode, adding a property to a frozen object throws, so reaching the catch with
  // isFrozen true is the expected path; a successful write would return 'added'.
  EXPECT_EQ(w.eval("'use strict';try{Object.prototype.__x=1;return 'added'}catch(e){return Object.isFrozen(Object.prototype)}"),
            R"({"v":true})");
  // Every program command reaches the backend.
  std::string all = "const r=[];for(const c of " ;
  // Builds an array literal such as ['balance','lock',]; the trailing comma adds no element in
  // JavaScript. Calls are awaited one by one, and a refusal leaves its text in r, which fails the
  // strict comparison with true.
  all += "[";
  for (auto c : program_commands) all += "'" + std::string(c) + "',";
  all += "]){r.push(await invoke(c,{}).then(v=>v&&v.cmd===c||v===null,e=>String(e)))}return r.every(x=>x===true)";
  // Forgets commands the page sent while loading, so that they cannot stand in for the ones sent
  // below.
  w.backend.seen.clear();
  EXPECT_EQ(w.eval(all), R"({"v":true})");
  {
    std::lock_guard l(w.backend.m);
    std::set<std::string> seen(w.backend.seen.begin(), w.backend.seen.end());
    for (auto c : program_commands) EXPECT_TRUE(seen.count(std::string(c))) << c;
  }
  // Emitting, the update plugin and names outside the list are refused with their text.
  EXPECT_EQ(w.eval("const out=[];for(const p of [invoke('event:emit',{event:'wallet_locked'}),"
                   "window.__NIMBO_UPDATER__.check(),invoke('App_Info'),invoke('window:set_title',{title:'x'})])"
                   "out.push(await p.then(()=>'ran',e=>e));return out"),
            R"({"v":["Command event:emit not allowed by ACL","Command updater:check not allowed by ACL",)"
            R"("Command App_Info not allowed by ACL","Command window:set_title not allowed by ACL"]})");
  // The recorder has no such message, so this refusal comes from the host's side before the
  // backend is invoked.
  EXPECT_EQ(w.eval("return await invoke('balance',[1]).then(()=>'ran',e=>e)"),
            R"({"v":"invalid args for command `balance`: expected a JSON object"})");
}

TEST(DesktopWindow, EventsFromAWorkerReachTheirListener) {
  Opened w(fresh_dir("events"));
  // The listener's results and its unsubscribe function are kept on window because each eval body
  // is a function of its own and its locals are gone by the next call.
  EXPECT_EQ(w.eval("window.__got=[];window.__un=await listen('node_status',e=>window.__got.push(e.payload));return 1"),
            R"({"v":1})");
  // The join happens while this thread is not pumping the loop, so emit must hand the event over
  // without waiting for the page; otherwise this would deadlock.
  std::thread([&] { w.window.host().emit("node_status", R"({"online":true,"peers":3})"); }).join();
  EXPECT_EQ(w.eval("for(let i=0;i<200&&!window.__got.length;i++)await new Promise(r=>setTimeout(r,10));"
                   "await window.__un();return window.__got"),
            R"({"v":[{"online":true,"peers":3}]})");
  // The listener was removed above, so this second event must leave the count at 1.
  std::thread([&] { w.window.host().emit("node_status", "{}"); }).join();
  EXPECT_EQ(w.eval("await new Promise(r=>setTimeout(r,200));return window.__got.length"), R"({"v":1})");
}

TEST(DesktopWindow, NavigationAndNewWindowsAreRefused) {
  Opened w(fresh_dir("nav"));
  // A dropped file would open as file://; it is refused like any page off the app scheme.
  for (const char* target : {"file:///etc/hostname", "https://example.org/", "about:blank"}) {
    w.eval(std::string("location.href='") + target + "';return 1");
    // The eval returns before the navigation is decided; pumping for 400 ms gives a wrongly
    // allowed one time to show in location.href.
    w.window.window().run_until([] { return false; }, 400);
    EXPECT_EQ(w.eval("return location.href"), R"({"v":"nimbo://localhost/index.html"})") << target;
  }
  // The app's own address is used here, so the refusal concerns the new window and not the target.
  EXPECT_EQ(w.eval("return window.open('nimbo://localhost/index.html')===null"), R"({"v":true})");
}

TEST(DesktopWindow, StoredKeysSurviveARestart) {
  const fs::path data = fresh_dir("storage");
  {
    // The inner scope destroys the first window before a second one opens on the same data
    // directory.
    Opened w(data);
    EXPECT_EQ(w.eval("localStorage.setItem('nw.hide','1');return localStorage.getItem('nw.hide')"), R"({"v":"1"})");
  }
  Opened again(data);
  EXPECT_EQ(again.eval("return [localStorage.getItem('nw.hide'),document.body.classList.contains('hide-amounts')]"),
            R"({"v":["1",false]})");
}

}  // namespace
}  // namespace nimbo

// ---- the window over the real backend ---------------------------------------------------------

namespace nimbo {
namespace {

// The backend's events go to the window once it is open.
struct LateEvents final : EventSink {
  // The set-up needs an event sink before the window exists, so the host is filled in later. It is
  // atomic because worker threads may emit while the main thread stores it; until then events are
  // dropped.
  std::atomic<Host*> host{nullptr};
  void emit(std::string_view name, std::string_view payload) override {
    // One load serves both the check and the call, so both see the same pointer.
    if (Host* h = host.load()) h->emit(std::string(name), std::string(payload));
  }
};

// Resizes the window as a user would (no window manager runs on the private server).
bool resize_window(const std::string& title, int width, int height) {
  const std::string info = run("xwininfo -name '" + title + "' 2>&1");
  const auto at = info.find("Window id: ");
  if (at == std::string::npos) return false;
  // The id is printed in hexadecimal with a 0x prefix, which base 16 accepts, and parsing stops at
  // the space after it.
  const unsigned long id = std::stoul(info.substr(at + 11), nullptr, 16);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XResizeWindow(d, id, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // Waits until the server has processed the request. The page learns its new size later, so
  // callers poll for it.
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}


// In the fresh child process: a node of ours on 127.0.0.1, the program's set-up with its settings
// pre-written (this PC's node chosen, the node above), the window over the dispatcher. The
// program's tasks end with the process, as in the program itself.
void run_real_window() {
  // The order below matters: environment first, then the node, the settings file, the worker
  // threads, the set-up, and last the window that receives events. The paths lie under one fresh
  // root, so the run does not touch the user's own wallet or settings.
  const fs::path root = fresh_dir("real");
  const auto dir = [&](const char* name) { return (root / name).string(); };
  for (const auto& [k, v] : std::map<std::string, std::string>{
           {"HOME", dir("home")}, {"APPDATA", dir("roaming")}, {"LOCALAPPDATA", dir("local")},
           {"XDG_CONFIG_HOME", dir("config")}, {"XDG_DATA_HOME", dir("data")},
           {"ZEPHYRIUM_MESH", "0"}, {"ZEPHYRIUM_NOSTR", "0"}, {"ZEPHYRIUM_DHT", "0"}, {"ZEPHYRIUM_DHT_ANNOUNCE", "0"},
           {"ZEPHYRIUM_NO_UPNP", "1"}, {"ZEPHYRIUM_BOOTSTRAP_PEERS", ""}})
    setenv(k.c_str(), v.c_str(), 1);
  const std::uint16_t port = corvane::testing::free_port();
  corvane::testing::NodeProcess node({}, corvane::testing::loopback_node_env(root / "node", port, {{"ZEPHYRIUM_BIND", "127.0.0.1"}}),
                                     root);
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  fs::create_directories(root / "roaming" / "org.zephyrium.wallet");
  // The stream is a temporary, so the file is closed and written out at the end of this statement,
  // before setup_app runs.
  std::ofstream(root / "roaming" / "org.zephyrium.wallet" / "settings.json")
      << R"({"node":")" << addr << R"(","data_dir":")" << dir("wallets") << R"(","node_mode":"local","node_consent_at":1})";
  // Probes only whether a TCP connection to the port is accepted; nothing is sent.
  const auto answers = [port] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  };
  bool listening = false;
  // Tries up to 300 times with 100 ms between, about 30 seconds, and stops without a further sleep
  // once a connection succeeds.
  for (int i = 0; i < 300 && !(listening = answers()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(listening) << node.err();

  boost::asio::io_context runtime;
  // Keeps runtime.run() from returning while no task is queued; without it the workers could end
  // before the set-up posts anything.
  auto work = boost::asio::make_work_guard(runtime);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&runtime] { runtime.run(); });
  auto events = std::make_shared<LateEvents>();
  auto state = setup_app(runtime.get_executor(), events);
  ASSERT_TRUE(state) << state.error();
  DispatcherBackend backend(*state);
  Opened w(root / "webview", &backend);
  // From here on backend events reach the page.
  events->host = &w.window.host();

  // A wallet made by the backend, then the access screen's own unlock form.
  EXPECT_EQ(w.eval("const r=await invoke('create_wallet',{password:'Correct-Horse-9',confirm:'Correct-Horse-9'});"
                   "await invoke('lock');window.__path=r.info.path;window.__addr=r.info.stealth_address;"
                   "await loadWalletList();const sel=document.getElementById('wallet-select');sel.value=window.__path;"
                   "const box=document.getElementById('lock-node-consent');if(!box.checked)box.click();"
                   "document.getElementById('unlock-pwd').value='Correct-Horse-9';"
                   "document.querySelector('#t-unlock button[type=submit]').click();"
                   "for(let i=0;i<1200&&document.getElementById('app').hidden&&!document.getElementById('unlock-err').textContent;i++)"
                   "await new Promise(r=>setTimeout(r,100));"
                   "for(let i=0;i<600&&(state.balance===null||!document.getElementById('recent').textContent);i++)"
                   "await new Promise(r=>setTimeout(r,100));"
                   "return [['node-consent','lock','app'].filter(id=>!document.getElementById(id).hidden),"
                   "document.getElementById('v-home').classList.contains('active'),document.getElementById('unlock-err').textContent,"
                   "document.getElementById('side-addr').textContent===short(window.__addr,12,6),"
                   "document.getElementById('recent').textContent,document.getElementById('bal-public').textContent]",
                   180000),
            R"({"v":[["app"],true,"",true,"Aucune transaction pour l'instant.","0 ZPHR"]})");

  // "Miner un bloc" against the node: a balance on the home screen.
  const std::string mined = w.eval(
      "document.getElementById('btn-mine').click();"
      "for(let i=0;i<1200&&document.getElementById('bal-public').textContent==='0 ZPHR';i++)await new Promise(r=>setTimeout(r,100));"
      "const b=await invoke('balance');const m=document.getElementById('mine-msg').textContent;"
      "return [/^Bloc #1 miné \\(/.test(m)&&m.endsWith('Récompense créditée au compte.'),b.public_account>0,"
      "document.getElementById('bal-public').textContent===b.public_account+' ZPHR',"
      "document.querySelector('#recent').textContent===\"Aucune transaction pour l'instant.\"||document.querySelectorAll('#recent .tx-row').length>0]",
      180000);
  // In order: the message names block 1 and ends with the credited reward, the backend reports a
  // positive public balance, the home screen shows that same number, and the recent list holds
  // either its empty text or at least one row.
  EXPECT_EQ(mined, R"({"v":[true,true,true,true]})");

  // Two views at the default and the minimum size, as artefacts.
  const std::string title(context::window_title);
  const auto size = [&] { return w.eval("return [innerWidth,innerHeight]"); };
  w.window.window().run_until([] { return false; }, 300);
  // The page's inner area equals the window's default size, so nothing else takes room inside the
  // window.
  EXPECT_EQ(size(), R"({"v":[1240,800]})");
  EXPECT_TRUE(snapshot_to(w, "home-default.png"));
  // Waits up to 100 x 50 ms, 5 seconds, for the code to be drawn, and checks that the page shows
  // the address the backend returned at creation.
  EXPECT_EQ(w.eval("show('receive');for(let i=0;i<100&&!document.querySelector('#qr > svg');i++)await new Promise(r=>setTimeout(r,50));"
                   "return !!document.querySelector('#qr > svg')&&document.getElementById('rcv-addr').dataset.addr===window.__addr"),
            R"({"v":true})");
  EXPECT_TRUE(snapshot_to(w, "receive-default.png"));
  ASSERT_TRUE(resize_window(title, 1000, 660));
  // The resize reaches the page asynchronously, so its own size is polled before the snapshot is
  // taken.
  w.window.window().run_until([&] { return size() == R"({"v":[1000,660]})"; }, 10000);
  EXPECT_EQ(size(), R"({"v":[1000,660]})");
  EXPECT_TRUE(snapshot_to(w, "receive-min.png"));
  EXPECT_EQ(w.eval("show('home');return document.getElementById('v-home').classList.contains('active')"), R"({"v":true})");
  w.window.window().run_until([] { return false; }, 300);
  EXPECT_TRUE(snapshot_to(w, "home-min.png"));

  // The node is stopped before its directory is removed, so it cannot write there during the
  // removal.
  node.kill_now();
  fs::remove_all(root);
  std::fflush(stdout);
  // Ends the process without destructors, so the worker threads still inside runtime.run() need
  // not be joined. The status carries the test result to the parent.
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(DesktopWindowReal, HomeAfterUnlockMiningAndTwoViewsAtBothSizes) {
  // The scenario runs in a process of its own because it rewrites the environment and leaves
  // threads running until exit.
  if (std::getenv(kRealChild)) return run_real_window();
  const std::string out = run(std::string(kRealChild) + "=1 " + fs::read_symlink("/proc/self/exe").string() +
                              " --gtest_filter=DesktopWindowReal.* 2>&1; echo \"exit=$?\"");
  EXPECT_NE(out.find("\nexit=0"), std::string::npos) << out;
}

}  // namespace
}  // namespace nimbo
