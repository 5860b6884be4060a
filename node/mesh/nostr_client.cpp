/*
 * Runs one coroutine per relay dial, each on its own strand, around a shared Impl whose mutex
 * guards states, queues, subscriptions, streams and pending publishes. start_dials spawns
 * run_relay, which connects and then passes control to read_loop and a spawned write_loop. Callers
 * queue text under the mutex and wake the writer; answers return through on_message, which settles
 * a publish or feeds the streams. A failed dial or lost connection ends in on_dropped, which makes
 * the relay idle again for a later dial. Signals, closers and streams are called after the mutex
 * is released.
 */
#include "node/mesh/nostr_client.hpp"

#include <fmt/core.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <functional>
#include <map>
#include <set>

namespace corvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::seconds DIAL_TIMEOUT{8};
constexpr std::chrono::seconds REDIAL_GAP{5};

// The error_code overload makes an ordinary host name a plain false instead of an exception.
bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

struct Relay {
  std::string url;
  RelayUrl parts;
  // Under the client's mutex.
  enum State { idle, connecting, connected } state = idle;
  // Text waiting for the writer. It is emptied on connection and on loss, so nothing queued for
  // one connection goes out on the next.
  std::deque<std::string> outgoing;
  std::shared_ptr<WakeSignal> signal;  // of the current connection's writer
  std::function<void()> close;         // closes the current connection
  std::optional<std::chrono::steady_clock::time_point> last_dial;
};

// One publish in flight. Whoever erases a relay's index from `waiting` records its outcome, so a
// relay counts once even when its answer and its disconnection race. `waiting` and `outcome`
// change under the client's mutex; the flags are atomic because the timer and cancel callbacks set
// them without it.
struct Pending {
  std::set<std::size_t> waiting;  // relay indices
  PublishOutcome outcome;
  std::atomic<bool> timed_out{false};
  std::atomic<bool> cancelled{false};
  WakeSignal signal;
};

}  // namespace

// Shared between the client and the running coroutines, so the TLS context, the mutex and the
// relays outlive a destroyed NostrClient until its connections have unwound.
struct NostrClient::Impl : std::enable_shared_from_this<NostrClient::Impl> {
  explicit Impl(asio::any_io_executor ex) : executor(std::move(ex)) {
    // The system's trust store (SSL_CERT_FILE and SSL_CERT_DIR are honoured); chain and host name
    // are checked for every wss:// relay.
    tls.set_default_verify_paths();
    tls.set_verify_mode(ssl::verify_peer);
  }

  asio::any_io_executor executor;
  ssl::context tls{ssl::context::tls_client};
  mutable std::mutex mutex;
  // Only appended to, so an index held by a coroutine or a Pending keeps naming the same relay.
  std::vector<std::shared_ptr<Relay>> relays;
  std::vector<std::pair<std::string, NostrFilter>> subscriptions;
  // Weak, so a reader leaves simply by releasing its stream.
  std::vector<std::weak_ptr<NostrStream>> streams;
  // By event id. Each entry is a list because the same event may be published twice at once; one
  // relay answer then settles both.
  std::map<std::string, std::vector<std::shared_ptr<Pending>>> pending;
  bool shut = false;

  // The caller holds the mutex, which is not recursive: calling the public connected_count from a
  // locked section would deadlock.
  std::size_t connected_locked() const {
    std::size_t n = 0;
    for (const auto& r : relays)
      if (r->state == Relay::connected) ++n;
    return n;
  }

  // Also needs the mutex. It forgets expired streams and returns owning pointers, so the caller
  // can push or end after unlocking without a stream vanishing.
  std::vector<std::shared_ptr<NostrStream>> live_streams_locked() {
    std::vector<std::shared_ptr<NostrStream>> out;
    std::erase_if(streams, [&](const std::weak_ptr<NostrStream>& w) {
      auto s = w.lock();
      if (!s) return true;
      out.push_back(std::move(s));
      return false;
    });
    return out;
  }

  // Starts a dial for each idle relay (only those last dialled `gap` ago or longer).
  void start_dials(std::chrono::steady_clock::duration gap);
  void on_connected(std::size_t index, std::shared_ptr<WakeSignal> signal, std::function<void()> close);
  void on_message(std::size_t index, const std::string& text);
  void on_dropped(std::size_t index, const std::string& why, bool was_connected, bool certificate);
};

