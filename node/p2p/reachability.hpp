// The embedded node's reachability: decided once after the listener starts (operator address,
// loopback-only listening, or a UPnP port mapping), published in the node status and announced in
// every Hello; afterwards the router's mapping is renewed while the node is reachable through it.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "node/p2p/node_context.hpp"
#include "node/p2p/port_mapping.hpp"
#include "node/common/settings.hpp"

namespace corvane {

struct ReachabilityOptions {
  std::optional<std::string> external_addr;  // ZEPHYRIUM_EXTERNAL_ADDR
  bool upnp = false;                         // the port-mapping switches, see NodeSettings::upnp
  UpnpOptions gateway;
  std::chrono::nanoseconds mapping_deadline = std::chrono::seconds(15);
  std::chrono::nanoseconds renewal_period = std::chrono::seconds(1800);
};

ReachabilityOptions reachability_options(const NodeSettings& settings);

struct ReachabilityDecision {
  std::string mode;
  std::string detail;
  std::optional<std::string> external_addr;
  bool reachable = false;
};

// The first decision, published: the reachable flag, the self address, the status fields and
// the console line.
boost::asio::awaitable<ReachabilityDecision> decide_reachability(P2pState state, ReachabilityOptions options);
// One renewal of the router's mapping, only while the mode is "public-upnp"; its result is dropped.
boost::asio::awaitable<void> renew_port_mapping(P2pState state, ReachabilityOptions options);

// The decision, then a renewal every period, for ever.
boost::asio::awaitable<void> detect_reachability(P2pState state, ReachabilityOptions options);
// With the options of the settings in force (node_settings).
boost::asio::awaitable<void> detect_reachability(P2pState state);

}  // namespace corvane
