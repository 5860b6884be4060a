/*
 * Carries messages between nodes over TCP, each as a four-byte big-endian length followed by JSON.
 * Outgoing calls connect, write and, where wanted, read one answer, on a strand of their own.
 * Incoming connections are admitted or refused in accept_loop and then served by one coroutine
 * each, which reads, dispatches and answers until an error or a deadline ends it. Process-wide
 * counters limit the bytes being read and the answers being held; destructors give them back, so
 * leaving a coroutine early releases them too. Deadlines depend on timer and socket sharing a
 * strand.
 */
#include "node/p2p/p2p_net.hpp"

#include "platform/memory.hpp"

#include <fmt/core.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <thread>

#include "node/common/settings.hpp"
#include "node/p2p/peer_addr.hpp"

namespace corvane {

using asio::use_awaitable;
using boost::system::error_code;

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Counts the bytes now reserved for inbound bodies, so it starts at 0 and is held against
// INBOUND_READ_LIMIT in Reservation::grow.
std::atomic<std::uint64_t>& inbound_read_budget() {
  static std::atomic<std::uint64_t> budget{0};
  return budget;
}

P2pTimeouts& p2p_timeouts() {
  static P2pTimeouts timeouts;
  return timeouts;
}

P2pLimits& p2p_limits() {
  static P2pLimits limits;
  return limits;
}

void apply_p2p_test_settings(const NodeSettings& settings) {
  if (settings.test_inbound_per_addr) {
    p2p_limits().inbound_per_addr = *settings.test_inbound_per_addr;
    // The group limit is lifted along with the address limit: an address limit of 50 under a group
    // limit of 20 could never be reached.
    p2p_limits().inbound_per_group = std::max(p2p_limits().inbound_per_group, *settings.test_inbound_per_addr);
  }
  if (settings.test_frame_read_ms) p2p_timeouts().frame_read = std::chrono::milliseconds(*settings.test_frame_read_ms);
  if (settings.test_answer_write_ms)
    p2p_timeouts().answer_write = std::chrono::milliseconds(*settings.test_answer_write_ms);
}

// Groups IPv4 by its first two bytes and IPv6 by its first four, so an IPv4 address starting with
// 10.1 gives v4:10.1. A mapped IPv4 address is unwrapped first; otherwise the whole IPv4 range
// would share one IPv6 group.
std::string inbound_group(const asio::ip::address& address) {
  asio::ip::address a = address;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return fmt::format("v4:{}.{}", b[0], b[1]);
  }
  auto b = a.to_v6().to_bytes();
  return fmt::format("v6:{:x}:{:x}", (b[0] << 8) | b[1], (b[2] << 8) | b[3]);
}