namespace {

// Sole writer of its connection: each write is awaited before the next begins, since Beast allows
// one at a time. The queue is examined before waiting, so text queued before the loop started is
// found.
template <class WS>
asio::awaitable<void> write_loop(std::shared_ptr<NostrClient::Impl> impl, std::shared_ptr<Relay> relay,
                                 std::shared_ptr<WS> ws, std::shared_ptr<WakeSignal> signal) {
  try {
    for (;;) {
      std::optional<std::string> text;
      {
        std::lock_guard lock(impl->mutex);
        // on_dropped clears the relay's signal and a reconnection sets another. A mismatch
        // therefore tells this writer that it belongs to an old connection and must not take the
        // new one's text.
        if (relay->signal != signal) co_return;  // the connection is gone
        if (!relay->outgoing.empty()) {
          text = std::move(relay->outgoing.front());
          relay->outgoing.pop_front();
        }
      }
      if (!text) {
        co_await signal->wait();
        continue;
      }
      ws->text(true);
      co_await ws->async_write(asio::buffer(*text), asio::use_awaitable);
    }
  } catch (...) {
    // The reader sees the broken connection and reports it.
    beast::error_code ec;
    beast::get_lowest_layer(*ws).socket().close(ec);
  }
}

// Has no normal exit: a failed read throws through to run_relay, which reports the loss.
template <class WS>
asio::awaitable<void> read_loop(std::shared_ptr<NostrClient::Impl> impl, std::size_t index, std::shared_ptr<WS> ws,
                                std::shared_ptr<Relay> relay) {
  auto ex = co_await asio::this_coro::executor;
  auto signal = std::make_shared<WakeSignal>();
  std::weak_ptr<WS> weak = ws;
  // The closer may be called from another thread, so it posts the work to the connection's strand.
  // Its weak pointer keeps a stored closer from holding the connection alive.
  impl->on_connected(index, signal, [ex, weak] {
    asio::post(ex, [weak] {
      if (auto w = weak.lock()) {
        beast::error_code ec;
        beast::get_lowest_layer(*w).socket().close(ec);
      }
    });
  });
  // Started after on_connected has stored the signal, or the writer's first check would end it.
  // Sharing the reader's strand keeps their handlers from running at the same time.
  asio::co_spawn(ex, write_loop(impl, relay, ws, signal), asio::detached);
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    co_await ws->async_read(buffer, asio::use_awaitable);
    impl->on_message(index, beast::buffers_to_string(buffer.data()));
  }
}

// Must run before the WebSocket handshake for its timeout to apply. Later, Beast pings a quiet
// peer and fails the connection when nothing arrives within 60 seconds. A message above 1,048,576
// bytes fails the read and so ends the connection too.
template <class WS>
void tune(WS& ws) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = DIAL_TIMEOUT;
  t.idle_timeout = std::chrono::seconds(60);
  t.keep_alive_pings = true;
  ws.set_option(t);
  ws.read_message_max(RELAY_MESSAGE_MAX);
}

// A host containing a colon gets its brackets back: host ::1 with port 80 gives [::1]:80. The port
// is written even when it is the default one.
std::string host_header(const RelayUrl& u) {
  const bool v6 = u.host.find(':') != std::string::npos;
  return (v6 ? "[" + u.host + "]" : u.host) + ":" + u.port;
}

