// The built node program, run as separate processes on 127.0.0.1.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "tests/integration/node_process.hpp"
#include "tests/support/chain_builder.hpp"

namespace corvane::testing {
namespace {

// Every test here launches the built node as a child process and judges it from outside: by its
// exit status, its captured output, its lock file, and its answers on the peer port or over HTTP.
// The fixture gives each test a fresh directory and one set of settings, so a second process
// started with the same settings finds what the first left on disk. Where a test restarts the
// node, the first process lives in an inner block and is dead before its ports and data directory
// are used again.
class NodeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fresh_dir("node-program");
    // Only the path is set; the program creates the directory itself, and a test that plants a
    // lock file must create it first.
    data_ = work_ / "data";
  }
  // Runs after the test body's locals are destroyed, so each NodeProcess has already killed its
  // child when the directory goes.
  void TearDown() override { std::filesystem::remove_all(work_); }
  // Nothing here may reach past 127.0.0.1.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e = {{"ZEPHYRIUM_DATA_DIR", data_.string()}, {"ZEPHYRIUM_WEB", "0"},
                                            {"ZEPHYRIUM_NO_UPNP", "1"},            {"ZEPHYRIUM_MESH", "0"},
                                            {"ZEPHYRIUM_DHT", "0"},                {"ZEPHYRIUM_NOSTR", "0"},
                                            {"ZEPHYRIUM_SEEDS", "127.0.0.1:1"}};
    // Assignment lets a test's value win over a default: {"ZEPHYRIUM_WEB", "1"} replaces the "0"
    // above, where an insert would have kept it.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  std::filesystem::path lock_path() const { return data_ / "zephyrium.instance.lock"; }
  std::string held(const std::string& pid) const {
    return "another Zephyrium instance appears to be running (pid " + pid + ").\nlock file: " +
           lock_path().string() + "\nstop the other process before starting a new local node.\n";
  }
  std::filesystem::path work_, data_;
};

