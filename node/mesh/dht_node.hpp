// The Mainline DHT node under the mesh's peer discovery, as the DHT task sees it: its own
// information, the nodes closest to an identifier, announcing a port under a key and the peers of a
// key in batches. The node runs on threads of its own and answers every call through its callback,
// from one of those threads; the callbacks must not block. Only dht_libtorrent.cpp knows the
// library behind it, so the task's logic runs against a fake node in tests.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace corvane {

using DhtId = std::array<std::uint8_t, 20>;

struct DhtEndpoint {
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t port = 0;
  bool operator==(const DhtEndpoint&) const = default;
};

// Dotted IPv4 address, a colon, the port.
std::string dht_endpoint_text(const DhtEndpoint& endpoint);

struct DhtOwnInfo {
  DhtId node_id{};
  DhtEndpoint local;                       // the bound UDP address
  std::optional<DhtEndpoint> public_addr;  // as other nodes see it, once known
};

class DhtNode {
 public:
  virtual ~DhtNode() = default;
  virtual void own_info(std::function<void(DhtOwnInfo)> done) = 0;
  // Empty when no node answered.
  virtual void closest_nodes(const DhtId& target, std::function<void(std::vector<DhtEndpoint>)> done) = 0;
  // The port is given explicitly; the address is the one other nodes see.
  virtual void announce(const DhtId& key, std::uint16_t port, std::function<void(Result<void>)> done) = 0;
  // on_batch once per answer that carried peers, then on_end once when the search is over.
  virtual void get_peers(const DhtId& key, std::function<void(std::vector<DhtEndpoint>)> on_batch,
                         std::function<void()> on_end) = 0;
};

struct DhtNodeOptions {
  std::optional<std::uint16_t> port;  // none: the node chooses
  // Test-only: "host:port" nodes to bootstrap from instead of the DHT's own routers, and the
  // loopback-friendly routing rules that go with them.
  std::vector<std::string> test_bootstrap;
};

// The node, or the error text of its creation (a port already taken, for one). `done` runs once.
void create_dht_node(DhtNodeOptions options, std::function<void(Result<std::shared_ptr<DhtNode>>)> done);

}  // namespace corvane