// Covers a dial and the connection that follows it. System and standard exceptions stop here, so
// on_dropped still runs and the relay does not stay in `connecting`.
asio::awaitable<void> run_relay(std::shared_ptr<NostrClient::Impl> impl, std::size_t index,
                                std::shared_ptr<Relay> relay) {
  bool connected = false;
  bool certificate = false;
  std::string why;
  try {
    auto ex = co_await asio::this_coro::executor;
    const RelayUrl& u = relay->parts;
    tcp::resolver resolver(ex);
    asio::steady_timer guard(ex, DIAL_TIMEOUT);
    // Resolution has no deadline of its own, so this timer asks for its cancellation.
    guard.async_wait([&resolver](boost::system::error_code ec) {
      if (!ec) resolver.cancel();
    });
    auto endpoints = co_await resolver.async_resolve(u.host, u.port, asio::use_awaitable);
    guard.cancel();
    if (u.tls) {
      using WS = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
      auto ws = std::make_shared<WS>(ex, impl->tls);
      SSL* native = ws->next_layer().native_handle();
      X509_VERIFY_PARAM* param = SSL_get0_param(native);
      // The expected identity must be set before the handshake: verify_peer alone checks the
      // chain, not whom the certificate names. An address is matched as an address and gets no
      // SNI, which carries host names only.
      if (is_ip_literal(u.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, u.host.c_str());
      } else {
        SSL_set_tlsext_host_name(native, u.host.c_str());
        // A wildcard must fill its whole label: * may match, w* may not. Length 0 in the next call
        // means a NUL-terminated name.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, u.host.c_str(), 0);
      }
      // One deadline spans the TCP connect and the TLS handshake; it is not renewed between them.
      beast::get_lowest_layer(*ws).expires_after(DIAL_TIMEOUT);
      co_await beast::get_lowest_layer(*ws).async_connect(endpoints, asio::use_awaitable);
      try {
        co_await ws->next_layer().async_handshake(ssl::stream_base::client, asio::use_awaitable);
      } catch (const boost::system::system_error&) {
        // Read while the stream that owns `native` still exists. Filling `why` here keeps the
        // outer handler from replacing the verdict with a general TLS error.
        const long verdict = SSL_get_verify_result(native);
        if (verdict != X509_V_OK) {
          certificate = true;
          why = X509_verify_cert_error_string(verdict);
        }
        throw;
      }
      // From here the WebSocket layer keeps time. Left armed, the TCP deadline would cut a healthy
      // connection after 8 seconds.
      beast::get_lowest_layer(*ws).expires_never();
      tune(*ws);
      co_await ws->async_handshake(host_header(u), u.target, asio::use_awaitable);
      // Lets on_dropped tell a lost connection from a relay that was not reached.
      connected = true;
      co_await read_loop(impl, index, ws, relay);
    } else {
      using WS = websocket::stream<beast::tcp_stream>;
      auto ws = std::make_shared<WS>(ex);
      beast::get_lowest_layer(*ws).expires_after(DIAL_TIMEOUT);
      co_await beast::get_lowest_layer(*ws).async_connect(endpoints, asio::use_awaitable);
      beast::get_lowest_layer(*ws).expires_never();
      tune(*ws);
      co_await ws->async_handshake(host_header(u), u.target, asio::use_awaitable);
      connected = true;
      co_await read_loop(impl, index, ws, relay);
    }
  } catch (const boost::system::system_error& e) {
    if (why.empty()) why = e.code().message();
  } catch (const std::exception& e) {
    if (why.empty()) why = e.what();
  }
  impl->on_dropped(index, why, connected, certificate);
}

}  // namespace

// Marking a relay `connecting` in the section that selects it stops two concurrent callers from
// dialling it twice. With a gap of 5 seconds, a relay dialled 3 seconds ago is skipped; a gap of
// zero ignores last_dial.
void NostrClient::Impl::start_dials(std::chrono::steady_clock::duration gap) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<std::size_t, std::shared_ptr<Relay>>> dial;
  {
    std::lock_guard lock(mutex);
    if (shut) return;
    for (std::size_t i = 0; i < relays.size(); ++i) {
      auto& r = relays[i];
      if (r->state != Relay::idle) continue;
      if (gap.count() > 0 && r->last_dial && now - *r->last_dial < gap) continue;
      r->state = Relay::connecting;
      r->last_dial = now;
      dial.emplace_back(i, r);
    }
  }
  for (auto& [i, r] : dial)
    asio::co_spawn(asio::make_strand(executor), run_relay(shared_from_this(), i, r), asio::detached);
}

void NostrClient::Impl::on_connected(std::size_t index, std::shared_ptr<WakeSignal> signal,
                                     std::function<void()> close) {
  bool shut_now;
  {
    std::lock_guard lock(mutex);
    auto& r = relays[index];
    r->state = Relay::connected;
    r->signal = signal;
    r->close = close;
    // The queue restarts with the stored subscriptions. As the state changes under the same lock,
    // a concurrent subscribe is either replayed here or queues its own request, not both.
    r->outgoing.clear();
    for (const auto& [id, filter] : subscriptions) r->outgoing.push_back(nostr_req_message(id, filter));
    shut_now = shut;
  }
  // shutdown may have run during the dial, when this relay had no closer to collect.
  if (shut_now) close();
  signal->notify();
}

