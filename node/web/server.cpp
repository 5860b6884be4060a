// The only translation unit of the web site that sees Boost.Beast.
#include "node/web/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <atomic>
#include <limits>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "node/common/settings.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/web/api.hpp"
#include "node/web/pages.hpp"
#include "node/web/view_data.hpp"

namespace corvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The newline is joined to the text first so that the line goes out in a single fwrite, which
// keeps lines from several threads whole. The flush makes it appear at once even when stdout is a
// pipe or a file.
void say(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stdout);
  std::fflush(stdout);
}

void complain(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

// Names what produces the answer, not the path: many paths share the explorer, and the faucet is
// the one handler reached by POST.
enum class Handler { explorer, join, health, app, stats, mempool, faucet };

// With post set, the route takes POST alone; otherwise it takes GET and HEAD.
struct Route {
  std::string_view path;
  bool post;
  Handler handler;
};

// Paths are matched exactly, so "/blocks/" is not "/blocks". The tab paths all return the same
// explorer page. Keep the array size equal to the number of entries: a larger size would add
// routes with an empty path.
constexpr std::array<Route, 17> kRoutes = {{
    {"/", false, Handler::explorer},        {"/join", false, Handler::join},
    {"/faucet", false, Handler::explorer},  {"/health", false, Handler::health},
    {"/blocks", false, Handler::explorer},  {"/mempool", false, Handler::explorer},
    {"/holders", false, Handler::explorer}, {"/app", false, Handler::app},
    {"/mining", false, Handler::explorer},  {"/buy", false, Handler::explorer},
    {"/tokenomics", false, Handler::explorer}, {"/roadmap", false, Handler::explorer},
    {"/faq", false, Handler::explorer},     {"/api", false, Handler::explorer},
    {"/api/stats", false, Handler::stats},  {"/api/mempool", false, Handler::mempool},
    {"/api/faucet", true, Handler::faucet},
}};

// The pointer refers to the constant table and stays valid for the whole run. Null means no such
// path, which becomes a 404.
const Route* find_route(std::string_view path) {
  for (const Route& r : kRoutes)
    if (r.path == path) return &r;
  return nullptr;
}

// The path of a request target: origin form, or the path of an absolute form; no query.
std::string_view target_path(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    auto authority = target.find("//") + 2;
    auto slash = target.find('/', authority);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return target.substr(0, target.find('?'));
}

// An empty content_type or allow means that write_answer leaves that header out, as for a plain
// 404.
struct Answer {
  http::status status = http::status::ok;
  std::string content_type;
  std::string body;
  std::string allow;
};

Answer html(std::string body) { return {http::status::ok, "text/html; charset=utf-8", std::move(body), {}}; }
Answer json_answer(std::string body) { return {http::status::ok, "application/json", std::move(body), {}}; }
Answer plain(unsigned status, std::string body) {
  return {static_cast<http::status>(status), "text/plain; charset=utf-8", std::move(body), {}};
}

using Strand = asio::strand<asio::any_io_executor>;

// One open connection. It runs on its own strand, where alone its stream is touched.
struct Slot {
  // The key of this connection in per_address. release() looks the count up by it, so it must not
  // change after admission.
  std::string ip;
  Strand strand;
  bool idle = false;     // waiting for a further request on a kept-alive connection (state's lock)
  bool evicted = false;  // asked to make room (state's lock)
  beast::tcp_stream* stream = nullptr;  // on the strand only
};

// Shared by the accept loop and the connections through a shared_ptr, so it lasts until the last
// connection ends. slots_mutex guards the list, the counts and the two flags in each Slot; the
// limits, the timeout and the proxy list are set once and then read without it.
struct ServerState {
  FaucetClaims claims;
  FaucetServices faucet;
  std::vector<std::string> trusted_proxies;
  std::chrono::milliseconds read_timeout;
  std::size_t max_connections;
  std::size_t max_per_address;
  std::mutex slots_mutex;
  // Evicted connections remain in the list until their coroutine calls release().
  std::list<std::shared_ptr<Slot>> slots;  // oldest first
  std::map<std::string, std::size_t, std::less<>> per_address;
  ServerState(FaucetClock clock, FaucetServices f, std::vector<std::string> proxies, std::chrono::milliseconds t,
              std::size_t cap, std::size_t per_address_cap)
      : claims(std::move(clock)), faucet(std::move(f)), trusted_proxies(std::move(proxies)), read_timeout(t),
        max_connections(cap), max_per_address(per_address_cap) {}

  // A slot for a new connection from `ip`, or none when that address holds its share already or
  // the site is full with no idle connection to close.
  std::shared_ptr<Slot> admit(const std::string& ip, Strand strand) {
    std::lock_guard lock(slots_mutex);
    // A trusted proxy brings many clients from one address, so the share per address does not
    // apply to it. The overall limit still does.
    const bool proxy = std::find(trusted_proxies.begin(), trusted_proxies.end(), ip) != trusted_proxies.end();
    auto held = per_address.find(ip);
    if (!proxy && held != per_address.end() && held->second >= max_per_address) return nullptr;
    // Evicted connections no longer count, since they are on their way out. With a limit of 2 and
    // two idle connections, a third evicts the oldest: one remains counted, and the newcomer makes
    // two.
    std::size_t open = 0;
    for (const auto& s : slots) open += s->evicted ? 0 : 1;
    if (open >= max_connections) {
      auto idle = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s->idle && !s->evicted; });
      if (idle == slots.end()) return nullptr;
      (*idle)->evicted = true;
      // The stream may be touched on its own strand alone, so the closing is posted there instead
      // of done here. The captured pointer keeps the slot alive until then; a null stream means
      // that the connection has ended meanwhile. Closing makes the pending read fail, which ends
      // the loop in serve_connection.
      asio::post((*idle)->strand, [slot = *idle] {
        if (!slot->stream) return;
        beast::error_code ignored;
        slot->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        slot->stream->socket().close(ignored);
      });
    }
    auto slot = std::make_shared<Slot>(Slot{ip, std::move(strand)});
    slots.push_back(slot);
    ++per_address[ip];
    return slot;
  }
  // Must run once for each admitted slot; the guard in serve_connection sees to that. An address
  // whose count reaches zero is erased, so the map does not grow with past visitors.
  void release(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(slots_mutex);
    slots.remove(slot);
    auto held = per_address.find(slot->ip);
    if (held != per_address.end() && --held->second == 0) per_address.erase(held);
  }
  // False once the connection was asked to make room.
  bool set_idle(Slot& slot, bool idle) {
    // Setting the flag and testing for eviction happen under one lock. Once a call with idle =
    // false has returned true, admit() can no longer choose this connection, so a request being
    // answered is not cut off to make room.
    std::lock_guard lock(slots_mutex);
    slot.idle = idle && !slot.evicted;
    return !slot.evicted;
  }
};

// Runs a blocking call on the blocking pool while the calling coroutine is suspended, so no thread
// of the web server waits for it. An exception from the work is rethrown at the caller's co_await.
template <class F>
asio::awaitable<std::invoke_result_t<F>> on_blocking_pool(F work) {
  co_return co_await asio::co_spawn(
      blocking_pool(), [work = std::move(work)]() -> asio::awaitable<std::invoke_result_t<F>> { co_return work(); },
      asio::use_awaitable);
}

// The loads never fail; should the job itself not complete, the data is loaded here instead.
template <class F>
asio::awaitable<std::invoke_result_t<F>> load_with_fallback(F load, const char* what) {
  // The job gets a copy of load, which leaves the original usable for the second try. That one
  // runs on the connection's own thread after the failure is logged, and an exception from it goes
  // on to the caller.
  std::string failure;
  try {
    co_return co_await on_blocking_pool(load);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  complain(std::string(what) + failure);
  co_return load();
}

// An IPv4 client arriving through a mapped IPv6 address is written in plain IPv4 form. Otherwise
// one client could have two entries in per_address, and the textual comparison with the trusted
// proxies would miss it.
std::string remote_ip_text(const tcp::endpoint& remote) {
  asio::ip::address a = remote.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

// Returns a copy, because the request's fields are moved away before the values are used. A
// missing header gives nullopt, while one that is present but empty gives an empty string.
std::optional<std::string> first_header(const http::fields& fields, std::string_view name) {
  auto it = fields.find(beast::string_view(name.data(), name.size()));
  if (it == fields.end()) return std::nullopt;
  return std::string(it->value().data(), it->value().size());
}

// The view borrows from the optional, which must be a variable that outlives it, not a temporary.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// The fixed answers need no data. The others use the kept data if there is some and load on the
// blocking pool only when there is none, so a request usually does not wait for a load.
asio::awaitable<Answer> answer_get(Handler h) {
  switch (h) {
    case Handler::health:
      co_return json_answer(health_json());
    case Handler::join:
      co_return html(join_page());
    case Handler::app:
      co_return html(app_page());
    case Handler::stats: {
      std::optional<ViewData> v = kept_view_data();
      if (!v) v = co_await load_with_fallback([] { return load_view_data(); }, "failed to load api stats data: ");
      co_return json_answer(api_stats_json(*v->state, *v->pool));
    }
    // Needs the pool alone, so it does not load the chain state.
    case Handler::mempool: {
      auto pool = kept_pool_view();
      if (!pool) pool = co_await load_with_fallback([] { return load_pool_view(); }, "failed to load mempool data: ");
      co_return json_answer(api_mempool_json(*pool));
    }
    // The explorer is built below the switch. The faucet's only route is a POST one, which does
    // not come through here; it is listed so that the switch names every handler.
    case Handler::explorer:
    case Handler::faucet:
      break;
  }
  std::optional<ViewData> v = kept_view_data();
  if (!v) v = co_await load_with_fallback([] { return load_view_data(); }, "failed to load explorer view data: ");
  co_return html(explorer_page(*v->state, *v->pool));
}

asio::awaitable<void> write_answer(beast::tcp_stream& stream, const Answer& a, unsigned version, bool head,
                                   bool keep_alive, std::chrono::milliseconds timeout) {
  http::response<http::string_body> res{a.status, version};
  if (!a.content_type.empty()) res.set(http::field::content_type, a.content_type);
  if (!a.allow.empty()) res.set(http::field::allow, a.allow);
  res.keep_alive(keep_alive);
  res.body() = a.body;
  // Sets Content-Length from the body, so it has to follow the assignment of the body. A HEAD
  // answer thereby announces the same length as the GET would, though only its header is sent.
  res.prepare_payload();
  // The deadline is set anew for the write; otherwise what was left of the preceding read's time
  // would apply.
  stream.expires_after(timeout);
  if (head) {
    http::response_serializer<http::string_body> sr{res};
    co_await http::async_write_header(stream, sr, asio::use_awaitable);
  } else {
    co_await http::async_write(stream, res, asio::use_awaitable);
  }
}

// Closing with unread bytes from the client would reset the connection under the answer just
// written: stop sending, then read and drop what still comes, for a short while.
asio::awaitable<void> discard_rest(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  // Two bounds end the loop: the number of bytes dropped, and a deadline set once for all reads
  // together, so a client that keeps sending slowly cannot prolong it.
  std::size_t dropped = 0;
  stream.expires_after(std::chrono::seconds(2));
  while (!ec && dropped < 16 * FAUCET_BODY_LIMIT) {
    // Emptying the buffer first and committing nothing afterwards lets each read overwrite the one
    // before, so the buffer does not grow with the discarded data.
    buffer.consume(buffer.size());
    dropped += co_await stream.async_read_some(buffer.prepare(65536), asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(0);
  }
}

// Serves one connection from first request to close, on the slot's strand. Each round reads a
// header, picks the answer by route and method, writes it, and goes on only if the connection may
// be kept alive.
asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ServerState> st,
                                       std::shared_ptr<Slot> slot) {
  beast::tcp_stream stream(std::move(socket));
  // Gives the slot back on every way out, exceptions included. It is declared after the stream and
  // so destroyed before it: the pointer in the slot is cleared while the stream still exists.
  struct Release {
    ServerState& st;
    const std::shared_ptr<Slot>& slot;
    ~Release() {
      slot->stream = nullptr;
      st.release(slot);
    }
  } release{*st, slot};
  slot->stream = &stream;
  const std::string& remote_ip = slot->ip;
  beast::error_code ec;
  // Outlives the single request, because reading a header may also take in the start of the body
  // or of the next request.
  beast::flat_buffer buffer;
  bool answered = false;
  try {
    for (;;) {
      http::request_parser<http::empty_body> head_parser;
      // The route decides the body limit, once the header is read.
      head_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      stream.expires_after(st->read_timeout);
      // Between requests of a kept-alive connection this one may be closed to make room.
      if (!st->set_idle(*slot, answered && buffer.size() == 0)) break;
      // Errors land in ec instead of being thrown: a client that leaves or stays silent between
      // requests is a normal end.
      co_await http::async_read_header(stream, buffer, head_parser, asio::redirect_error(asio::use_awaitable, ec));
      // set_idle stands first so that the idle mark is removed even when the read failed. False
      // means that the connection was chosen for eviction while it waited.
      if (!st->set_idle(*slot, false) || ec) break;
      const auto& req = head_parser.get();
      const unsigned version = req.version();
      // A chunked body announces no length, so it counts as a body whatever its size turns out to
      // be.
      const bool has_body = head_parser.chunked() || head_parser.content_length().value_or(0) > 0;
      bool keep_alive = req.keep_alive();
      bool body_read = !has_body;
      const bool is_head = req.method() == http::verb::head;
      // A copy, since the target lies in the parser's header, which the body parser takes over
      // later.
      const std::string path(target_path(std::string_view(req.target().data(), req.target().size())));
      const Route* route = find_route(path);
      // Read before the body parser takes the header over.
      const std::optional<std::string> content_type = first_header(req, "content-type");
      const std::optional<std::string> forwarded_for = first_header(req, "x-forwarded-for");
      const std::optional<std::string> real_ip = first_header(req, "x-real-ip");
      const bool expect_continue = beast::iequals(req[http::field::expect], "100-continue");

      Answer answer;
      if (!route) {
        answer.status = http::status::not_found;
      } else if (route->post ? req.method() != http::verb::post
                             : (req.method() != http::verb::get && !is_head)) {
        answer.status = http::status::method_not_allowed;
        answer.allow = route->post ? "POST" : "GET,HEAD";
      } else if (!route->post) {
        answer = co_await answer_get(route->handler);
      } else {
        std::optional<FaucetBodyError> refused;
        std::string body;
        if (!content_type || !is_json_media_type(*content_type)) {
          // The body is not read for a wrong media type; the empty one merely serves to obtain the
          // matching error. This relies on read_faucet_body rejecting whatever is_json_media_type
          // rejects, as std::get throws on the other alternative.
          refused = std::get<FaucetBodyError>(read_faucet_body(view_of(content_type), ""));
        } else if (head_parser.content_length().value_or(0) > FAUCET_BODY_LIMIT) {
          // Refused before the client sends it.
          refused = faucet_body_buffer_error(true, beast::error_code(http::error::body_limit).message());
        } else {
          // Such a client holds its body back until it sees the 100 response; without it both
          // sides would wait until the timeout.
          if (expect_continue) {
            http::response<http::empty_body> go_on{http::status::continue_, version};
            stream.expires_after(st->read_timeout);
            co_await http::async_write(stream, go_on, asio::use_awaitable);
          }
          // Continues from the header already read. From here on req refers to a moved-from
          // message, so use the copies made above.
          http::request_parser<http::string_body> body_parser{std::move(head_parser)};
          // The check of Content-Length above cannot cover chunked bodies; for those the limit
          // takes effect here, during the read.
          body_parser.body_limit(FAUCET_BODY_LIMIT);
          stream.expires_after(st->read_timeout);
          co_await http::async_read(stream, buffer, body_parser, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) {
            // Going over the limit is told apart from other read errors. Either way the position
            // in the stream is unknown, so the connection cannot carry another request.
            refused = faucet_body_buffer_error(ec == http::error::body_limit, ec.message());
            keep_alive = false;
          } else {
            body_read = true;
            body = std::move(body_parser.get().body());
          }
        }
        if (refused) {
          answer = plain(refused->status, refused->body);
        } else {
          auto parsed = read_faucet_body(view_of(content_type), body);
          if (auto* bad = std::get_if<FaucetBodyError>(&parsed)) {
            answer = plain(bad->status, bad->body);
          } else {
            std::string key =
                faucet_client_key(remote_ip, st->trusted_proxies, view_of(forwarded_for), view_of(real_ip));
            FaucetReply reply =
                co_await api_faucet(st->claims, st->faucet, std::move(std::get<FaucetRequest>(parsed)), std::move(key));
            answer = json_answer(faucet_reply_json(reply));
          }
        }
      }
      // An unread body would be taken for the next request.
      if (!body_read) keep_alive = false;
      co_await write_answer(stream, answer, version, is_head, keep_alive, st->read_timeout);
      answered = true;
      if (!keep_alive) {
        if (!body_read) co_await discard_rest(stream, buffer);
        break;
      }
    }
  } catch (const FaucetClaimsPoisoned& e) {
    // Reported on stderr, unlike the failures below, which are part of ordinary traffic. The
    // connection then closes without a further answer.
    complain(e.what());
  } catch (const std::exception&) {
    // A write that failed or timed out: the client is gone.
  }
  // After an eviction the socket is already closed; these calls then merely set ec, which nobody
  // reads.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream.socket().close(ec);
}

}  // namespace

// An IPv6 address contains colons itself, so brackets set it apart from the port. Text that is no
// numeric address, such as "localhost" with port 8080, becomes "localhost:8080".
std::string web_listen_text(const std::string& bind, std::uint16_t port) {
  beast::error_code ec;
  auto a = asio::ip::make_address(bind, ec);
  if (!ec && a.is_v6()) return "[" + bind + "]:" + std::to_string(port);
  return bind + ":" + std::to_string(port);
}

// Binds, reports the port, then accepts until stopped. Values in the options take precedence over
// the node settings. Accepting runs on the caller's executor, connections on the workers, which
// are the same executor unless the options name another.
asio::awaitable<void> serve_web(std::uint16_t port, WebOptions options) {
  auto here = co_await asio::this_coro::executor;
  asio::any_io_executor workers = options.workers.value_or(here);
  const auto settings = node_settings();
  const std::string bind = options.bind.value_or(settings->web_bind);
  // Plain statements: g++ 12 destroys temporaries of a conditional expression twice in a coroutine.
  FaucetServices faucet;
  if (options.faucet)
    faucet = std::move(*options.faucet);
  else
    faucet = node_faucet_services(workers);
  std::vector<std::string> proxies = settings->web_trusted_proxies;
  if (options.trusted_proxies) proxies = *options.trusted_proxies;
  auto state = std::make_shared<ServerState>(options.clock, std::move(faucet), std::move(proxies),
                                             options.read_timeout, options.max_connections, options.max_per_address);

  const std::string address_text = web_listen_text(bind, port);
  say("Interface web locale sur http://" + address_text);

  beast::error_code ec;
  // Accepts numeric addresses only; no name lookup takes place, so a host name ends up in the
  // error below.
  auto ip = asio::ip::make_address(bind, ec);
  if (ec) {
    complain("failed to bind web server on " + address_text + ": could not resolve to any address");
    co_return;
  }
  auto acceptor = std::make_shared<tcp::acceptor>(here);
  const tcp::endpoint endpoint(ip, port);
  // Each step runs only if the ones before succeeded, so ec keeps the first failure for the
  // message. The two options have to be set between open and bind to have an effect on the bind.
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && ip.is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    complain("failed to bind web server on " + address_text + ": " + ec.message());
    co_return;
  }

  // Tells a requested stop from a failure: closing the acceptor also makes the pending accept
  // fail. The flag is set before the close, and the loop tests it before looking at ec.
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  if (options.on_listening) {
    // The port is read back from the acceptor, since port 0 lets the system choose one. The stop
    // function may be called from another thread: the flag is atomic, the close is posted to the
    // acceptor's executor, and the shared pointers keep both alive.
    options.on_listening(acceptor->local_endpoint().port(), [acceptor, stopping] {
      stopping->store(true);
      asio::post(acceptor->get_executor(), [acceptor] {
        beast::error_code ignored;
        acceptor->close(ignored);
      });
    });
  }

  for (;;) {
    // A strand per connection keeps its handlers from running at the same time, even when several
    // threads serve the workers.
    Strand strand = asio::make_strand(workers);
    tcp::socket socket = co_await acceptor->async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
    if (stopping->load()) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
        complain("web server stopped with error on " + address_text + ": " + ec.message());
        co_return;
      }
      // Out of descriptors and the like: pass, then accept again.
      asio::steady_timer pause(here, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Fails if the client has already gone; that is treated like a refusal, and the socket is
    // closed without an HTTP answer.
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    std::shared_ptr<Slot> slot = ec ? nullptr : state->admit(remote_ip_text(remote), strand);
    if (!slot) {
      socket.close(ec);
      continue;
    }
    asio::co_spawn(strand, serve_connection(std::move(socket), state, std::move(slot)), asio::detached);
  }
}

// Blocks the calling thread until serve_web returns, for instance after a failed bind.
void run_web_site(std::uint16_t port) {
  asio::io_context runtime;
  // Spawned before the threads start, so that run() finds work; with an empty context it would
  // return at once.
  auto done = asio::co_spawn(runtime, serve_web(port, WebOptions{}), asio::use_future);
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0 when the number is unknown, which gives 2 threads here; a
  // result of 8 gives 8.
  const unsigned n = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) threads.emplace_back([&runtime] { runtime.run(); });
  try {
    // Waits for the end of serve_web and rethrows an exception that left it.
    done.get();
  } catch (const std::exception& e) {
    complain(std::string("web server stopped with error: ") + e.what());
  }
  // Connections still open would keep run() going, so the context is stopped first. The threads
  // are then joined before the context they use is destroyed.
  runtime.stop();
  for (auto& t : threads) t.join();
}

}  // namespace corvane
