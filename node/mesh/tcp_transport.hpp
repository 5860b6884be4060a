// The mesh's TCP transport: items go to the node's peers as ordinary peer messages (NewTx,
// NewConfTx, NewBlockFull), one fresh connection per target, nothing read back. Tips never go
// this way.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <string>
#include <vector>

#include "node/mesh/mesh.hpp"
#include "node/records/messages.hpp"

namespace corvane {

inline constexpr std::size_t TCP_MAX_PAYLOAD = 10'000'000;

class TcpTransport : public MeshTransport {
 public:
  explicit TcpTransport(NodeContext context) : context_(std::move(context)) {}
  std::string name() const override { return "tcp"; }
  std::size_t max_payload() const override { return TCP_MAX_PAYLOAD; }
  bool accepts(const MeshPayload& payload) const override;
  std::pair<double, double> rate_limit() const override { return {100.0, 500.0}; }
  boost::asio::awaitable<Result<void>> send(SharedPayload payload, std::shared_ptr<SendCancel> cancel) override;

 private:
  NodeContext context_;
};

// The peer message of an item; none for a tip.
std::optional<NodeMessage> mesh_tcp_message(const MeshPayload& payload);
// Removes the targets that are this node itself: a LAN or loopback address on its own port.
void mesh_tcp_peer_filter(std::vector<std::string>& targets, const NodeContext& context);
// The seed targets, then the live sample not yet among them, filtered.
std::vector<std::string> mesh_tcp_targets(const NodeContext& context);
// Success once a target was there, reached or not; "aucun pair TCP" when none is.
boost::asio::awaitable<Result<void>> mesh_tcp_send(NodeContext context, SharedPayload payload,
                                                   std::shared_ptr<SendCancel> cancel);

}  // namespace corvane