// An OK settles the publishes waiting for this relay, while other messages become notifications.
// Text that does not parse is ignored and the connection carries on.
void NostrClient::Impl::on_message(std::size_t index, const std::string& text) {
  auto message = parse_relay_message(text);
  if (!message) return;
  std::string url;
  {
    std::lock_guard lock(mutex);
    url = relays[index]->url;
  }
  if (auto* ok = std::get_if<RelayOkMsg>(&*message)) {
    std::vector<std::shared_ptr<Pending>> woken;
    {
      std::lock_guard lock(mutex);
      auto it = pending.find(ok->id);
      if (it == pending.end()) return;
      for (auto& p : it->second) {
        // Nothing erased means this publish did not ask the relay or already has its answer, so a
        // second OK changes nothing.
        if (!p->waiting.erase(index)) continue;
        // "duplicate:" answers come with true: the relay holds the event.
        if (ok->accepted)
          p->outcome.accepted.push_back(url);
        else
          p->outcome.refused.emplace_back(url, ok->message.empty() ? std::string("refuse") : ok->message);
        woken.push_back(p);
      }
    }
    for (auto& p : woken) p->signal.notify();
    return;
  }
  NostrNotification note;
  note.relay = url;
  if (auto* ev = std::get_if<RelayEventMsg>(&*message)) {
    note.type = "EVENT";
    note.event = std::move(*ev);
  } else if (auto* n = std::get_if<RelayNoticeMsg>(&*message)) {
    note.type = "NOTICE";
    note.text = n->message;
  } else if (auto* c = std::get_if<RelayClosedMsg>(&*message)) {
    note.type = "CLOSED";
    note.text = c->message;
  } else {
    // OK was handled above, which leaves only the end of stored events.
    note.type = "EOSE";
  }
  std::vector<std::shared_ptr<NostrStream>> targets;
  {
    std::lock_guard lock(mutex);
    targets = live_streams_locked();
  }
  // Each stream receives its own copy, and a full one drops it without delaying the others.
  for (auto& s : targets) s->push(note);
}

// Closes the cycle opened by start_dials, for a failed dial as for a lost connection. The lock
// covers the bookkeeping; those affected are collected there and woken afterwards.
void NostrClient::Impl::on_dropped(std::size_t index, const std::string& why, bool was_connected, bool certificate) {
  std::vector<std::shared_ptr<Pending>> woken;
  std::vector<std::shared_ptr<NostrStream>> ended;
  std::shared_ptr<WakeSignal> writer;
  std::string url;
  bool quiet;
  {
    std::lock_guard lock(mutex);
    auto& r = relays[index];
    url = r->url;
    r->state = Relay::idle;
    // The cleared signal tells the writer to stop; the old one is kept just long enough to wake
    // it.
    writer = std::move(r->signal);
    r->signal.reset();
    r->close = nullptr;
    r->outgoing.clear();
    // A publish waiting on this relay records a refusal now instead of sitting out the 10-second
    // wait.
    for (auto& [id, list] : pending)
      for (auto& p : list)
        if (p->waiting.erase(index)) {
          p->outcome.refused.emplace_back(url, "connexion perdue");
          woken.push_back(p);
        }
    // This relay is already idle and not counted, so zero means the last connection has gone. With
    // another relay connected, the streams stay open.
    if (connected_locked() == 0) {
      ended = live_streams_locked();
      streams.clear();
    }
    quiet = shut;
  }
  if (writer) writer->notify();
  for (auto& p : woken) p->signal.notify();
  for (auto& s : ended) s->end();
  if (quiet) return;
  if (certificate)
    mesh_say(fmt::format("[nostr] relais {} ignore : certificat refuse ({})", url, why));
  else if (was_connected)
    mesh_say(fmt::format("[nostr] relais {} deconnecte : {}", url, why));
  else
    mesh_say(fmt::format("[nostr] relais {} injoignable : {}", url, why));
}

// --- stream ------------------------------------------------------------------------------------

