// A mesh state on a test runtime with an in-memory chain, and a transport that records what it is
// given (optionally failing, or never finishing until its deadline cancels it).
#pragma once
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/redirect_error.hpp>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "node/common/settings.hpp"
#include "node/mesh/dispatcher.hpp"
#include "node/mesh/frames.hpp"
#include "node/mesh/mesh.hpp"
#include "node/mesh/receive.hpp"
#include "tests/p2p/net_harness.hpp"

namespace corvane::testing {

// The meshes these tests launch in-process never dial a public relay or the public DHT: Nostr and
// the DHT stay off unless a test points them at a relay or DHT nodes of its own on 127.0.0.1.
inline const bool nostr_off_in_tests = [] { return ::setenv("ZEPHYRIUM_NOSTR", "0", 1) == 0; }();
inline const bool dht_off_in_tests = [] { return ::setenv("ZEPHYRIUM_DHT", "0", 1) == 0; }();

class RecordingTransport : public MeshTransport {
 public:
  // late_failure: holds its strand past the dispatcher's deadline, then fails with its own text
  // (a proof-of-work search that gave up at the same deadline).
  enum class Mode { succeed, fail, hang, late_failure };
  RecordingTransport(std::string name, std::pair<double, double> limit = {100.0, 500.0}, bool takes_tips = true)
      : name_(std::move(name)), limit_(limit), takes_tips_(takes_tips) {}
  std::string name() const override { return name_; }
  std::size_t max_payload() const override { return 32768; }
  // Called by the dispatcher in its own order, unlike the sends, which run concurrently.
  bool accepts(const MeshPayload& p) const override {
    std::lock_guard l(mutex);
    offered.push_back(mesh_message_key(p));
    return takes_tips_ || !std::holds_alternative<TipBeacon>(p.value);
  }
  std::pair<double, double> rate_limit() const override { return limit_; }
  boost::asio::awaitable<Result<void>> send(SharedPayload payload, std::shared_ptr<SendCancel> cancel) override {
    {
      std::lock_guard l(mutex);
      sent.push_back(mesh_message_key(*payload));
    }
    if (mode == Mode::fail) co_return fail(std::string("relais injoignable"));
    if (mode == Mode::late_failure) {
      std::this_thread::sleep_for(late_by);
      co_return fail(std::string("preuve de travail interrompue"));
    }
    if (mode == Mode::hang) {
      boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                        boost::asio::steady_timer::time_point::max());
      cancel->on_cancel([&forever] { forever.cancel(); });
      boost::system::error_code ec;
      co_await forever.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      cancel->clear();
      cancelled_sends.fetch_add(1);
      co_return fail(std::string("annule"));
    }
    co_return Result<void>{};
  }
  std::vector<std::string> keys() {
    std::lock_guard l(mutex);
    return sent;
  }
  std::vector<std::string> offers() {
    std::lock_guard l(mutex);
    return offered;
  }
  Mode mode = Mode::succeed;
  std::chrono::milliseconds late_by{0};
  std::atomic<int> cancelled_sends{0};

 private:
  std::string name_;
  std::pair<double, double> limit_;
  bool takes_tips_;
  mutable std::mutex mutex;
  std::vector<std::string> sent;
  mutable std::vector<std::string> offered;
};

// A socket listening on 127.0.0.1 that the test serves by hand, or not at all; a receive buffer
// size given here is inherited by the connections it accepts.
struct RawListener {
  int fd = -1;
  sockaddr_in local{};
  explicit RawListener(int backlog, int receive_buffer = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::listen(fd, backlog);
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  }
  ~RawListener() { ::close(fd); }
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;
  std::uint16_t port() const { return ntohs(local.sin_port); }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port()); }
};

// States stay reachable for the process: their worker tasks never end.
inline std::shared_ptr<MeshState> kept_mesh_state(Runtime& rt, std::shared_ptr<NodeChain> chain) {
  static auto* kept = new std::vector<std::shared_ptr<MeshState>>;
  static std::mutex mutex;
  auto ctx = build_node_context(18001, std::move(chain), std::make_shared<SharedPeerBook>());
  auto state = make_mesh_state(ctx, rt.ioc().get_executor());
  std::lock_guard l(mutex);
  kept->push_back(state);
  return state;
}

// Settings read from this table instead of the process environment.
inline EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

inline MempoolTx mesh_tx(const std::string& id, std::uint64_t amount = 5) {
  MempoolTx tx;
  tx.tx_id = id;
  tx.sender = "CV1-from";
  tx.receiver = "CV1-to";
  tx.amount = amount;
  tx.fee = 1;
  tx.signature = "sig";
  return tx;
}

inline MinedBlock mesh_block(std::uint32_t index, const std::string& hash, const std::string& prev) {
  MinedBlock b;
  b.index = index;
  b.hash = hash;
  b.previous_hash = prev;
  return b;
}

inline TipBeacon mesh_beacon(std::uint64_t ts, std::vector<std::string> addrs = {}) {
  TipBeacon t;
  t.net = mesh_network_id();
  t.height = 7;
  t.hash = std::string(64, 'a');
  t.addrs = std::move(addrs);
  t.node_id = "feedfacefeedface";
  t.ts = ts;
  return t;
}

// The single frame of a small item.
inline std::string only_frame(const MeshPayload& p) {
  auto frames = split_into_frames(p);
  EXPECT_TRUE(frames && frames->size() == 1);
  return frames ? frames->front() : std::string();
}

}  // namespace corvane::testing
