// Peer discovery over the Mainline DHT: every node of one network announces its peer port under
// the same key (derived from the mesh network id) when its switches allow, looks the key up once
// per cycle and puts what it finds into the peer book with the source "dht".
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/mesh/dht_node.hpp"
#include "node/mesh/token_bucket.hpp"
#include "node/p2p/node_context.hpp"

namespace corvane {

inline constexpr std::chrono::seconds DHT_ANNOUNCE_FLOOR{900};
inline constexpr std::chrono::seconds DHT_LOOKUP_LIMIT{60};
inline constexpr std::size_t DHT_LOOKUP_STOP = 256;  // a lookup stops collecting at this many
inline constexpr std::size_t DHT_ADDRS_TAKEN = 64;   // taken from one lookup
inline constexpr std::uint64_t DHT_LOOKUP_SECS_DEFAULT = 300;

// SHA-1 of "zephyrium-mesh-v1:" and the network id.
DhtId dht_infohash_of(std::string_view network_id);
DhtId dht_infohash();
std::string dht_id_hex(const DhtId& id);

// What a lookup found, as peer addresses: unusable ones dropped, then (unless allow_local) the
// local ranges and this node's own announcement; no repeats, at most 64, in arrival order.
std::vector<std::string> dht_peer_addrs(const std::vector<DhtEndpoint>& found,
                                        const std::optional<DhtEndpoint>& public_addr, std::uint16_t own_port,
                                        bool allow_local);

// ZEPHYRIUM_DHT_LOOKUP_SECS: the pause between cycles, 10 to 3600 s, 300 when unset or invalid.
std::uint64_t dht_lookup_secs_of(std::optional<std::string_view> value);
std::uint64_t dht_lookup_secs();

struct DhtSwitches {
  bool force = false;           // ZEPHYRIUM_DHT_FORCE_ANNOUNCE
  bool announce = false;        // ZEPHYRIUM_DHT_ANNOUNCE
  bool announce_local = false;  // ZEPHYRIUM_MESH_ANNOUNCE_LOCAL
};

// One node's DHT task between its start and its pauses; run_dht drives it.
class DhtTask {
 public:
  DhtTask(NodeContext context, bool server_mode, std::shared_ptr<DhtNode> node);
  // The bootstrap check, the "actif" line, then the switches from the settings in force.
  boost::asio::awaitable<void> start();
  // Announcement when wanted and due, lookup, peer book additions, the "recherche" line.
  boost::asio::awaitable<void> cycle();

  const DhtId& key() const { return key_; }
  DhtSwitches switches;
  // Seams for tests: the clock of the announcement floor, where lines go, the lookup's limit.
  std::function<MeshClock::time_point()> now = [] { return MeshClock::now(); };
  std::function<void(const std::string&)> say;
  MeshClock::duration lookup_limit = DHT_LOOKUP_LIMIT;

 private:
  boost::asio::awaitable<bool> announce_if_due();
  boost::asio::awaitable<std::vector<DhtEndpoint>> lookup();

  NodeContext context_;
  bool server_mode_;
  std::shared_ptr<DhtNode> node_;
  DhtId key_;
  std::optional<MeshClock::time_point> last_announce_;
};

// The task itself: creates the node (its port from ZEPHYRIUM_DHT_PORT), then cycles for ever with
// a pause of dht_lookup_secs(); returns only when the node cannot be created.
boost::asio::awaitable<void> run_dht(NodeContext context, bool server_mode);
// Spawns run_dht on `executor` when ZEPHYRIUM_DHT is on; the mesh start calls it once.
void start_dht(const NodeContext& context, bool server_mode, boost::asio::any_io_executor executor);

}  // namespace corvane
