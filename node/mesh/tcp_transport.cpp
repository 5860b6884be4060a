/*
 * Sends a mesh item to the TCP peers one after the other and reports success when at least one
 * write went through. The item becomes a peer message, the targets are the seeds and live peers
 * without this node's own address, and each target gets a connection that is closed after the
 * write. One SendCancel serves the whole round: its hook is set anew for each connect and each
 * write.
 */
#include "node/mesh/tcp_transport.hpp"

#include <algorithm>
#include <cstdio>

#include "node/common/settings.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/p2p/peer_addr.hpp"

namespace corvane {

bool TcpTransport::accepts(const MeshPayload& payload) const {
  return !std::holds_alternative<TipBeacon>(payload.value);
}

boost::asio::awaitable<Result<void>> TcpTransport::send(SharedPayload payload, std::shared_ptr<SendCancel> cancel) {
  // mesh_tcp_send takes the context by value, so its coroutine keeps a copy of its own while the
  // send runs.
  return mesh_tcp_send(context_, std::move(payload), std::move(cancel));
}

std::optional<NodeMessage> mesh_tcp_message(const MeshPayload& payload) {
  using M = NodeMessage;
  if (auto* tx = std::get_if<MempoolTx>(&payload.value)) return M{M::NewTx{*tx}};
  if (auto* conf = std::get_if<ConfTx>(&payload.value)) return M{M::NewConfTx{*conf}};
  if (auto* block = std::get_if<MinedBlock>(&payload.value)) return M{M::NewBlockFull{*block}};
  return std::nullopt;
}

void mesh_tcp_peer_filter(std::vector<std::string>& targets, const NodeContext& context) {
  // The leading colon makes the suffix test compare whole ports: with port 8001, an address ending
  // in ":18001" does not match ":8001".
  const std::string own_port = ":" + std::to_string(context.listen_port);
  std::erase_if(targets, [&](const std::string& t) {
    return t.size() >= own_port.size() && t.compare(t.size() - own_port.size(), own_port.size(), own_port) == 0 &&
           is_lan_address(t);
  });
}

std::vector<std::string> mesh_tcp_targets(const NodeContext& context) {
  std::vector<std::string> targets = seed_targets();
  for (auto& addr : live_peer_sample(context))
    if (std::find(targets.begin(), targets.end(), addr) == targets.end()) targets.push_back(std::move(addr));
  mesh_tcp_peer_filter(targets, context);
  return targets;
}

namespace {

void unreachable(const std::string& target) {
  if (!debug_enabled()) return;
  std::fputs(("Unable to reach " + target + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

boost::asio::awaitable<Result<void>> mesh_tcp_send(NodeContext context, SharedPayload payload,
                                                   std::shared_ptr<SendCancel> cancel) {
  auto message = mesh_tcp_message(*payload);
  if (!message) co_return Result<void>{};
  const std::vector<std::string> targets = mesh_tcp_targets(context);
  if (targets.empty()) co_return fail(std::string("aucun pair TCP"));
  std::size_t delivered = 0;
  for (const auto& target : targets) {
    if (cancel->cancelled()) break;
    if (is_onion_addr(target)) {
      unreachable(target);
      continue;
    }
    auto connecting = std::make_shared<ConnectCancel>();
    // A connect that hangs would hold up the round, so cancelling stops it through the shared
    // ConnectCancel.
    cancel->on_cancel([connecting] { connecting->stop(); });
    auto connected = co_await connect_peer(target, connecting);
    cancel->clear();
    if (!connected) {
      unreachable(target);
      continue;
    }
    tcp::socket sock = std::move(*connected);
    // The hook refers to the local socket, so it has to be cleared before the socket goes out of
    // scope.
    cancel->on_cancel([&sock] {
      boost::system::error_code ec;
      sock.close(ec);
    });
    bool written = false;
    // The token is asked again because a cancel may have come between the two hooks.
    if (!cancel->cancelled()) written = static_cast<bool>(co_await write_message(sock, *message));
    cancel->clear();
    if (written) ++delivered;
    else unreachable(target);
    boost::system::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    sock.close(ec);
  }
  // Sent means some peer took it: a round where none did is a failed send.
  if (delivered == 0) co_return fail(std::string(cancel->cancelled() ? "envoi interrompu" : "aucun pair TCP joignable"));
  co_return Result<void>{};
}

}  // namespace corvane