boost::asio::awaitable<std::optional<NostrNotification>> NostrStream::next() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Items are looked at before `ended_`, so what was queued before the end is still delivered.
      if (!items_.empty()) {
        NostrNotification item = std::move(items_.front());
        items_.pop_front();
        co_return item;
      }
      if (ended_) co_return std::nullopt;
    }
    // Waits without the lock, so push and end can get in, then checks the state again.
    co_await signal_.wait();
  }
}

bool NostrStream::push(NostrNotification item) {
  {
    std::lock_guard lock(mutex_);
    if (ended_ || items_.size() >= EVENT_CHANNEL_CAPACITY) return false;
    items_.push_back(std::move(item));
  }
  signal_.notify();
  return true;
}

void NostrStream::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  signal_.notify();
}

bool NostrStream::ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

// --- addresses ---------------------------------------------------------------------------------

std::optional<RelayUrl> parse_relay_url(std::string_view url) {
  RelayUrl u;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    u.tls = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = rest.find_first_of("/?#");
  // Without a separator `slash` is npos, and substr takes the whole rest.
  std::string_view authority = rest.substr(0, slash);
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // A fragment is meant for the client and is not sent. A query may follow the host directly:
  // h?x=1 gives the target /?x=1, and h#top gives /.
  if (const auto hash = u.target.find('#'); hash != std::string::npos) u.target.erase(hash);
  if (u.target.empty() || u.target[0] != '/') u.target.insert(0, "/");
  // Credentials before an @ are refused rather than read as part of the host.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    // With no colon, npos makes the whole authority the host and leaves the port empty. A colon
    // with nothing after it also leads to the default port.
    const auto colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return std::nullopt;
  if (port.empty()) {
    u.port = u.tls ? "443" : "80";
  } else {
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Tested at each digit, so the value stays below 655,360 and cannot wrap however long the
      // text is. Leading zeros disappear: 0443 becomes 443.
      if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    u.port = std::to_string(value);
  }
  return u;
}

// --- client ------------------------------------------------------------------------------------

NostrClient::NostrClient(asio::any_io_executor executor) : impl_(std::make_shared<Impl>(std::move(executor))) {}

// Requests the closing without waiting for it; connection coroutines finish later on the executor.
NostrClient::~NostrClient() { shutdown(); }

Result<void> NostrClient::add_relay(const std::string& url) {
  auto parts = parse_relay_url(url);
  if (!parts) return fail(std::string("adresse de relais invalide"));
  auto relay = std::make_shared<Relay>();
  relay->url = url;
  relay->parts = std::move(*parts);
  std::lock_guard lock(impl_->mutex);
  if (impl_->shut) return fail(std::string("client arrete"));
  impl_->relays.push_back(std::move(relay));
  return {};
}

std::size_t NostrClient::relay_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->relays.size();
}

std::size_t NostrClient::connected_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connected_locked();
}

// Polls the states every 50 ms. A relay is settled once it leaves `connecting`, whether it
// connected or failed, so returning does not promise a connection.
asio::awaitable<void> NostrClient::connect(std::chrono::milliseconds wait) {
  impl_->start_dials(std::chrono::steady_clock::duration::zero());
  const auto until = std::chrono::steady_clock::now() + wait;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lock(impl_->mutex);
      bool dialling = false;
      for (const auto& r : impl_->relays) dialling = dialling || r->state == Relay::connecting;
      if (!dialling || impl_->shut) co_return;
    }
    if (std::chrono::steady_clock::now() >= until) co_return;
    pause.expires_after(std::chrono::milliseconds(50));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

std::shared_ptr<NostrStream> NostrClient::notifications() {
  auto stream = std::make_shared<NostrStream>();
  bool ended;
  {
    std::lock_guard lock(impl_->mutex);
    // Decided under the lock that registers the stream; otherwise the last relay could drop in
    // between and leave a stream that nobody ends.
    ended = impl_->shut || impl_->connected_locked() == 0;
    if (!ended) {
      impl_->live_streams_locked();  // prunes
      impl_->streams.push_back(stream);
    }
  }
  if (ended) stream->end();
  return stream;
}

Result<void> NostrClient::subscribe(const std::string& id, const NostrFilter& filter) {
  std::vector<std::shared_ptr<WakeSignal>> writers;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->shut) return fail(std::string("client arrete"));
    if (impl_->connected_locked() == 0) return fail(std::string("aucun relais connecte"));
    // Reached only with a relay connected, so a failed call leaves the stored subscriptions as
    // they were. A repeated id replaces its earlier filter.
    auto& subs = impl_->subscriptions;
    std::erase_if(subs, [&](const auto& s) { return s.first == id; });
    subs.emplace_back(id, filter);
    const std::string text = nostr_req_message(id, filter);
    for (auto& r : impl_->relays)
      if (r->state == Relay::connected) {
        r->outgoing.push_back(text);
        writers.push_back(r->signal);
      }
  }
  for (auto& w : writers)
    if (w) w->notify();
  return {};
}

asio::awaitable<Result<PublishOutcome>> NostrClient::publish(const NostrEvent& event,
                                                             std::shared_ptr<SendCancel> cancel) {
  if (is_shutdown()) co_return fail(std::string("client arrete"));
  // Relays dropped meanwhile are dialled again; with none connected, this send waits for them.
  if (connected_count() == 0) co_await connect(std::chrono::seconds(4));
  // Idle relays last dialled at least 5 seconds ago are tried again in the background; this send
  // does not wait for them.
  impl_->start_dials(REDIAL_GAP);
  auto p = std::make_shared<Pending>();
  const std::string text = nostr_event_message(event);
  std::vector<std::shared_ptr<WakeSignal>> writers;
  {
    std::lock_guard lock(impl_->mutex);
    for (std::size_t i = 0; i < impl_->relays.size(); ++i) {
      auto& r = impl_->relays[i];
      if (r->state != Relay::connected) {
        p->outcome.refused.emplace_back(r->url, "non connecte");
        continue;
      }
      p->waiting.insert(i);
      r->outgoing.push_back(text);
      writers.push_back(r->signal);
    }
    // Registered under the lock that queued the text, so an answer cannot arrive before there is a
    // Pending to find.
    if (!p->waiting.empty()) impl_->pending[event.id].push_back(p);
  }
  // With no relay connected the result is still a success value, whose refusals list each relay.
  if (p->waiting.empty()) co_return p->outcome;
  for (auto& w : writers)
    if (w) w->notify();

  asio::steady_timer timer(co_await asio::this_coro::executor, RELAY_ANSWER_WAIT);
  // The handler shares ownership of `p`, so it may run after this coroutine has returned.
  timer.async_wait([p](boost::system::error_code ec) {
    if (ec) return;
    p->timed_out.store(true);
    p->signal.notify();
  });
  if (cancel)
    cancel->on_cancel([p] {
      p->cancelled.store(true);
      p->signal.notify();
    });
  PublishOutcome outcome;
  for (;;) {
    {
      std::lock_guard lock(impl_->mutex);
      // Ends when the answers are in, time is up or the send is cancelled. Silent relays become
      // refusals, and removing the Pending makes late answers find nothing. Another publish of the
      // same event keeps its own entry.
      if (p->waiting.empty() || p->timed_out.load() || p->cancelled.load()) {
        for (std::size_t i : p->waiting) p->outcome.refused.emplace_back(impl_->relays[i]->url, "pas de reponse");
        p->waiting.clear();
        auto it = impl_->pending.find(event.id);
        if (it != impl_->pending.end()) {
          std::erase(it->second, p);
          if (it->second.empty()) impl_->pending.erase(it);
        }
        outcome = std::move(p->outcome);
        break;
      }
    }
    co_await p->signal.wait();
  }
  timer.cancel();
  if (cancel) cancel->clear();
  // Cancellation outweighs answers already collected: the caller gets an error although some
  // relays may hold the event.
  if (p->cancelled.load()) co_return fail(std::string("envoi interrompu"));
  co_return outcome;
}

// A second call returns at once. The flag is set in the section that collects the closers, so a
// relay connecting later sees it and closes itself.
void NostrClient::shutdown() {
  std::vector<std::function<void()>> closers;
  std::vector<std::shared_ptr<NostrStream>> ended;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->shut) return;
    impl_->shut = true;
    for (auto& r : impl_->relays)
      if (r->close) closers.push_back(r->close);
    ended = impl_->live_streams_locked();
    impl_->streams.clear();
  }
  for (auto& c : closers) c();
  for (auto& s : ended) s->end();
}

bool NostrClient::is_shutdown() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->shut;
}

}  // namespace corvane
