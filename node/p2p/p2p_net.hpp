// The peer protocol on TCP: frames (a 4-byte big-endian length, then the compact JSON of one
// NodeMessage), the client requests (one connection per request), the listener with its admission
// rules, the service of one inbound connection and the inbound message dispatcher.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

// g++ 12 misreads the coroutine frame allocator of the runtime as a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "node/common/settings.hpp"
#include "node/p2p/node_context.hpp"
#include "node/records/messages.hpp"
#include "platform/result.hpp"

namespace corvane {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr std::uint32_t MAX_FRAME_BYTES = 10'000'000;
inline constexpr std::uint64_t INBOUND_READ_LIMIT = 67'108'864;
inline constexpr std::size_t BODY_READ_STEP = 65'536;

// Waits on the calling coroutine's executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

// Bytes held by partly read inbound frames, all connections together.
std::atomic<std::uint64_t>& inbound_read_budget();

// Capacity of a body buffer that must hold `target` bytes of a `length`-byte body: unchanged
// when it suffices, else doubled (at least target), never beyond the length.
std::size_t next_body_capacity(std::size_t capacity, std::size_t target, std::size_t length);

// A frame above this size is large: one address group (IPv4 /16, IPv6 /32) has at most one large
// frame being read at a time, so that no single sender, nor a few addresses of one network, can
// hold the shared read budget.
inline constexpr std::uint32_t LARGE_FRAME_BYTES = 1'048'576;

// Deadlines of the node's own reads and writes; tests shorten them.
struct P2pTimeouts {
  std::chrono::nanoseconds frame_read = std::chrono::seconds(8);    // each inbound frame
  std::chrono::nanoseconds send_answer = std::chrono::seconds(8);   // send_message's answer
  std::chrono::nanoseconds answer_write = std::chrono::seconds(8);  // each answer to an inbound peer
};
P2pTimeouts& p2p_timeouts();

// Inbound connections one address, and one address group (IPv4 /16, IPv6 /32), may hold at once,
// well below MAX_INBOUND_CONNECTIONS. Loopback counts like any address unless a test lifts it.
struct P2pLimits {
  std::size_t inbound_per_addr = 8;
  std::size_t inbound_per_group = 32;
};
P2pLimits& p2p_limits();
// With every inbound slot taken, a new connection takes the place of one from the most
// represented group (its own group must hold fewer), never of the longest-lived few, of an
// address that served us blocks, or of one we dial ourselves.
inline constexpr std::size_t INBOUND_KEPT_OLDEST = 8;
// Evictions whose connections have not ended yet: past these the new connection is refused.
inline constexpr std::size_t INBOUND_EVICTIONS_IN_FLIGHT = 16;
// The address part of "ip:port" or "[ip]:port" that sent us blocks we took.
void note_block_server(std::string_view remote);
bool is_block_server(std::string_view ip);
// Applies the settings' test overrides of the limits and deadlines above.
void apply_p2p_test_settings(const NodeSettings& settings);
// The group an inbound address counts against: "v4:a.b", "v6:xxxx:xxxx", or the address itself.
std::string inbound_group(const asio::ip::address& address);

// The runtime's pool for file and chain work.
asio::thread_pool& blocking_pool();

namespace detail {
template <class F>
auto call_on_pool(F f) -> asio::awaitable<decltype(f())> {
  co_return f();
}
}  // namespace detail

// Runs file and chain work on the blocking pool; a failure (an exception) gives none and its text.
template <class F>
auto run_on_blocking_pool(F f, std::string& failure) -> asio::awaitable<std::optional<decltype(f())>> {
  using R = decltype(f());
  try {
    R value = co_await asio::co_spawn(blocking_pool(), detail::call_on_pool(std::move(f)), asio::use_awaitable);
    co_return std::optional<R>(std::move(value));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return std::nullopt;
}

// What a name may resolve to before it is dialled: a name other peers gave us must lead to public
// addresses only, since a peer's "localhost" (or a name it points at our network) is never a peer.
enum class NameRule { any, public_only };
// True when the resolved address is loopback, private, link-local or unspecified.
bool is_local_endpoint(const asio::ip::address& address);

asio::awaitable<Result<NodeMessage>> read_message(tcp::socket& stream);
asio::awaitable<Result<NodeMessage>> read_message_inbound(tcp::socket& stream);
asio::awaitable<Result<void>> write_message(tcp::socket& stream, const NodeMessage& message);
// The length-prefixed frame of a message, and its write.
std::string encode_frame(const NodeMessage& message);
asio::awaitable<Result<void>> write_frame(tcp::socket& stream, const std::string& frame);
asio::awaitable<Result<tcp::socket>> connect_peer(std::string addr);
// What stops the connect step now pending (the resolver or the socket); the connecting code sets
// and clears it, on the caller's strand.
struct ConnectCancel {
  std::function<void()> cancel;
  bool stopped = false;  // no further step is started
  void stop() {
    stopped = true;
    if (cancel) cancel();
  }
};
asio::awaitable<Result<tcp::socket>> connect_peer(std::string addr, std::shared_ptr<ConnectCancel> cancel);
asio::awaitable<Result<NodeMessage>> request_peer(std::string addr, NodeMessage message,
                                                  std::chrono::nanoseconds connect_deadline,
                                                  std::chrono::nanoseconds answer_deadline,
                                                  NameRule names = NameRule::any);
asio::awaitable<std::optional<NodeMessage>> send_message(std::string addr, NodeMessage message);
asio::awaitable<void> send_message_no_reply(std::string addr, NodeMessage message);

asio::awaitable<void> relay_tx_to_peers(NodeMessage message, std::vector<std::string> peers);
asio::awaitable<void> relay_conf_tx_to_peers(NodeMessage message, std::vector<std::string> peers);
asio::awaitable<void> relay_block_to_peers(NodeMessage message, std::string peer);

// Server mode: binds 0.0.0.0 on the context's port and accepts for ever; ends when binding fails.
asio::awaitable<void> run_node_listener(NodeContext ctx);
asio::awaitable<void> accept_loop(tcp::acceptor listener, NodeContext ctx);
asio::awaitable<void> handle_peer_connection(tcp::socket& stream, std::string remote, NodeContext ctx);

// The answer to one message from a peer, if it has one. Never fails. A Blocks answer holds no
// more than `blocks_budget` bytes of blocks (one block at least).
asio::awaitable<std::optional<NodeMessage>> handle_peer_message(NodeMessage message, std::string remote,
                                                                NodeContext ctx,
                                                                std::size_t blocks_budget = MAX_FRAME_BYTES);

// Large answers (above LARGE_FRAME_BYTES) being built or written at once, all connections
// together; a request that finds them all taken is answered within LARGE_FRAME_BYTES.
inline constexpr std::size_t MAX_LARGE_ANSWERS = 4;
class LargeAnswerTurn {
 public:
  LargeAnswerTurn();
  ~LargeAnswerTurn();
  LargeAnswerTurn(const LargeAnswerTurn&) = delete;
  LargeAnswerTurn& operator=(const LargeAnswerTurn&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_ = false;
};
// Bytes of Blocks answers being built or written at once, all connections together: peers that
// never read cannot pin more than this. An answer waits for its share until the write deadline,
// then its connection is closed; one answer alone always goes, whatever its size.
inline constexpr std::size_t ANSWER_BYTES_IN_FLIGHT = 3 * std::size_t{MAX_FRAME_BYTES};
class AnswerBytes {
 public:
  AnswerBytes() = default;
  AnswerBytes(AnswerBytes&& other) noexcept : held_(std::exchange(other.held_, 0)) {}
  AnswerBytes& operator=(AnswerBytes&&) = delete;
  ~AnswerBytes();
  // Holds `bytes` in all (more or fewer than now), waiting for room until `deadline`; false when
  // there was none in time (what was held stays held).
  boost::asio::awaitable<bool> hold(std::size_t bytes, std::chrono::steady_clock::time_point deadline);
  std::size_t held() const { return held_; }

 private:
  std::size_t held_ = 0;
};
// What all connections hold now (for tests).
std::size_t answer_bytes_in_flight();

void trigger_catch_up(const NodeContext& ctx);

// Drops trailing entries until the answer's frame fits the readers' limit; a Blocks answer keeps
// at least one block.
void fit_answer_to_frame(NodeMessage& answer);

std::string endpoint_text(const tcp::endpoint& ep);

}  // namespace corvane
