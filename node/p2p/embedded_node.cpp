/*
 * Brings up the peer-to-peer node in a fixed order: find a port that binds, build the context and
 * state around the port really obtained, register the state, then start the background tasks. The
 * port comes first because the context is built with it. Failures up to that point are returned as
 * text, before a context exists or a task runs. The listener moves into the accept loop, which
 * owns it from then on.
 */
#include "node/p2p/embedded_node.hpp"

#include <fmt/core.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdio>
#include <optional>

#include "node/p2p/store_chain.hpp"
#include "node/p2p/peer_addr.hpp"

namespace corvane {

namespace {

using boost::system::error_code;

// Binds and listens on one endpoint; the system's text on failure.
Result<tcp::acceptor> listen_on(asio::any_io_executor ex, const tcp::endpoint& ep) {
  tcp::acceptor acceptor(ex);
  // One error code runs through the steps: the first failure skips the rest and its text is
  // returned.
  error_code ec;
  acceptor.open(ep.protocol(), ec);
  // On Linux this lets a restarted node bind again while old connections on the port are still in
  // TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  return acceptor;
}

// A literal socket address directly; a host name through the resolver, each address in turn.
Result<tcp::acceptor> bind_text(asio::any_io_executor ex, const std::string& bind, std::uint16_t port) {
  const std::string addr = fmt::format("{}:{}", bind, port);
  if (auto sa = parse_socket_addr(addr)) {
    auto r = listen_on(ex, tcp::endpoint(asio::ip::make_address(sa->ip_text()), sa->port));
    if (!r) return fail(addr + ": " + r.error());
    return r;
  }
  std::string host = bind;
  // Brackets around a host belong to the address-with-port notation, and the resolver is given the
  // bare name.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  tcp::resolver resolver(ex);
  error_code ec;
  // This call blocks the calling thread until the name is resolved.
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return fail(addr + ": " + ec.message());
  // Stays unset when the resolver succeeds with an empty list, which is when the fixed text at the
  // end is used.
  std::optional<std::string> last;
  for (const auto& entry : results) {
    auto r = listen_on(ex, entry.endpoint());
    if (r) return r;
    last = r.error();
  }
  return fail(addr + ": " + last.value_or("could not resolve to any address"));
}

}  // namespace

EmbeddedNodeOptions read_embedded_node_options(const NodeSettings& settings) {
  EmbeddedNodeOptions options;
  options.bind = settings.bind;
  options.port = settings.p2p_port;
  options.limits = peer_limits(settings);
  options.reachability = reachability_options(settings);
  return options;
}

std::vector<std::uint16_t> embedded_port_candidates(std::uint16_t requested) {
  std::vector<std::uint16_t> ports;
  // Port 8001 gives 8001 to 8010 and then 0; port 65530 gives 65530 to 65535 and then 0. The
  // counter has 32 bits because a 16-bit one would wrap to 0 after 65535 and never pass the upper
  // bound.
  if (requested != 0)
    for (std::uint32_t p = requested; p <= 65535 && p < std::uint32_t{requested} + 10; ++p)
      ports.push_back(static_cast<std::uint16_t>(p));
  ports.push_back(0);
  return ports;
}

Result<P2pState> start_embedded_node(BlockStore chain, const EmbeddedNodeOptions& options,
                                     asio::any_io_executor ex) {
  std::optional<tcp::acceptor> listener;
  std::string last_error;
  // A failure of whatever kind moves on to the next candidate, and only the last error is kept.
  for (std::uint16_t port : embedded_port_candidates(options.port)) {
    auto bound = bind_text(ex, options.bind, port);
    if (bound) {
      listener.emplace(std::move(*bound));
      break;
    }
    last_error = bound.error();
  }
  // Port 0 was the last candidate, so even a port chosen by the system could not be bound.
  if (!listener) return fail(fmt::format("aucun port P2P disponible ({})", last_error));
  error_code ec;
  // Asks the socket for its port, since a bind to 0 leaves the choice to the system.
  const tcp::endpoint local = listener->local_endpoint(ec);
  if (ec) {
    listener->close(ec);
    return fail(fmt::format("local_addr: {}", ec.message()));
  }
  const std::uint16_t port = local.port();

  auto book = std::make_shared<SharedPeerBook>();
  // The book is filled before the context shares it, so the tasks start with the saved peers.
  book->book = load_peer_book(peers_file_path());
  NodeContext ctx = build_node_context(port, make_node_chain(chain), std::move(book));
  P2pState state = init_p2p_state(clone_node_context(ctx), seed_peers(), options.bind);
  // Registered before the tasks below start.
  register_p2p_state(state);

  if (port != options.port) fmt::print("[p2p] port {} occupe : noeud embarque sur le port {}\n", options.port, port);
  fmt::print("[p2p] noeud embarque a l'ecoute sur {}:{} (id {})\n", options.bind, port, ctx.node_id);
  std::fflush(stdout);

  // Peers that connected since the listen call wait in the system's backlog until this loop
  // accepts them.
  asio::co_spawn(ex, accept_loop(std::move(*listener), clone_node_context(ctx)), asio::detached);
  asio::co_spawn(ex, detect_reachability(state, options.reachability), asio::detached);
  asio::co_spawn(ex, run_peer_manager(state, chain, options.limits), asio::detached);
  // The program starts the mesh on this context after this returns (start_node_mesh).
  return state;
}

}  // namespace corvane
