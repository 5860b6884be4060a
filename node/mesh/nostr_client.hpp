// A pool of Nostr relays over WebSocket (ws:// and wss:// with the certificate chain and host name
// verified): connecting with a bounded wait, subscriptions that every later (re)connection sends
// again, publishing one event to every connected relay with each relay's answer, and streams of
// what the relays send. A stream ends once no relay is connected (or the client is shut down), so
// its reader knows to connect and subscribe again. The WebSocket code lives in one source file.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "node/mesh/mesh.hpp"
#include "node/mesh/nostr_event.hpp"
#include "node/mesh/wake_signal.hpp"
#include "platform/result.hpp"

namespace corvane {

struct NostrNotification {
  std::string relay;
  std::string type;                    // the relay message's type: "EVENT", "EOSE", "NOTICE", "CLOSED"
  std::optional<RelayEventMsg> event;  // set for a received event, empty for anything else
  std::string text;                    // the other messages' texts (notices, closings)
};

// One reader; items arrive in the order the relays' messages were read. Full at 4,096 items:
// later ones are dropped until the reader catches up.
class NostrStream {
 public:
  // Nothing once the stream has ended and is drained.
  boost::asio::awaitable<std::optional<NostrNotification>> next();
  bool push(NostrNotification item);
  void end();
  bool ended();

 private:
  std::mutex mutex_;
  std::deque<NostrNotification> items_;
  bool ended_ = false;
  WakeSignal signal_;
};

struct PublishOutcome {
  std::vector<std::string> accepted;                          // relays that took the event
  std::vector<std::pair<std::string, std::string>> refused;  // relay, reason
};

// Parts of a relay address; nothing when it is no ws:// or wss:// address with a host.
struct RelayUrl {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
  std::string target;  // path and query, "/" at least
};
std::optional<RelayUrl> parse_relay_url(std::string_view url);

inline constexpr std::chrono::seconds RELAY_ANSWER_WAIT{10};
inline constexpr std::size_t RELAY_MESSAGE_MAX = 1 << 20;

class NostrClient {
 public:
  explicit NostrClient(boost::asio::any_io_executor executor);
  ~NostrClient();
  NostrClient(const NostrClient&) = delete;
  NostrClient& operator=(const NostrClient&) = delete;

  // Checks the address; nothing is dialled before connect.
  Result<void> add_relay(const std::string& url);
  std::size_t relay_count() const;
  std::size_t connected_count() const;
  // Dials every relay that is not connected and waits until each is connected or failed, at most `wait`.
  boost::asio::awaitable<void> connect(std::chrono::milliseconds wait);
  // A fresh stream; one that has already ended when no relay is connected or the client is shut down.
  std::shared_ptr<NostrStream> notifications();
  // Sends the subscription to the connected relays and keeps it for later connections;
  // "aucun relais connecte" when none is connected.
  Result<void> subscribe(const std::string& id, const NostrFilter& filter);
  // One event to every connected relay; waits for their answers (at most RELAY_ANSWER_WAIT, or
  // until `cancel` fires). Relays that are not connected are reported as refusing.
  boost::asio::awaitable<Result<PublishOutcome>> publish(const NostrEvent& event,
                                                         std::shared_ptr<SendCancel> cancel = nullptr);
  void shutdown();
  bool is_shutdown() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvane
