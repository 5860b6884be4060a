// The local web site's HTTP server: one listener on the web bind address and a port, a fixed table
// of seventeen exact routes, HEAD for every GET route, 404 and 405 around the table, and the faucet
// claims registry as its only state. Keep-alive connections are bounded in number and in time, and
// per client address, so that one client cannot take every connection; when the site is full, an
// idle keep-alive connection makes room for a new one.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "node/web/faucet.hpp"

namespace corvane {

struct WebOptions {
  // Where connections and their requests run; the calling task's executor when not given.
  std::optional<boost::asio::any_io_executor> workers;
  // What the faucet uses of the node; the node's own pool and relays when not given.
  std::optional<FaucetServices> faucet;
  FaucetClock clock = system_unix_seconds;
  // Both from the settings in force when not given.
  std::optional<std::string> bind;
  std::optional<std::vector<std::string>> trusted_proxies;
  // A request must arrive whole, and an idle keep-alive connection is closed, within this time.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(15);
  std::size_t max_connections = 256;
  // Open connections from one address (a trusted proxy has no such bound: it speaks for many).
  std::size_t max_per_address = 16;
  // Called once listening, with the port bound and a way to stop accepting (serve_web then returns).
  std::function<void(std::uint16_t port, std::function<void()> stop)> on_listening;
};

// Runs until binding fails or the listener stops; prints every outcome itself.
boost::asio::awaitable<void> serve_web(std::uint16_t port, WebOptions options = {});

// The site alone on a runtime of its own, until serve_web returns.
void run_web_site(std::uint16_t port);

// "127.0.0.1:8080", "[::1]:8080".
std::string web_listen_text(const std::string& bind, std::uint16_t port);

}  // namespace corvane