// The body of a GET answered on 127.0.0.1, retried until the site listens; nothing when it never does.
std::optional<std::string> http_body(std::uint16_t port, const std::string& path) {
  // A refused connection costs one 100 ms pause, so a site that never listens gives up after about
  // 10 s. Each try takes a new socket.
  for (int i = 0; i < 100; ++i) {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) {
      // "Connection: close" makes the server end the connection after its answer, which is what
      // ends the read loop below.
      std::string req = "GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
      boost::asio::write(s, boost::asio::buffer(req), ec);
      std::string answer;
      char buf[4096];
      for (;;) {
        std::size_t n = s.read_some(boost::asio::buffer(buf), ec);
        // Appended before the error is looked at: at end of stream n is 0 and nothing is added.
        answer.append(buf, n);
        if (ec) break;
      }
      // The status line is not examined, so an answer with an empty body yields "", distinct from
      // the nullopt of no answer. An answer cut off before the blank line is asked for again.
      auto end = answer.find("\r\n\r\n");
      if (end != std::string::npos) return answer.substr(end + 4);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// Folds no answer and an answer of another kind into the same nullopt, so a caller needs one
// check.
std::optional<messages::Status> status_of(const std::optional<NodeMessage>& m) {
  if (!m) return std::nullopt;
  if (auto* s = std::get_if<NodeMessage::Status>(&m->value)) return *s;
  return std::nullopt;
}

TEST_F(NodeProgram, ServerModeAnswersStatusAndComesBackAfterAKill) {
  const auto port = free_port();
  auto e = env({{"ZEPHYRIUM_SERVER", "1"}, {"ZEPHYRIUM_P2P_PORT", std::to_string(port)}});
  {
    NodeProcess node({}, e, work_);
    auto status = status_of(ask_node(port, NodeMessage{NodeMessage::GetStatus{}}));
    ASSERT_TRUE(status) << node.out() << node.err();
    EXPECT_EQ(status->port, port);
    EXPECT_EQ(status->blocks, 0u);
    // The listener can answer before the main task has printed its last lines.
    for (int i = 0; i < 200 && node.out().find("Interface web desactivee") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // SIGKILL leaves the program no chance to tidy up, so a lock file taken at the start would
    // still be there for the check below.
    node.kill_now();
    EXPECT_NE(node.out().find("P2P node started on port " + std::to_string(port)), std::string::npos);
    EXPECT_NE(node.out().find("Interface web desactivee (ZEPHYRIUM_WEB=0)."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(lock_path()));  // server mode takes no lock
  }
  NodeProcess again({}, e, work_);
  auto status = status_of(ask_node(port, NodeMessage{NodeMessage::GetStatus{}}));
  ASSERT_TRUE(status) << again.out() << again.err();
  EXPECT_EQ(again.err().find("failed"), std::string::npos) << again.err();
}

TEST_F(NodeProgram, SubmittedBlocksAreKeptAcrossAKill) {
  ChainBuilder chain(4);
  chain.extend_to(3);
  const auto port = free_port();
  auto e = env({{"ZEPHYRIUM_SERVER", "1"}, {"ZEPHYRIUM_P2P_PORT", std::to_string(port)}});
  {
    NodeProcess node({}, e, work_);
    ASSERT_TRUE(status_until(port, [](auto&) { return true; })) << node.err();
    // One at a time: a block whose parent the node does not hold yet is not kept.
    std::optional<messages::Status> status;
    for (const auto& b : chain.blocks) {
      // Nothing is awaited, so ask_node returns nullopt even when the block was sent; whether the
      // node kept it shows only in the status asked next.
      ask_node(port, NodeMessage{NodeMessage::NewBlockFull{b}}, std::chrono::seconds(5), false);
      // status_until returns the last status seen even when the condition never held. If block 2
      // were refused, the count would stay at 1 and the check for 3 after the loop would fail.
      status = status_until(port, [&](const messages::Status& s) { return s.blocks == b.index; });
    }
    ASSERT_TRUE(status) << node.out() << node.err();
    EXPECT_EQ(status->blocks, 3u) << node.out() << node.err();
    // Killed as soon as the count is 3, with no orderly shutdown: the second run has to find the
    // blocks on disk, as its one seed is a dead port.
    node.kill_now();
  }
  NodeProcess again({}, e, work_);
  auto status = status_of(ask_node(port, NodeMessage{NodeMessage::GetStatus{}}));
  ASSERT_TRUE(status) << again.out() << again.err();
  EXPECT_EQ(status->blocks, 3u) << again.out() << again.err();
}

TEST_F(NodeProgram, PeerPortOfTheWebSiteIsFatalBeforeTheBlocksLoad) {
  // No web port is set and the site is switched off, yet the clash is still fatal: 8080 in the
  // message is the program's own default. "yes" turns server mode on just as "1" does.
  NodeProcess node({}, env({{"ZEPHYRIUM_SERVER", "yes"}, {"ZEPHYRIUM_P2P_PORT", "8080"}}), work_);
  EXPECT_EQ(node.wait_exit(), 1);
  EXPECT_EQ(node.err(),
            "FATAL: web port 8080 conflicts with P2P port 8080. Set PORT or ZEPHYRIUM_WEB_PORT to a different "
            "value.\n");
  EXPECT_EQ(node.out().find("block(s) from disk"), std::string::npos) << node.out();
}

TEST_F(NodeProgram, LockOfARunningProcessRefusesTheStart) {
  std::filesystem::create_directories(data_);
  // The lock names this test process: its pid stays alive throughout and the exe line is its real
  // executable.
  auto body = "pid=" + std::to_string(::getpid()) + "\nexe=" + std::filesystem::read_symlink("/proc/self/exe").string() +
              "\n";
  std::ofstream(lock_path()) << body;
  NodeProcess node({}, env(), work_);
  // A refused start exits with 0, so only the message on stderr tells it from a normal end.
  EXPECT_EQ(node.wait_exit(), 0);
  EXPECT_EQ(node.err(), held(std::to_string(::getpid())));
  // The refused process must leave the other's lock byte for byte as it was.
  EXPECT_EQ(read_file(lock_path()), body);
}

TEST_F(NodeProgram, LockOfADeadProcessIsReplacedAndReleased) {
  // Forking and reaping a child gives a pid that did exist and is now gone. Without the waitpid it
  // would linger as a zombie and still count as an existing process.
  pid_t child = ::fork();
  // _exit skips the exit handlers and buffered output that the child inherited from the test
  // program.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  std::filesystem::create_directories(data_);
  // The exe line names the node program itself, so the dead pid is what marks this lock as stale.
  std::ofstream(lock_path()) << "pid=" << child << "\nexe=" << ZPHR_NODE_BIN << "\n";
  NodeProcess node({}, env(), work_);
  // Nothing to read at the login's menu: the login fails, status 0, and the lock goes.
  EXPECT_EQ(node.wait_exit(), 0);
  EXPECT_EQ(node.err().find("another Zephyrium instance"), std::string::npos) << node.err();
  EXPECT_NE(node.out().find("❌ Choix invalide\n"), std::string::npos) << node.out();
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
}

TEST_F(NodeProgram, ServerModeServesTheWebSiteOnItsPort) {
  const auto port = free_port();
  const auto web = free_port();
  auto e = env({{"ZEPHYRIUM_SERVER", "1"}, {"ZEPHYRIUM_P2P_PORT", std::to_string(port)},
                {"ZEPHYRIUM_WEB", "1"}, {"ZEPHYRIUM_WEB_PORT", std::to_string(web)}});
  {
    NodeProcess node({}, e, work_);
    EXPECT_EQ(http_body(web, "/health"), R"({"service":"zephyrium-web","status":"ok"})") << node.out() << node.err();
    node.kill_now();
    const std::string w = std::to_string(web);
    // The peer side prints from its own thread, so another line may fall between these two.
    const auto starting = node.out().find("Web server starting on 127.0.0.1:" + w + " (local only)\n");
    const auto bound = node.out().find("Interface web locale sur http://127.0.0.1:" + w + "\n");
    EXPECT_NE(starting, std::string::npos) << node.out();
    EXPECT_NE(bound, std::string::npos) << node.out();
    // A missing second line would give npos, the largest value, and pass this comparison, which is
    // why both are checked for npos first.
    EXPECT_LT(starting, bound) << node.out();
  }
  // A web port in use: the site reports it and the peer side runs on.
  boost::asio::io_context ioc;
  // Binds and listens on the port the first node has given up, and holds it until after the second
  // node is destroyed, as locals go in reverse order.
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), web});
  NodeProcess node({}, e, work_);
  ASSERT_TRUE(status_of(ask_node(port, NodeMessage{NodeMessage::GetStatus{}}))) << node.out() << node.err();
  // The peer side can answer before the site has reported its failure, so stderr is polled for up
  // to 5 s.
  for (int i = 0; i < 100 && node.err().find("Interface web arretee") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(node.err().find("failed to bind web server on 127.0.0.1:" + std::to_string(web) +
                            ": Address already in use\nInterface web arretee : le noeud P2P continue.\n"),
            std::string::npos) << node.err();
  // Asked again once the failure is printed, which shows the peer side outlived the site.
  EXPECT_TRUE(status_of(ask_node(port, NodeMessage{NodeMessage::GetStatus{}})));
}

// One client (127.0.0.1) holds every connection it can, kept alive after a request or never
// finishing its request; another host (127.0.0.2) is still answered each time.
TEST_F(NodeProgram, OneClientCannotShutTheWebSite) {
  const auto port = free_port();
  const auto web = free_port();
  NodeProcess node({}, env({{"ZEPHYRIUM_SERVER", "1"}, {"ZEPHYRIUM_P2P_PORT", std::to_string(port)},
                            {"ZEPHYRIUM_WEB", "1"}, {"ZEPHYRIUM_WEB_PORT", std::to_string(web)}}),
                   work_);
  // Waits until the site listens; the connections below ignore their errors, so opening them too
  // early would hold nothing.
  ASSERT_TRUE(http_body(web, "/health")) << node.out() << node.err();
  boost::asio::io_context ioc;
  // Binding the local end first chooses the address the server sees. Port 0 lets the system pick
  // the port, and Linux accepts any 127.x.x.x address as loopback.
  auto open_from = [&](const char* from) {
    auto s = std::make_unique<boost::asio::ip::tcp::socket>(ioc);
    boost::system::error_code ec;
    s->open(boost::asio::ip::tcp::v4(), ec);
    s->bind({boost::asio::ip::make_address(from), 0}, ec);
    s->connect({boost::asio::ip::make_address("127.0.0.1"), web}, ec);
    return s;
  };
  // Keeps the sockets open to the end of the test; dropping one would free its place at the
  // server.
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> held;
  // Sockets 0 to 255 send a whole request without "Connection: close" and stay open after it; the
  // other 300 stop in the middle of the Host header.
  for (int k = 0; k < 556; ++k) {
    held.push_back(open_from("127.0.0.1"));
    const std::string bytes = k < 256 ? "GET /health HTTP/1.1\r\nHost: t\r\n\r\n" : "GET /health HTTP/1.1\r\nHost:";
    boost::system::error_code ec;
    boost::asio::write(*held.back(), boost::asio::buffer(bytes), ec);
  }
  int answered = 0;
  for (int k = 0; k < 20; ++k) {
    auto s = open_from("127.0.0.2");
    boost::system::error_code ec;
    boost::asio::write(*s, boost::asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")), ec);
    std::string answer;
    char buf[4096];
    // A failed write skips the loop and leaves the answer empty, so that try is not counted.
    while (!ec) {
      std::size_t n = s->read_some(boost::asio::buffer(buf), ec);
      answer.append(buf, n);
    }
    if (answer.starts_with("HTTP/1.1 200 OK")) ++answered;
  }
  EXPECT_EQ(answered, 20);
}

TEST_F(NodeProgram, WebCommandServesTheSiteAlone) {
  const auto web = free_port();
  // The port comes from the argument, and the site is served although the settings hold
  // ZEPHYRIUM_WEB=0.
  NodeProcess node({"web", std::to_string(web)}, env(), work_);
  auto stats = http_body(web, "/api/stats");
  ASSERT_TRUE(stats) << node.out() << node.err();
  EXPECT_NE(stats->find(R"("block_height":0,)"), std::string::npos) << *stats;
  // An unknown path is still answered, with an empty body; no answer at all would be nullopt and
  // fail here.
  EXPECT_EQ(http_body(web, "/nope"), "");
  node.kill_now();
  EXPECT_NE(node.out().find("Interface web locale sur http://127.0.0.1:" + std::to_string(web) + " (Ctrl+C pour arreter)\n"),
            std::string::npos) << node.out();
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
}

TEST_F(NodeProgram, CommandWordsRunBeforeTheLock) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // An empty string is found at position 0 of any text, so "" in either field means that stream
    // is not checked.
    std::string out_has, err_has;
  };
  const Case cases[] = {
      {{"help"}, 0, "Usage:\n", ""},
      {{"bogus"}, 0, "Commande inconnue: bogus\nUsage:\n", ""},
      {{"chain", "--offline"}, 1, "", "❌ aucune chaine locale ("},
      {{"tx", "127.0.0.1:8001"}, 2, "", "Usage : tx <TX_ID> [HOST:PORT | --offline]\n"},
      {{"block", "7", "-o"}, 1, "", "❌ aucune chaine locale ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Each case starts without a data directory; otherwise the "created data dir" line would be
    // expected of a directory left by the case before.
    std::filesystem::remove_all(data_);
    NodeProcess node(c.args, env(), work_);
    EXPECT_EQ(node.wait_exit(), c.status);
    EXPECT_NE(node.out().find("[config] created data dir: " + data_.string()), std::string::npos);
    EXPECT_NE(node.out().find(c.out_has), std::string::npos) << node.out();
    EXPECT_NE(node.err().find(c.err_has), std::string::npos) << node.err();
    EXPECT_FALSE(std::filesystem::exists(lock_path()));
    EXPECT_EQ(node.out().find("SERVER MODE"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane::testing
