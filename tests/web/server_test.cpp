/*
 * Runs the web server on a loopback port and talks to it over real TCP connections, comparing
 * status lines, headers and bodies with exact text. The fixture starts serve_web on the test
 * runtime, learns the chosen port and a stop function from the on_listening callback, and waits
 * for the coroutine to end before the data directory is torn down. Tests write chain and pool
 * files into that directory and expect the next request to show them. Limits on connections, time
 * and body size come from WebOptions or the server's constants. The last test needs no fixture: it
 * checks what is printed when the port is taken.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <thread>

#include "node/keys/address.hpp"
#include "node/web/pages.hpp"
#include "node/web/server.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/runtime.hpp"
#include "tests/web/web_fixture.hpp"

namespace corvane {
namespace {

using testing::body_of;
using testing::eventually;
using testing::get;

// Holds one server at a time. A test calls start() before it uses port; to start again within the
// same test it must call stop(), wait on done and clear stop, as the loops below do.
class WebServer : public testing::WebDataDirTest {
 protected:
  testing::Runtime rt{4};
  std::uint16_t port = 0;
  // Empty while no server runs, which is how TearDown knows whether there is one to stop.
  std::function<void()> stop;
  std::future<void> done;
  // Atomic because the broadcast callback runs on the server's side while the test thread reads
  // the count.
  std::atomic<int> broadcasts{0};

  void start(WebOptions options = {}) {
    std::promise<std::uint16_t> bound;
    auto bound_future = bound.get_future();
    options.bind = "127.0.0.1";
    // Unless a test brings its own faucet services, the keys come from a fixed seed and a
    // broadcast is merely counted and reported as accepted, so a claim can succeed without a node
    // to relay it.
    if (!options.faucet) {
      FaucetServices s;
      s.keys = [] { return faucet_keys_from_seed("web server test seed"); };
      s.broadcast = [this](const Transaction&) { ++broadcasts; return true; };
      options.faucet = s;
    }
    // stop is stored before the promise is fulfilled, so once start() has the port, stop is set as
    // well.
    options.on_listening = [&bound, this](std::uint16_t p, std::function<void()> stopper) {
      stop = std::move(stopper);
      bound.set_value(p);
    };
    // Port 0 lets the system pick a free port; the real number arrives through the callback, and
    // start() blocks until then.
    done = boost::asio::co_spawn(rt.ioc(), serve_web(0, std::move(options)), boost::asio::use_future);
    port = bound_future.get();
  }
  void TearDown() override {
    if (stop) stop();
    // get() waits for the server coroutine and rethrows an exception that ended it. It comes
    // before the base class tear-down, so the directory is not taken away under a running server.
    if (done.valid()) done.get();
    testing::WebDataDirTest::TearDown();
  }
  // An empty content type leaves the header out altogether. Text in extra goes in front of the
  // other headers as it is, so each line in it must end with CRLF.
  std::string post(const std::string& path, const std::string& content_type, const std::string& body,
                   const std::string& extra = "") {
    testing::HttpClient c(port);
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" + extra;
    if (!content_type.empty()) req += "Content-Type: " + content_type + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return c.exchange(req);
  }
};

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST_F(WebServer, ExactAnswersOnAFreshDataDirectory) {
  start();
  EXPECT_EQ(get(port, "/health"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 41\r\n\r\n"
            R"({"service":"zephyrium-web","status":"ok"})");
  // No chain file has been written, so the figures are those of a new chain. The comparison is on
  // text, so the order of the keys matters too.
  EXPECT_EQ(body_of(get(port, "/api/stats")),
            R"({"block_height":0,"block_reward":65,"difficulty":4,"explorer":"terminal: corvane explore",)"
            R"("last_hash":"0","max_supply":50000000,"mempool_count":0,"minted_supply":0,"name":"Zephyrium",)"
            R"("node_tcp":"127.0.0.1:8001","status":"online","symbol":"ZPHR","total_fees":0,"total_tx":0})");
  EXPECT_EQ(body_of(get(port, "/api/mempool")), R"({"count":0,"total_fees":0,"transactions":[]})");
  const std::string page = get(port, "/");
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(body_of(page), explorer_page(new_chain_state(), {}));
  // The query string is ignored, and the tab paths give the same complete page as the root.
  EXPECT_EQ(body_of(get(port, "/blocks?x=1")), body_of(page));
  EXPECT_EQ(body_of(get(port, "/faq")), body_of(page));
  EXPECT_EQ(get(port, "/join"), get(port, "/join"));
  EXPECT_EQ(body_of(get(port, "/app")), app_page());
}

TEST_F(WebServer, StatusTable) {
  start();
  struct Case {
    std::string method, path;
    std::string want;
  } cases[] = {
      {"GET", "/api/blocks", "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"GET", "/api/stats/", "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"GET", "/api/faucet", "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"POST", "/", "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET,HEAD\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"DELETE", "/health", "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET,HEAD\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"HEAD", "/health", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 41\r\n\r\n"},
  };
  // get() tells the client when the method is HEAD; otherwise it would wait for the 41 bytes that
  // Content-Length announces and that never follow.
  for (const auto& c : cases) EXPECT_EQ(get(port, c.path, c.method), c.want) << c.method << " " << c.path;
  const std::string head = get(port, "/", "HEAD");
  const std::string full = get(port, "/");
  // The 4 keeps the blank line, so HEAD must return the whole header block of GET, with the same
  // length, and nothing after it.
  EXPECT_EQ(head, full.substr(0, full.find("\r\n\r\n") + 4));

  const std::string valid = address_encode(crypto::Point::base_mul(crypto::random_scalar()), false);
  // Each row is refused at a different stage or for a different reason: content type, size, JSON
  // syntax, missing field, then the address itself. The columns count characters of the body:
  // {"addr":"x"} has 12, so the missing field is reported at column 12. The last row shows that a
  // charset parameter is accepted, that a one-element array stands for the object, and that a
  // refused claim is still a 200.
  struct Body {
    std::string content_type, body;
    std::string status;
    std::string text;
  } bodies[] = {
      {"text/plain", R"({"address":"x"})", "HTTP/1.1 415 Unsupported Media Type",
       "Expected request with `Content-Type: application/json`"},
      {"", R"({"address":"x"})", "HTTP/1.1 415 Unsupported Media Type", "Expected request with `Content-Type: application/json`"},
      {"application/json", "{", "HTTP/1.1 400 Bad Request",
       "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
      {"application/json", R"({"addr":"x"})", "HTTP/1.1 422 Unprocessable Entity",
       "Failed to deserialize the JSON body into the target type: missing field `address` at line 1 column 12"},
      {"application/json", std::string(FAUCET_BODY_LIMIT + 1, ' '), "HTTP/1.1 413 Payload Too Large",
       "Failed to buffer the request body: body limit exceeded"},
      {"application/json; charset=utf-8", R"(["CV1-bad"])", "HTTP/1.1 200 OK",
       R"({"success":false,"message":"Invalid address.","tx_id":null,"amount":null})"},
  };
  for (const auto& b : bodies) {
    const std::string answer = post("/api/faucet", b.content_type, b.body);
    EXPECT_EQ(status_line(answer), b.status) << b.body.substr(0, 20);
    EXPECT_EQ(body_of(answer), b.text);
    if (b.status != "HTTP/1.1 200 OK") {
      EXPECT_NE(answer.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    }
  }
  // A body of exactly the limit is read whole and then judged.
  EXPECT_EQ(status_line(post("/api/faucet", "application/json", std::string(FAUCET_BODY_LIMIT, ' '))),
            "HTTP/1.1 400 Bad Request");
  // Past the limit in a chunked body too.
  {
    testing::HttpClient c(port);
    // Three chunks of 1 MiB, each headed by its size in hex, 100000. There is no Content-Length to
    // judge by, so the server has to count the bytes as they arrive.
    std::string chunk(1 << 20, ' ');
    std::string req = "POST /api/faucet HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    for (int i = 0; i < 3; ++i) req += size + chunk + "\r\n";
    req += "0\r\n\r\n";
    EXPECT_EQ(status_line(c.exchange(req)), "HTTP/1.1 413 Payload Too Large");
  }
  // No request above carries a claim that can be paid, so the faucet must not have sent anything.
  EXPECT_EQ(broadcasts.load(), 0);
}

TEST_F(WebServer, KeepAliveIdleDeadlineAndConnectionCap) {
  WebOptions o;
  o.read_timeout = std::chrono::milliseconds(300);
  o.max_connections = 2;
  start(std::move(o));
  testing::HttpClient a(port);
  const std::string req = "GET /health HTTP/1.1\r\nHost: t\r\n\r\n";
  // The request has no Connection: close, so all three exchanges use one socket, which then stays
  // open and idle.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(body_of(a.exchange(req)), R"({"service":"zephyrium-web","status":"ok"})");
  testing::HttpClient b(port);
  // The header is cut short, so this connection counts as busy and cannot be the one that makes
  // room.
  b.send("GET /health HTTP/1.1\r\nHost:");
  // The site is full: the idle kept-alive connection makes room for a new one. The server counts a
  // connection idle once it is back waiting, which may come a moment after its answer was read.
  std::unique_ptr<testing::HttpClient> c;
  EXPECT_TRUE(eventually([&] {
    c = std::make_unique<testing::HttpClient>(port);
    try {
      return status_line(c->exchange(req)) == "HTTP/1.1 200 OK";
    } catch (const std::exception&) {
      return false;
    }
  }));
  // The read blocks until bytes or a close arrive, so no sleep is needed here.
  EXPECT_TRUE(a.closed_by_server());
  // A partial request turns c from idle to busy, leaving the server no idle connection to drop for
  // the next client.
  c->send("GET /health HTTP/1.1\r\nHost:");
  // Full with two unfinished requests: a third at once is turned away.
  testing::HttpClient d(port);
  EXPECT_TRUE(d.closed_by_server());
  // One that never finishes its request is closed at the deadline, as is an idle one.
  EXPECT_TRUE(b.closed_by_server());
  // The close of b has freed a place, so e is served. It then sends nothing more and is closed at
  // the same 300 ms deadline.
  testing::HttpClient e(port);
  EXPECT_EQ(status_line(e.exchange(req)), "HTTP/1.1 200 OK");
  EXPECT_TRUE(e.closed_by_server());
}

// One address holds at most its share of the connections; other addresses, and a trusted proxy,
// are not held back by it.
TEST_F(WebServer, OneAddressCannotTakeEveryConnection) {
  for (bool proxy : {false, true}) {
    WebOptions o;
    o.max_per_address = 3;
    if (proxy) o.trusted_proxies = std::vector<std::string>{"127.0.0.1"};
    start(std::move(o));
    std::vector<std::unique_ptr<testing::HttpClient>> held;
    // Three unfinished requests use up the whole share of this address without ever being
    // answered.
    for (int k = 0; k < 3; ++k) {
      held.push_back(std::make_unique<testing::HttpClient>(port));
      held.back()->send("GET /health HTTP/1.1\r\nHost:");
    }
    const std::string req = "GET /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    auto answered = [&](const std::string& from) {
      testing::HttpClient c(port, from);
      try {
        return status_line(c.exchange(req)) == "HTTP/1.1 200 OK";
      } catch (const std::exception&) {
        return false;  // closed before the request could be written
      }
    };
    // Without a proxy the fourth connection is over the limit of 3 and gets no answer; when the
    // address is a trusted proxy it is served.
    EXPECT_EQ(answered("127.0.0.1"), proxy);
    EXPECT_TRUE(answered("127.0.0.2"));
    // A closed connection gives its place back.
    held.pop_back();
    // Two connections are still held, so there is room for one more, but the server may notice the
    // close a little later; hence the retries.
    EXPECT_TRUE(eventually([&] { return answered("127.0.0.1"); }));
    stop();
    done.get();
    // The server has already ended and done is used up; clearing stop keeps TearDown from calling
    // it again.
    stop = nullptr;
  }
}

TEST_F(WebServer, ForwardingHeadersCountOnlyFromANamedProxy) {
  for (bool trusted : {false, true}) {
    WebOptions o;
    if (trusted) o.trusted_proxies = std::vector<std::string>{"127.0.0.1"};
    start(std::move(o));
    auto claim = [&](const std::string& forwarded) {
      // A new address for every claim, so a refusal can come only from the limit per client IP and
      // not from the limit per address.
      const std::string a = address_encode(crypto::Point::base_mul(crypto::random_scalar()), false);
      return body_of(post("/api/faucet", "application/json", R"({"address":")" + a + R"("})",
                          "X-Forwarded-For: " + forwarded + "\r\n"));
    };
    // Succeeds in both rounds: the first counts the claim against the loopback address, the second
    // against the forwarded one, so neither uses up the other's key.
    EXPECT_NE(claim("203.0.113.7").find(R"("success":true)"), std::string::npos);
    // Another forwarded client: a new key only when the proxy is trusted.
    const std::string other = claim("203.0.113.8");
    if (trusted) {
      EXPECT_NE(other.find(R"("success":true)"), std::string::npos) << other;
      // What the client writes itself stands left of what the proxy appends: it changes nothing.
      EXPECT_NE(claim("10.9.9.9, 203.0.113.7").find("IP already claimed in the last 24h."), std::string::npos);
      // The rightmost entry is what counts. Here it is a new one, so the claim passes although the
      // entry to its left has already claimed.
      EXPECT_NE(claim("203.0.113.7, 10.0.0.1").find(R"("success":true)"), std::string::npos);
    } else {
      EXPECT_NE(other.find("IP already claimed in the last 24h."), std::string::npos) << other;
    }
    stop();
    done.get();
    stop = nullptr;
  }
}

// A chain-state file replaced by another of the same size and time is still read again: the
// cache follows the file's identity, not only its size and time.
TEST_F(WebServer, ChangedFilesAreSeenOnTheNextRequest) {
  start();
  // Sets access and modification time to one fixed instant, so two versions of a file cannot be
  // told apart by time. A failed ASSERT leaves just this lambda, not the test.
  auto age = [this](const std::string& name) {
    struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  };
  ChainState s = new_chain_state();
  s.block_height = 1;
  write_state(s);
  age("zephyrium_chain.json");
  EXPECT_NE(body_of(get(port, "/api/stats")).find(R"("block_height":1,)"), std::string::npos);
  // The file has not changed since the last request; a cached answer must be the same as a fresh
  // one.
  EXPECT_NE(body_of(get(port, "/api/stats")).find(R"("block_height":1,)"), std::string::npos);
  // Heights 1 and 2 both take one digit, so the new file has the same size as the old.
  s.block_height = 2;
  write_state(s);
  age("zephyrium_chain.json");
  EXPECT_NE(body_of(get(port, "/api/stats")).find(R"("block_height":2,)"), std::string::npos);

  const std::int64_t now = 1'800'000'000;
  // Must be set before the entries are made: signed_entry stamps them with the pool clock.
  ScopedPoolClock clock(now);
  const MempoolTx p1 = testing::signed_entry(5);
  write_pool({p1});
  EXPECT_NE(body_of(get(port, "/api/mempool")).find(R"("count":1,)"), std::string::npos);
  // The entries are really signed, because the pool drops others when it reads its file.
  write_pool({p1, testing::signed_entry(7)});
  EXPECT_NE(body_of(get(port, "/api/mempool")).find(R"("count":2,)"), std::string::npos);
  EXPECT_NE(body_of(get(port, "/")).find("<strong>2 tx</strong>"), std::string::npos);
}

TEST(WebListen, AddressTextAndBindFailure) {
  EXPECT_EQ(web_listen_text("127.0.0.1", 8080), "127.0.0.1:8080");
  // An IPv6 address gets brackets, so its colons cannot be confused with the one before the port.
  EXPECT_EQ(web_listen_text("::1", 8080), "[::1]:8080");
  testing::Runtime rt;
  // This listening socket keeps the port occupied for the rest of the test, so the server's bind
  // to the same address must fail.
  boost::asio::ip::tcp::acceptor taken(rt.ioc(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t port = taken.local_endpoint().port();
  WebOptions o;
  o.bind = "127.0.0.1";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  rt.run(serve_web(port, std::move(o)));  // returns at once
  // Both captures end before the checks, so a failed check prints as usual. The address line goes
  // to stdout even though the bind fails, and the reason goes to stderr.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "Interface web locale sur http://127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_EQ(err, "failed to bind web server on 127.0.0.1:" + std::to_string(port) + ": Address already in use\n");
}

}  // namespace
}  // namespace corvane