asio::thread_pool& blocking_pool() {
  // Never destroyed: tasks may still be queued while the process exits.
  static auto* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

// Doubles, but goes neither below the target nor past the frame's length, which the target must
// not exceed. For a length of 1000, capacity 128 with target 192 becomes 256, and capacity 600
// with target 664 becomes 1000, not 1200.
std::size_t next_body_capacity(std::size_t capacity, std::size_t target, std::size_t length) {
  if (capacity >= target) return capacity;
  return std::min(length, std::max(2 * capacity, target));
}

bool is_local_endpoint(const asio::ip::address& address) {
  asio::ip::address a = address;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  if (a.is_unspecified() || a.is_loopback()) return true;
  auto parsed = parse_ip(a.to_string());
  return !parsed || ip_is_lan(*parsed);
}

// The brackets keep the port apart from the colons of an IPv6 address; ip_of relies on this form
// to cut the port off again.
std::string endpoint_text(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) return "[" + addr.to_v6().to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

namespace {

std::uint64_t whole_seconds(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// A deadline on the steps of one coroutine. The coroutine and the timer share one strand, so
// the expiry action (cancelling the pending operation) never races the coroutine itself.
class Watchdog {
 public:
  // The state is shared with the timer's handler, which may still be queued when the watchdog
  // itself is gone.
  explicit Watchdog(const asio::any_io_executor& ex) : timer_(ex), state_(std::make_shared<State>()) {}
  ~Watchdog() { disarm(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void arm(std::chrono::nanoseconds after, std::function<void()> on_fire) {
    // Cancelling a timer cannot recall a handler already queued. If arm made generation 1 and
    // disarm then made it 2, the late handler still carries 1 and returns without touching a later
    // operation.
    auto gen = ++state_->generation;
    state_->fired = false;
    state_->on_fire = std::move(on_fire);
    timer_.expires_after(after);
    timer_.async_wait([s = state_, gen](error_code ec) {
      if (ec || s->generation != gen) return;
      s->fired = true;
      if (s->on_fire) s->on_fire();
    });
  }
  // Leaves fired as it was, so callers disarm first and then ask fired(); the next arm clears it.
  // Dropping on_fire also drops what it captured.
  void disarm() {
    ++state_->generation;
    state_->on_fire = nullptr;
    timer_.cancel();
  }
  bool fired() const { return state_->fired; }

 private:
  struct State {
    std::uint64_t generation = 0;
    bool fired = false;
    std::function<void()> on_fire;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// handle_peer_connection looks for this wording to tell an ordinary close from an error worth
// printing.
std::string io_error_text(const error_code& ec) {
  if (ec == asio::error::eof) return "early eof";
  return ec.message();
}

// Reads exactly n bytes; a close before the end is "early eof".
asio::awaitable<std::optional<std::string>> read_exact(tcp::socket& s, char* data, std::size_t n) {
  std::size_t got = 0;
  // A short read just moves the offset on: with n = 4 and 3 bytes received, the next round asks
  // for 1. Success returns nothing, failure the error text.
  while (got < n) {
    error_code ec;
    std::size_t k = co_await s.async_read_some(asio::buffer(data + got, n - got), asio::redirect_error(use_awaitable, ec));
    got += k;
    // An error that comes with the last wanted byte is ignored, since the request is complete.
    // Zero bytes without an error are taken as a close, or the loop could spin.
    if (ec && got < n) co_return io_error_text(ec);
    if (!ec && k == 0) co_return std::string("early eof");
  }
  co_return std::nullopt;
}

// What one read holds on the inbound budget; given back however the read ends.
struct Reservation {
  std::atomic<std::uint64_t>* budget = nullptr;
  std::uint64_t held = 0;
  ~Reservation() {
    if (budget && held) budget->fetch_sub(held);
  }
  // Adds to the shared count only if the limit holds: with a limit of 100, asking for 30 passes at
  // 70 and fails at 71. A failed exchange reloads cur, so the limit is tested again on the fresh
  // value. The subtraction requires that by is no larger than the limit. Without a budget nothing
  // is counted.
  bool grow(std::uint64_t by) {
    if (!budget) return true;
    std::uint64_t cur = budget->load();
    do {
      if (cur > INBOUND_READ_LIMIT - by) return false;
    } while (!budget->compare_exchange_weak(cur, cur + by));
    held += by;
    return true;
  }
};

// The address groups with a large inbound frame being read, all listeners together.
class LargeFrames {
 public:
  // The key is an address group from inbound_group, despite the parameter's name; false means that
  // this group already has a large frame under way.
  bool take(const std::string& ip) {
    std::lock_guard lock(mutex_);
    return reading_.insert(ip).second;
  }
  void give_back(const std::string& ip) {
    std::lock_guard lock(mutex_);
    reading_.erase(ip);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> reading_;
};

LargeFrames& large_frames() {
  static auto* frames = new LargeFrames();
  return *frames;
}

struct LargeFrameTurn {
  // Filled in only after take() succeeded; otherwise the destructor would end a turn that belongs
  // to another connection.
  std::optional<std::string> ip;
  ~LargeFrameTurn() {
    if (ip) large_frames().give_back(*ip);
  }
};

// `sender` is the inbound peer's address group, none for the node's own requests.
asio::awaitable<Result<NodeMessage>> read_frame(tcp::socket& s, std::atomic<std::uint64_t>* budget,
                                                std::optional<std::string> sender = std::nullopt) {
  char prefix[4];
  if (auto err = co_await read_exact(s, prefix, 4)) co_return fail("failed to read length prefix: " + *err);
  // Goes through unsigned char because a plain char of 0x80 or more may be negative and would
  // spread its sign over the higher bits. The bytes 0, 0, 1, 2 give 258.
  std::uint32_t length = (static_cast<std::uint32_t>(static_cast<unsigned char>(prefix[0])) << 24) |
                         (static_cast<std::uint32_t>(static_cast<unsigned char>(prefix[1])) << 16) |
                         (static_cast<std::uint32_t>(static_cast<unsigned char>(prefix[2])) << 8) |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(prefix[3]));
  if (length == 0) co_return fail("empty message");
  // The length is judged before memory is taken for the body. handle_peer_connection searches the
  // error text for "too large" here and "deserialize" further down, so rewording either changes
  // its penalties.
  if (length > MAX_FRAME_BYTES) co_return fail(fmt::format("message too large: {} bytes", length));
  LargeFrameTurn turn;
  if (sender && length > LARGE_FRAME_BYTES) {
    if (!large_frames().take(*sender)) co_return fail("inbound read budget exhausted (large message already in progress from this address)");
    turn.ip = std::move(sender);
  }
  Reservation reservation{budget};
  std::vector<char> body;
  std::size_t filled = 0;
  // Memory follows the bytes that arrive, not the length announced: a peer that claims a large
  // frame and then sends nothing holds one step's worth.
  while (filled < length) {
    std::size_t target = filled + std::min<std::size_t>(length - filled, BODY_READ_STEP);
    std::size_t capacity = body.capacity();
    std::size_t wanted = next_body_capacity(capacity, target, length);
    if (wanted != capacity) {
      if (!reservation.grow(wanted - capacity)) co_return fail("inbound read budget exhausted (node busy)");
      body.reserve(wanted);
    }
    body.resize(target);
    if (auto err = co_await read_exact(s, body.data() + filled, target - filled)) {
      co_return fail("failed to read message body: " + *err);
    }
    filled = target;
  }
  auto message = read_node_message_json(std::string_view(body.data(), body.size()));
  // By now the whole body has been consumed, so the stream stands at the next frame and the caller
  // may go on reading.
  if (!message) co_return fail("failed to deserialize message: " + message.error());
  co_return std::move(*message);
}

asio::awaitable<Result<tcp::socket>> connect_impl(std::string addr, std::shared_ptr<ConnectCancel> slot,
                                                  NameRule names = NameRule::any) {
  if (is_onion_addr(addr)) co_return fail(addr + " : adresse .onion, binaire compile sans la feature `tor`");
  auto ex = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> endpoints;
  // A literal address needs no lookup and is not subject to the name rule, which filters only what
  // a name resolved to.
  if (auto sa = parse_socket_addr(addr)) {
    endpoints.emplace_back(asio::ip::make_address(sa->ip_text()), sa->port);
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) co_return fail(std::string("invalid socket address"));
    std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (slot && slot->stopped) co_return fail(std::string("operation canceled"));
    tcp::resolver resolver(ex);
    // The hook refers to a local, so it is cleared right after the wait, before the resolver can
    // go out of scope.
    if (slot) slot->cancel = [&resolver] { resolver.cancel(); };
    error_code ec;
    auto results = co_await resolver.async_resolve(host, port, asio::redirect_error(use_awaitable, ec));
    if (slot) slot->cancel = nullptr;
    if (ec) co_return fail(ec.message());
    for (const auto& r : results)
      if (names == NameRule::any || !is_local_endpoint(r.endpoint().address())) endpoints.push_back(r.endpoint());
    if (endpoints.empty() && !results.empty())
      co_return fail(fmt::format("{} designe une adresse locale : refuse", host));
  }
  if (endpoints.empty()) co_return fail(std::string("could not resolve to any address"));
  std::string last_error;
  // Endpoints are tried in order, each on a fresh socket, and the first that connects wins. If
  // none does, the error of the last is reported. A stop between two attempts ends the loop.
  for (const auto& ep : endpoints) {
    if (slot && slot->stopped) co_return fail(std::string("operation canceled"));
    tcp::socket sock(ex);
    if (slot) slot->cancel = [&sock] { sock.close(); };
    error_code ec;
    co_await sock.async_connect(ep, asio::redirect_error(use_awaitable, ec));
    if (slot) slot->cancel = nullptr;
    if (!ec) co_return std::move(sock);
    last_error = ec.message();
  }
  co_return fail(last_error);
}

// Connecting, sending and waiting for the answer are timed separately, and the answer deadline
// applies to each of the last two: with 5 s and 10 s a call may take up to 25 s.
asio::awaitable<Result<NodeMessage>> request_impl(std::string addr, NodeMessage message,
                                                  std::chrono::nanoseconds connect_deadline,
                                                  std::chrono::nanoseconds answer_deadline, NameRule names) {
  auto ex = co_await asio::this_coro::executor;
  Watchdog watchdog(ex);
  auto slot = std::make_shared<ConnectCancel>();
  watchdog.arm(connect_deadline, [slot] { slot->stop(); });
  auto connected = co_await connect_impl(addr, slot, names);
  watchdog.disarm();
  // Checked before the result: an attempt ended by the deadline also comes back as an error, and
  // the timeout text says more.
  if (watchdog.fired()) {
    co_return fail(fmt::format("timeout de connexion vers {} apres {}s (noeud arrete ou injoignable)", addr,
                               whole_seconds(connect_deadline)));
  }
  if (!connected) co_return fail(fmt::format("connexion impossible vers {} : {}", addr, connected.error()));
  tcp::socket sock = std::move(*connected);
  watchdog.arm(answer_deadline, [&sock] { sock.cancel(); });
  auto written = co_await write_message(sock, message);
  watchdog.disarm();
  if (watchdog.fired()) co_return fail(fmt::format("timeout d'envoi vers {}", addr));
  if (!written) co_return fail(fmt::format("echec d'envoi vers {} : {}", addr, written.error()));
  watchdog.arm(answer_deadline, [&sock] { sock.cancel(); });
  auto answer = co_await read_message(sock);
  watchdog.disarm();
  if (watchdog.fired()) {
    co_return fail(fmt::format(
        "connexion acceptee par {} mais aucune reponse apres {}s (le port est ouvert, mais aucun noeud Zephyrium "
        "ne repond)",
        addr, whole_seconds(answer_deadline)));
  }
  if (!answer) {
    co_return fail(fmt::format("connexion acceptee par {} mais reponse invalide ou fermee : {}", addr, answer.error()));
  }
  co_return answer;
}

void print_unreachable(const std::string& addr) {
  if (debug_enabled()) {
    std::printf("Unable to reach %s\n", addr.c_str());
    std::fflush(stdout);
  }
}

asio::awaitable<std::optional<NodeMessage>> send_impl(std::string addr, NodeMessage message) {
  auto connected = co_await connect_impl(addr, nullptr);
  if (!connected) {
    print_unreachable(addr);
    co_return std::nullopt;
  }
  tcp::socket sock = std::move(*connected);
  if (!co_await write_message(sock, message)) co_return std::nullopt;
  Watchdog watchdog(co_await asio::this_coro::executor);
  watchdog.arm(p2p_timeouts().send_answer, [&sock] { sock.cancel(); });
  auto answer = co_await read_message(sock);
  watchdog.disarm();
  if (watchdog.fired() || !answer) co_return std::nullopt;
  co_return std::move(*answer);
}

asio::awaitable<void> send_no_reply_impl(std::string addr, NodeMessage message) {
  auto connected = co_await connect_impl(addr, nullptr);
  if (!connected) {
    print_unreachable(addr);
    co_return;
  }
  tcp::socket sock = std::move(*connected);
  (void)co_await write_message(sock, message);
  error_code ec;
  // Ends the sending side first, so that the peer sees the stream finish after the last byte;
  // errors no longer matter, as the socket is closed next.
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

// Each request runs on a strand of its own so that its deadline timer and its socket share one.
template <class T>
asio::awaitable<T> on_own_strand(asio::awaitable<T> work) {
  // An asio awaitable does not start until it is awaited, so the work first runs on the new strand
  // and takes that strand as the executor for the timer and socket it creates.
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(ex), std::move(work), use_awaitable);
}

asio::awaitable<void> on_own_strand_void(asio::awaitable<void> work) {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::co_spawn(asio::make_strand(ex), std::move(work), use_awaitable);
}

}  // namespace

// No budget and no sender: answers to the node's own requests take neither an inbound reservation
// nor a large-frame turn.
asio::awaitable<Result<NodeMessage>> read_message(tcp::socket& stream) { return read_frame(stream, nullptr); }

asio::awaitable<Result<NodeMessage>> read_message_inbound(tcp::socket& stream) {
  error_code ec;
  auto remote = stream.remote_endpoint(ec);
  // Counted per address group: addresses of one network take turns as one sender would.
  std::optional<std::string> sender;
  if (!ec) sender = inbound_group(remote.address());
  return read_frame(stream, &inbound_read_budget(), std::move(sender));
}

std::string encode_frame(const NodeMessage& message) {
  std::string frame;
  frame.reserve(128 + 4);
  // Four bytes are held open, the JSON is appended behind them, and the length is filled in once
  // known: a body of 258 bytes gives 0, 0, 1, 2.
  frame.append(4, '\0');
  write_node_message_json(message, frame);
  std::uint32_t n = static_cast<std::uint32_t>(frame.size() - 4);
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
  return frame;
}

// Both references must outlive the write. The byte count tells the two errors apart: fewer than 4
// written means that the prefix itself was cut.
asio::awaitable<Result<void>> write_frame(tcp::socket& stream, const std::string& frame) {
  error_code ec;
  std::size_t written = co_await asio::async_write(stream, asio::buffer(frame), asio::redirect_error(use_awaitable, ec));
  if (ec) {
    if (written < 4) co_return fail("failed to write length prefix: " + ec.message());
    co_return fail("failed to write message body: " + ec.message());
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> write_message(tcp::socket& stream, const NodeMessage& message) {
  const std::string frame = encode_frame(message);
  co_return co_await write_frame(stream, frame);
}

asio::awaitable<Result<tcp::socket>> connect_peer(std::string addr) { return connect_impl(std::move(addr), nullptr); }

asio::awaitable<Result<tcp::socket>> connect_peer(std::string addr, std::shared_ptr<ConnectCancel> cancel) {
  return connect_impl(std::move(addr), std::move(cancel));
}

asio::awaitable<Result<NodeMessage>> request_peer(std::string addr, NodeMessage message,
                                                  std::chrono::nanoseconds connect_deadline,
                                                  std::chrono::nanoseconds answer_deadline, NameRule names) {
  return on_own_strand(request_impl(std::move(addr), std::move(message), connect_deadline, answer_deadline, names));
}

asio::awaitable<std::optional<NodeMessage>> send_message(std::string addr, NodeMessage message) {
  return on_own_strand(send_impl(std::move(addr), std::move(message)));
}

asio::awaitable<void> send_message_no_reply(std::string addr, NodeMessage message) {
  return on_own_strand_void(send_no_reply_impl(std::move(addr), std::move(message)));
}

asio::awaitable<void> relay_tx_to_peers(NodeMessage message, std::vector<std::string> peers) {
  // One peer after another: an unreachable one delays the rest but does not stop them.
  for (auto& peer : peers) co_await send_message_no_reply(peer, message);
}

asio::awaitable<void> relay_conf_tx_to_peers(NodeMessage message, std::vector<std::string> peers) {
  for (auto& peer : peers) co_await send_message_no_reply(peer, message);
}

asio::awaitable<void> relay_block_to_peers(NodeMessage message, std::string peer) {
  co_await send_message_no_reply(std::move(peer), std::move(message));
}

namespace {
std::atomic<std::size_t>& large_answers() {
  static std::atomic<std::size_t> count{0};
  return count;
}
}  // namespace

// Raises the count only while it is below the limit. A successful exchange leaves cur at the old
// value, so the test afterwards is true exactly when the count was raised; with a limit of 2, a
// third turn sees 2 and is not taken.
LargeAnswerTurn::LargeAnswerTurn() {
  std::size_t cur = large_answers().load();
  while (cur < MAX_LARGE_ANSWERS && !large_answers().compare_exchange_weak(cur, cur + 1)) {
  }
  taken_ = cur < MAX_LARGE_ANSWERS;
}

LargeAnswerTurn::~LargeAnswerTurn() {
  if (taken_) large_answers().fetch_sub(1);
}

namespace {
std::atomic<std::size_t>& answer_bytes() {
  static std::atomic<std::size_t> held{0};
  return held;
}
}  // namespace

std::size_t answer_bytes_in_flight() { return answer_bytes().load(); }

// Changes the held amount to bytes. Shrinking succeeds at once; growing waits for room and, once
// the deadline has passed, returns false with the old amount still held.
asio::awaitable<bool> AnswerBytes::hold(std::size_t bytes, std::chrono::steady_clock::time_point deadline) {
  if (bytes <= held_) {
    answer_bytes().fetch_sub(held_ - bytes);
    held_ = bytes;
    co_return true;
  }
  const std::size_t more = bytes - held_;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    // With a budget of 100 and 70 in flight, a first request for 40 waits until at most 60 remain.
    // A request for 150 passes only when nothing else is in flight.
    std::size_t cur = answer_bytes().load();
    // Room in the budget, or nothing else in flight: an answer larger than the budget goes alone.
    while ((cur == held_ || cur + more <= ANSWER_BYTES_IN_FLIGHT) &&
           !answer_bytes().compare_exchange_weak(cur, cur + more)) {
    }
    if (cur == held_ || cur + more <= ANSWER_BYTES_IN_FLIGHT) {
      held_ = bytes;
      co_return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    pause.expires_after(std::chrono::milliseconds(20));
    co_await pause.async_wait(use_awaitable);
  }
}

AnswerBytes::~AnswerBytes() {
  if (held_ == 0) return;
  // The last large answer out gives its pages back: after a crowd of non-readers has gone, the
  // node's memory falls back to what it was.
  if (answer_bytes().fetch_sub(held_) == held_ && held_ > LARGE_FRAME_BYTES) platform::give_back_free_memory();
}

// Has to run on the stream's strand, because the watchdog cancels the stream from there. Messages
// of one connection are handled strictly in turn: the next is read only after the previous answer,
// if there is one, has been written.
asio::awaitable<void> handle_peer_connection(tcp::socket& stream, std::string remote, NodeContext ctx) {
  std::uint32_t undecodable = 0;
  Watchdog watchdog(co_await asio::this_coro::executor);
  while (true) {
    watchdog.arm(p2p_timeouts().frame_read, [&stream] { stream.cancel(); });
    auto message = co_await read_message_inbound(stream);
    watchdog.disarm();
    if (watchdog.fired()) {
      if (debug_enabled()) fmt::print("Timeout reading from {}\n", remote);
      break;
    }
    if (!message) {
      const std::string& err = message.error();
      // The body was read in full, so the connection can go on. Two such messages cost points and
      // are passed over, the third closes it; good messages in between do not reset the count.
      if (err.find("deserialize") != std::string::npos) {
        penalize_connection(ctx, remote, 10, "message invalide");
        ++undecodable;
        if (debug_enabled()) fmt::print("Message illisible de {} ({}/{}) : {}\n", remote, undecodable, 3, err);
        if (undecodable > 2) break;
        continue;
      }
      // The body of an oversized frame was not read, so the start of the next frame is unknown and
      // the connection ends.
      if (err.find("too large") != std::string::npos) penalize_connection(ctx, remote, 50, "message trop gros");
      if (err.find("early eof") == std::string::npos && debug_enabled()) {
        fmt::print("Read error from {}: {}\n", remote, err);
      }
      break;
    }
    if (debug_enabled()) fmt::print("Message received from {}\n", remote);
    // A Blocks answer may be large: it holds its turn and its bytes until it is written.
    std::optional<LargeAnswerTurn> turn;
    AnswerBytes bytes;
    std::size_t blocks_budget = MAX_FRAME_BYTES;
    const auto write_deadline = std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(p2p_timeouts().answer_write);
    if (std::holds_alternative<NodeMessage::GetBlocksSince>(message->value)) {
      turn.emplace();
      // Without a free turn the request is still served, only with a smaller block budget.
      if (!turn->taken()) blocks_budget = LARGE_FRAME_BYTES;
      // While the frame is made the node holds the blocks' copies, the sizing of each and the
      // growing frame: about four times the answer.
      if (!co_await bytes.hold(4 * blocks_budget, write_deadline)) {
        if (debug_enabled()) fmt::print("Answer budget full, closing {}\n", remote);
        break;
      }
    }
    std::string frame;
    {
      // The scope drops the reply once it is encoded, so only the frame stays in memory while the
      // peer reads it.
      auto reply = co_await handle_peer_message(std::move(*message), remote, ctx, blocks_budget);
      if (!reply) continue;
      frame = encode_frame(*reply);
    }
    // Replaces the fourfold estimate with the frame's real size, which frees the difference for
    // others when the frame is smaller. Answers of other kinds hold nothing and skip this.
    if (bytes.held() > 0 && !co_await bytes.hold(frame.size(), write_deadline)) {
      if (debug_enabled()) fmt::print("Answer budget full, closing {}\n", remote);
      break;
    }
    // A peer that does not read its answers must not hold its slot and the answer for ever.
    watchdog.arm(p2p_timeouts().answer_write, [&stream] { stream.cancel(); });
    auto written = co_await write_frame(stream, frame);
    watchdog.disarm();
    if (watchdog.fired()) {
      if (debug_enabled()) fmt::print("Write timeout to {}\n", remote);
      break;
    }
    if (!written) {
      fmt::print("Write error to {}: {}\n", remote, written.error());
      break;
    }
  }
  std::fflush(stdout);
  // Reached by each break above; an exception goes past it, so guarded_connection repeats the
  // call.
  forget_inbound_conn(ctx, remote);
}

namespace {

// The inbound connections of one listener by address and by address group.
std::string ip_of(std::string_view remote) {
  // A single colon marks a port after an IPv4 address or a name; brackets mark IPv6 with a port,
  // so "[::1]:8001" gives "::1". Bare IPv6 text has several colons and no brackets, and is left as
  // it is.
  std::string_view ip = remote;
  if (auto colon = ip.rfind(':'); colon != std::string_view::npos && ip.find(':') == colon) ip = ip.substr(0, colon);
  else if (ip.starts_with('[') && ip.find("]:") != std::string_view::npos) ip = ip.substr(1, ip.find("]:") - 1);
  return std::string(ip);
}

std::mutex& block_servers_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& block_servers() {
  static auto* s = new std::set<std::string>;
  return *s;
}

// One live inbound connection, as the slot keeper sees it.
struct LiveInbound {
  std::string addr, group;
  std::chrono::steady_clock::time_point since;
  std::function<void()> evict;  // closes it on its own strand
};

// Two views of one listener's connections under one mutex: counts per address and group, raised by
// take() in the accept loop, and live entries, added once the connection's coroutine starts. A
// connection may therefore be counted a moment before it can be chosen for eviction.
struct InboundSlots {
  std::mutex mutex;
  std::map<std::string, std::size_t> per_addr;
  std::map<std::string, std::size_t> per_group;
  std::map<std::uint64_t, LiveInbound> live;
  std::uint64_t next_id = 0;
  std::set<std::uint64_t> chosen;  // evicted, not ended yet
  std::size_t evicting = 0;

  // Ids start at 1, which leaves 0 free to mean none in victim_for.
  std::uint64_t enlist(LiveInbound entry) {
    std::lock_guard lock(mutex);
    live.emplace(++next_id, std::move(entry));
    return next_id;
  }
  void leave(std::uint64_t id) {
    std::lock_guard lock(mutex);
    live.erase(id);
    if (chosen.erase(id) > 0 && evicting > 0) --evicting;
  }
  // Picks and marks the connection a newcomer of `group` replaces; none when it may not.
  std::optional<std::pair<std::uint64_t, std::function<void()>>> victim_for(const std::string& group,
                                                                           const std::set<std::string>& dialled) {
    std::lock_guard lock(mutex);
    // Victims not yet gone still hold their slots, so this bounds how far admissions can run ahead
    // of departures.
    if (evicting >= INBOUND_EVICTIONS_IN_FLIGHT) return std::nullopt;
    // The longest-standing connections are spared, so a rush of newcomers cannot push them out.
    // Equal times are settled by id.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> by_age;
    for (const auto& [id, c] : live) by_age.emplace_back(c.since, id);
    std::sort(by_age.begin(), by_age.end());
    std::set<std::uint64_t> kept;
    for (std::size_t i = 0; i < by_age.size() && i < INBOUND_KEPT_OLDEST; ++i) kept.insert(by_age[i].second);
    std::map<std::string, std::vector<std::uint64_t>> candidates;
    for (const auto& [id, c] : live) {
      // Also spared are the dialled addresses, those noted as block servers, and connections whose
      // evict was already handed out. is_block_server takes its own lock inside this one, so that
      // order must hold elsewhere too.
      if (!c.evict || kept.contains(id) || dialled.contains(c.addr) || is_block_server(c.addr)) continue;
      candidates[c.group].push_back(id);
    }
    const std::string* most = nullptr;
    std::size_t most_count = 0;
    for (const auto& [g, n] : per_group)
      if (n > most_count && candidates.contains(g)) {
        most = &g;
        most_count = n;
      }
    // The newcomer is already in the counts: if the crowded group has 5, a group that reaches 4
    // with it gets in, and one that reaches 5 does not.
    const auto own = per_group.find(group);
    if (!most || (own != per_group.end() && own->second >= most_count)) return std::nullopt;  // the newcomer counted
    // The youngest of that group: the older ones have shown they stay.
    std::uint64_t pick = 0;
    for (std::uint64_t id : candidates[*most])
      if (pick == 0 || live.at(id).since > live.at(pick).since) pick = id;
    // Taken out so that it cannot be handed out twice; the caller runs it after this lock is
    // released.
    auto evict = std::move(live.at(pick).evict);
    live.at(pick).evict = nullptr;
    chosen.insert(pick);
    ++evicting;
    return std::make_pair(pick, std::move(evict));
  }

  bool take(const std::string& addr, const std::string& group) {
    std::lock_guard lock(mutex);
    const P2pLimits& limits = p2p_limits();
    // operator[] creates missing entries at 0, so a refusal removes them again; otherwise refused
    // addresses would pile up in the maps.
    if (per_addr[addr] >= limits.inbound_per_addr || per_group[group] >= limits.inbound_per_group) {
      if (per_addr[addr] == 0) per_addr.erase(addr);
      if (per_group[group] == 0) per_group.erase(group);
      return false;
    }
    ++per_addr[addr];
    ++per_group[group];
    return true;
  }
  // Pairs with a successful take(): lowering a count that is not there would wrap the unsigned
  // value.
  void give_back(const std::string& addr, const std::string& group) {
    std::lock_guard lock(mutex);
    if (--per_addr[addr] == 0) per_addr.erase(addr);
    if (--per_group[group] == 0) per_group.erase(group);
  }
};

// One inbound slot, given back when the connection ends however it ends.
struct SlotRelease {
  std::shared_ptr<std::atomic<std::size_t>> counter;
  std::shared_ptr<InboundSlots> slots;
  std::string addr, group;
  // accept_loop raised the counter and took the slot before it started the coroutine; both are
  // given back here.
  ~SlotRelease() {
    counter->fetch_sub(1);
    slots->give_back(addr, group);
  }
};

// The connection's entry in the slot keeper, and the flag that tells a posted eviction whether the
// connection is still there (both run on the connection's strand).
struct EnlistedInbound {
  std::shared_ptr<InboundSlots> slots;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::uint64_t id = 0;
  // The flag is cleared before the socket goes, so an eviction still queued on the strand finds it
  // false and leaves the dead socket alone.
  ~EnlistedInbound() {
    *alive = false;
    slots->leave(id);
  }
};

asio::awaitable<void> guarded_connection(tcp::socket stream, tcp::endpoint remote, NodeContext ctx,
                                         std::shared_ptr<InboundSlots> slots,
                                         std::chrono::steady_clock::time_point accepted_at) {
  // Declared before the enlisted entry, so on the way out the entry leaves the keeper first and
  // the slot is returned after it; the stream, a parameter, outlives both.
  SlotRelease release{ctx.inbound_connections, slots, remote.address().to_string(),
                      inbound_group(remote.address())};
  EnlistedInbound enlisted{slots};
  {
    auto ex = stream.get_executor();
    tcp::socket* socket = &stream;
    // Called from the accept loop, outside this strand, so it only posts. The socket is touched on
    // its own strand, after the flag has shown that it still exists.
    auto evict = [ex, socket, alive = enlisted.alive] {
      asio::post(ex, [socket, alive] {
        if (!*alive) return;
        error_code ec;
        socket->shutdown(tcp::socket::shutdown_both, ec);
        socket->close(ec);
      });
    };
    // Its age counts from the accept: connections start on their strands in no fixed order.
    enlisted.id = slots->enlist(LiveInbound{release.addr, release.group, accepted_at, evict});
  }
  std::string remote_text = endpoint_text(remote);
  bool panicked = false;
  try {
    co_await handle_peer_connection(stream, remote_text, clone_node_context(ctx));
  } catch (...) {
    panicked = true;
  }
  if (panicked) {
    fmt::print("[p2p] panique pendant le traitement d'un message de {} : connexion fermee\n", remote_text);
    std::fflush(stdout);
    // Has to come before the entry is forgotten: penalize_connection looks up the announced
    // address there.
    penalize_connection(ctx, remote_text, 50, "message provoquant une panique");
    forget_inbound_conn(ctx, remote_text);
  }
  error_code ec;
  stream.close(ec);
}

}  // namespace

void note_block_server(std::string_view remote) {
  std::lock_guard lock(block_servers_mutex());
  // Bounded: past it, the addresses noted first keep their place.
  if (block_servers().size() < 4096) block_servers().insert(ip_of(remote));
}

bool is_block_server(std::string_view ip) {
  std::lock_guard lock(block_servers_mutex());
  return block_servers().contains(std::string(ip));
}

asio::awaitable<void> accept_loop(tcp::acceptor listener, NodeContext ctx) {
  auto ex = listener.get_executor();
  auto slots = std::make_shared<InboundSlots>();
  while (true) {
    // Each connection gets its strand before the accept, so its socket and later its watchdog
    // timer are bound to it from the start.
    asio::any_io_executor conn_ex = asio::make_strand(ex);
    tcp::socket sock(conn_ex);
    error_code ec;
    co_await listener.async_accept(sock, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      fmt::print(stderr, "accept error on port {}: {}\n", ctx.listen_port, ec.message());
      // A lasting error, such as running out of descriptors, would otherwise turn this loop into a
      // busy spin.
      asio::steady_timer pause(ex, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    const auto accepted_at = std::chrono::steady_clock::now();
    tcp::endpoint remote = sock.remote_endpoint(ec);
    if (ec) continue;
    bool banned;
    {
      std::lock_guard lock(ctx.peer_book->mutex);
      banned = is_ip_banned(ctx.peer_book->book, remote.address().to_string());
    }
    if (banned) {
      sock.close(ec);
      continue;
    }
    const std::string addr = remote.address().to_string(), group = inbound_group(remote.address());
    // One address (or one network) holding every slot would silence the node for everyone else.
    if (ctx.inbound_connections->load() < MAX_INBOUND_CONNECTIONS) {
      if (!slots->take(addr, group)) {
        sock.close(ec);
        continue;
      }
    } else {
      // Full: a few networks holding every slot would silence the node for all the others.
      std::set<std::string> dialled;
      // Compared without ports, since a peer usually connects to us from another port than the one
      // it listens on.
      for (const std::string& peer : live_peer_sample(ctx)) dialled.insert(ip_of(peer));
      std::optional<std::pair<std::uint64_t, std::function<void()>>> victim;
      // Taken first because victim_for expects the newcomer in the counts, and handed back when
      // there is no one to replace. The address and group limits thus apply to a full node as
      // well.
      if (slots->take(addr, group)) {
        victim = slots->victim_for(group, dialled);
        if (!victim) slots->give_back(addr, group);
      }
      if (!victim) {
        sock.close(ec);
        continue;
      }
      // Only posts the close. The victim's slot is released when its coroutine ends, so the total
      // can pass MAX_INBOUND_CONNECTIONS for a moment.
      victim->second();
    }
    // Raised here and not in the new coroutine, so that the next accept already counts this
    // connection.
    ctx.inbound_connections->fetch_add(1);
    asio::co_spawn(conn_ex, guarded_connection(std::move(sock), remote, clone_node_context(ctx), slots, accepted_at),
                   asio::detached);
  }
}

asio::awaitable<void> run_node_listener(NodeContext ctx) {
  auto ex = co_await asio::this_coro::executor;
  std::string addr = fmt::format("{}:{}", "0.0.0.0", ctx.listen_port);
  tcp::acceptor acceptor(ex);
  tcp::endpoint ep(asio::ip::address_v4::any(), ctx.listen_port);
  error_code ec;
  // Each step runs only if the one before succeeded, so the first error is the one reported.
  // reuse_address has to be set before the bind to have an effect on it.
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    fmt::print(stderr, "failed to bind node on {}: {}\n", addr, ec.message());
    co_return;
  }
  fmt::print("Node {} listening on {}\n", ctx.listen_port, addr);
  std::fflush(stdout);
  co_await accept_loop(std::move(acceptor), std::move(ctx));
}

}  // namespace corvane
