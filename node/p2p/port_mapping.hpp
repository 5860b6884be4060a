// The host's own outgoing address and the UPnP mapping of the peer port on the local router,
// with the double NAT / carrier-grade NAT check. The calls block (they talk to the router) and
// are meant for the blocking pool.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "node/p2p/peer_addr.hpp"
#include "platform/result.hpp"

namespace corvane {

inline constexpr const char* UPNP_DESCRIPTION = "Zephyrium node";
inline constexpr int UPNP_LEASE_SECS = 3600;

// Where the mapping finds its router and its own address. The defaults are the real ones: the
// gateway is searched by SSDP, the address is the default route's. A fixed root-description URL
// skips the search (a known gateway, or a test's own one on 127.0.0.1).
struct UpnpOptions {
  std::optional<std::string> root_desc_url;
  std::function<std::optional<SocketAddr>()> local_ip;  // unset: detect_local_ip
};

// The local address the default route would use; nothing is sent. Any failure gives none.
std::optional<SocketAddr> detect_local_ip();

// Returns the host's own address with the port at once when it is public; otherwise maps the TCP
// port on the router and returns the router's external address with the mapped port, or a French
// message saying why the node cannot be reached that way.
Result<SocketAddr> map_upnp_port(std::uint16_t port, const UpnpOptions& options = {});

}  // namespace corvane
