/*
 * Checks the wire format, in which a 4-byte length precedes a JSON body, and the request functions
 * built on it, over real loopback sockets. Blocking clients and stub servers run on their own
 * threads, while the code under test runs as coroutines on the runtime. The tests cover size
 * limits, cut frames, buffer growth, the shared budget for large inbound frames, the error text of
 * each request phase and the trimming of oversized answers. Since budget and timeouts are shared
 * by the whole process, tests must leave them as they found them.
 */
#include "net_harness.hpp"

namespace corvane {
namespace {

using testing::Client;
using testing::frame_of;
using testing::Runtime;
using namespace std::chrono_literals;

// One frame read by the node side from bytes a client writes (and then closes).
Result<NodeMessage> read_from_wire(Runtime& rt, const std::string& bytes, bool byte_at_a_time = false) {
  tcp::acceptor acceptor(rt.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::string addr = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  // Writes on its own thread, because a large frame fills the socket buffers and the write then
  // blocks until the node side reads.
  std::thread writer([&] {
    Client c(addr);
    // Keeps single-byte writes from being merged, so the slow-sender case reaches the reader in
    // small pieces.
    c.sock.set_option(tcp::no_delay(true));
    // Errors are ignored: the node side may refuse the length and close while bytes are still
    // being written.
    boost::system::error_code ec;
    if (byte_at_a_time) {
      for (char ch : bytes) asio::write(c.sock, asio::buffer(&ch, 1), ec);
    } else {
      asio::write(c.sock, asio::buffer(bytes), ec);
    }
    // Ends the sending half only, so a cut frame shows up as an early end of file while the socket
    // stays open.
    c.sock.shutdown(tcp::socket::shutdown_send, ec);
    char sink;
    c.sock.read_some(asio::buffer(&sink, 1), ec);  // until the node side is done
  });
  // The coroutine uses the lambda's captures, which live until this full expression ends; that is
  // enough because rt.run blocks until the coroutine is done. Closing s releases the writer's last
  // read.
  auto result = rt.run([&]() -> asio::awaitable<Result<NodeMessage>> {
    tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
    auto r = co_await read_message(s);
    s.close();
    co_return r;
  }());
  writer.join();
  return result;
}

// Builds a valid request of exactly total bytes: 19 before the id and 3 after it, so the id gets
// total - 22. A total below 22 would wrap round.
std::string get_tx_body(std::size_t total) {
  std::string head = R"({"GetTx":{"tx_id":")", tail = R"("}})";
  return head + std::string(total - head.size() - tail.size(), 'a') + tail;
}

TEST(Frames, ReaderLimitsAndErrors) {
  Runtime rt;
  struct Case {
    std::string bytes;
    std::string error;  // empty: read succeeds
  };
  // In order: a zero length; one byte over the limit, refused from the length alone since a single
  // body byte follows; a prefix cut after 2 of its 4 bytes; a body that stops after 6 of 20; a
  // complete body that is not valid JSON; and a good frame. Errors are compared by prefix, because
  // the parser adds its own detail.
  const Case cases[] = {
      {frame_of(0, ""), "empty message"},
      {frame_of(10'000'001, "x"), "message too large: 10000001 bytes"},
      {std::string("\0\0", 2), "failed to read length prefix: early eof"},
      {frame_of(20, "\"Ping\""), "failed to read message body: early eof"},
      {frame_of(5, "\"Pong"), "failed to deserialize message: "},
      {frame_of(NodeMessage{NodeMessage::Ping{}}), ""},
  };
  for (const auto& c : cases) {
    auto r = read_from_wire(rt, c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(std::holds_alternative<NodeMessage::Ping>(r->value));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    }
  }
  // Big-endian length 6, then the six bytes of "Ping" with its quotes. The explicit size 10 is
  // needed because the literal starts with zero bytes.
  EXPECT_EQ(frame_of(NodeMessage{NodeMessage::Ping{}}), std::string("\0\0\0\6\"Ping\"", 10));
}

TEST(Frames, LargestFrameAndSlowSender) {
  Runtime rt;
  // Exactly at the limit, which is still allowed; one byte more is refused in the test above.
  std::string body = get_tx_body(10'000'000);
  auto big = read_from_wire(rt, frame_of(10'000'000, body));
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(std::get<NodeMessage::GetTx>(big->value).tx_id.size(), 10'000'000u - 22);
  auto slow = read_from_wire(rt, frame_of(NodeMessage{NodeMessage::GetTx{std::string(300, 'b')}}), true);
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(std::get<NodeMessage::GetTx>(slow->value).tx_id, std::string(300, 'b'));
  EXPECT_EQ(inbound_read_budget().load(), 0u);  // the client reader holds nothing of it
}

// The capacity doubles, or jumps to the target if that is larger, and is capped at the frame
// length: 131,072 doubles to 262,144 though 196,608 would do, and 8,388,608 stops at 10,000,000. A
// buffer that already covers the target is left alone.
TEST(Frames, BodyBufferGrowth) {
  struct Case {
    std::size_t capacity, target, length, expected;
  };
  const Case cases[] = {
      {0, 65'536, 10'000'000, 65'536},
      {65'536, 131'072, 10'000'000, 131'072},
      {131'072, 196'608, 10'000'000, 262'144},
      {8'388'608, 8'454'144, 10'000'000, 10'000'000},
      {0, 100, 100, 100},
      {262'144, 200'000, 10'000'000, 262'144},
  };
  for (const auto& c : cases) EXPECT_EQ(next_body_capacity(c.capacity, c.target, c.length), c.expected);
}

// Seven clients send a 10,000,000-byte frame except for its last byte, so no read can finish and
// give its share back before the budget runs out.
TEST(Frames, InboundBudgetBoundsConcurrentLargeFrames) {
  Runtime rt;
  tcp::acceptor acceptor(rt.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string head = frame_of(10'000'000, "") + get_tx_body(10'000'000);
  constexpr int kReaders = 7;
  std::atomic<int> failed{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kReaders; ++i) {
    clients.emplace_back([&, i] {
      // Each from its own address group: one group has only one large frame read at a time.
      asio::io_context io;
      tcp::socket sock(io, tcp::v4());
      sock.bind(tcp::endpoint(asio::ip::make_address("127." + std::to_string(i + 10) + ".0.1"), 0));
      sock.connect(acceptor.local_endpoint());
      boost::system::error_code ec;
      // A refused reader closes its end, which may fail this write; the error is ignored.
      asio::write(sock, asio::buffer(head.data(), head.size() - 1), ec);
      // The last byte waits until the readers have met the budget's end.
      while (!release) std::this_thread::sleep_for(1ms);
      asio::write(sock, asio::buffer(head.data() + head.size() - 1, 1), ec);
      char sink;
      sock.read_some(asio::buffer(&sink, 1), ec);
    });
  }
  std::vector<std::future<Result<NodeMessage>>> reads;
  for (int i = 0; i < kReaders; ++i) {
    tcp::socket s = acceptor.accept();
    // The lambda takes parameters instead of captures. A coroutine keeps its parameters, whereas
    // captures would be gone once this temporary lambda is destroyed.
    reads.push_back(asio::co_spawn(
        rt.ioc(),
        [](tcp::socket sock, std::atomic<int>* failed) -> asio::awaitable<Result<NodeMessage>> {
          auto r = co_await read_message_inbound(sock);
          if (!r) ++*failed;
          sock.close();
          co_return r;
        }(tcp::socket(rt.ioc(), tcp::v4(), s.release()), &failed),
        asio::use_future));
  }
  // The result is not checked here: the clients must be released even if nothing was refused, or
  // the threads would never end. The counts below report that case.
  testing::eventually([&] { return failed > 0; }, 20s);
  release = true;
  int refused = 0, read = 0;
  for (auto& f : reads) {
    auto r = f.get();
    if (r) {
      ++read;
    } else {
      EXPECT_EQ(r.error(), "inbound read budget exhausted (node busy)");
      ++refused;
    }
  }
  // Joined after all reads have ended, since each client waits for the node side to close its
  // socket.
  for (auto& t : clients) t.join();
  EXPECT_GE(refused, 1);
  EXPECT_GE(read, 1);
  // Refused and completed reads must both have given back what they took.
  EXPECT_EQ(inbound_read_budget().load(), 0u);
}

// A server that reads the request, then stays silent (keep) or closes.
struct StubServer {
  // Declared first because addr is computed from its port.
  tcp::acceptor acceptor;
  std::string addr;
  std::thread thread;
  std::atomic<bool> stop{false};
  StubServer(asio::io_context& io, bool keep_open)
      : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        addr("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port())) {
    thread = std::thread([this, keep_open] {
      tcp::socket s = acceptor.accept();
      // The Ping frame is 4 + 6 = 10 bytes, and the read waits for all of them.
      char buf[10];
      boost::system::error_code ec;
      asio::read(s, asio::buffer(buf), ec);  // the Ping frame
      while (keep_open && !stop) std::this_thread::sleep_for(5ms);
      s.close(ec);
    });
  }
  // A client must have connected by now, because the thread starts with a blocking accept. Setting
  // stop first ends the silent loop, which join() would otherwise wait on forever.
  ~StubServer() {
    stop = true;
    thread.join();
  }
};

TEST(Requests, EachPhaseNamesItsFailure) {
  Runtime rt;
  asio::io_context stub_io;
  const NodeMessage ping{NodeMessage::Ping{}};
  {
    StubServer silent(stub_io, true);
    // The 300 ms answer limit is printed in whole seconds, hence "0s" in the message.
    auto r = rt.run(request_peer(silent.addr, ping, 4s, 300ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "connexion acceptee par " + silent.addr +
                             " mais aucune reponse apres 0s (le port est ouvert, mais aucun noeud Zephyrium ne repond)");
  }
  {
    StubServer closing(stub_io, false);
    auto r = rt.run(request_peer(closing.addr, ping, 4s, 4500ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "connexion acceptee par " + closing.addr +
                             " mais reponse invalide ou fermee : failed to read length prefix: early eof");
  }
  {
    std::string closed_port;
    {
      // Takes a free port and closes it at the end of the block, leaving an address where nobody
      // listens.
      tcp::acceptor a(stub_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      closed_port = "127.0.0.1:" + std::to_string(a.local_endpoint().port());
    }
    auto r = rt.run(request_peer(closed_port, ping, 4s, 8s));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("connexion impossible vers " + closed_port + " : ", 0), 0u) << r.error();
  }
  // The .onion ending is recognised in any case, and the message repeats the address as it was
  // typed.
  auto onion = rt.run(request_peer("ABC.OnIoN:8001", ping, 4s, 8s));
  ASSERT_FALSE(onion);
  EXPECT_EQ(onion.error(),
            "connexion impossible vers ABC.OnIoN:8001 : ABC.OnIoN:8001 : adresse .onion, binaire compile sans la "
            "feature `tor`");
}

TEST(Requests, SendMessageGivesNoneWithoutAnswer) {
  Runtime rt;
  asio::io_context stub_io;
  // These timeouts are shared by the process, so they are saved here and put back after the silent
  // server has cost 200 ms.
  auto saved = p2p_timeouts();
  p2p_timeouts().send_answer = 200ms;
  {
    StubServer silent(stub_io, true);
    EXPECT_EQ(rt.run(send_message(silent.addr, NodeMessage{NodeMessage::Ping{}})), std::nullopt);
  }
  p2p_timeouts() = saved;
  EXPECT_EQ(rt.run(send_message("127.0.0.1:1", NodeMessage{NodeMessage::Ping{}})), std::nullopt);
}

// Three 4,000,000-byte blocks exceed the 10,000,000 limit, so two remain. A single block of
// 11,000,000 is kept although it is too large. Four transactions of 3,000,000 become three.
TEST(Frames, LargeAnswersAreTrimmedToFit) {
  MinedBlock big;
  big.data = std::string(4'000'000, 'd');
  NodeMessage blocks{NodeMessage::Blocks{{big, big, big}}};
  fit_answer_to_frame(blocks);
  EXPECT_EQ(std::get<NodeMessage::Blocks>(blocks.value).blocks.size(), 2u);
  big.data = std::string(11'000'000, 'd');
  NodeMessage huge{NodeMessage::Blocks{{big, big}}};
  fit_answer_to_frame(huge);
  EXPECT_EQ(std::get<NodeMessage::Blocks>(huge.value).blocks.size(), 1u);  // the requester still advances
  MempoolTx tx;
  tx.signature = std::string(3'000'000, 's');
  NodeMessage snapshot{NodeMessage::MempoolSnapshot{{tx, tx, tx, tx}}};
  fit_answer_to_frame(snapshot);
  auto& txs = std::get<NodeMessage::MempoolSnapshot>(snapshot.value).txs;
  EXPECT_EQ(txs.size(), 3u);
  std::string body;
  // Measures the real JSON, since field names and punctuation count towards the limit too.
  write_node_message_json(snapshot, body);
  EXPECT_LE(body.size(), MAX_FRAME_BYTES);
}

}  // namespace
}  // namespace corvane
