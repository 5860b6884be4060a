/*
 * Works out the address and TCP port under which the node can be reached from the Internet. A
 * machine whose own address is not a LAN one gets it back at once; otherwise a UPnP gateway is
 * located, asked to forward the port, then asked for its external address, in that order. Any step
 * that fails ends the attempt with a readable reason. The calls block the calling thread, the
 * gateway search alone for up to about 3 s.
 */
#include "node/p2p/port_mapping.hpp"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <string>

namespace corvane {
namespace {

// Discovery budget: 3 s in all, at most 2 s for one search.
constexpr int SEARCH_TOTAL_MS = 3000;
constexpr int SEARCH_ATTEMPT_MS = 2000;

// The library may have no text for a code, and building a std::string from a null pointer is
// undefined, so the bare number is used then.
std::string upnp_error_text(int code) {
  const char* text = strupnperror(code);
  if (text == nullptr) return "erreur UPnP " + std::to_string(code);
  return std::string(text) + " (" + std::to_string(code) + ")";
}

// The gateway's control addresses, freed with it.
struct Gateway {
  UPNPUrls urls{};
  IGDdatas data{};
  Gateway() {
    // Zeroed pointers let the destructor run FreeUPNPUrls even when no gateway was ever filled in.
    std::memset(&urls, 0, sizeof urls);
    std::memset(&data, 0, sizeof data);
  }
  ~Gateway() { FreeUPNPUrls(&urls); }
  // A copy would share the URL strings and free them a second time.
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;
};

Result<void> gateway_from_url(const std::string& url, Gateway& gw) {
  char lan[64] = {0};
  // The library reports success as 1 here, not 0. The LAN address it writes is not used: the
  // mapping takes the one found by map_upnp_port.
  if (UPNP_GetIGDFromUrl(url.c_str(), &gw.urls, &gw.data, lan, sizeof lan) != 1)
    return fail("description de passerelle illisible a " + url);
  return {};
}

Result<void> discover_gateway(Gateway& gw) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  int error = 0;
  UPNPDev* devices = upnpDiscover(SEARCH_ATTEMPT_MS, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
  if (devices == nullptr) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
    // A first search that used its full 2000 ms leaves 1000 ms for the second. One that failed
    // after 5 ms leaves 2995, which the cap cuts to 2000.
    int left = SEARCH_TOTAL_MS - static_cast<int>(spent);
    if (left > 0) devices = upnpDiscover(std::min(left, SEARCH_ATTEMPT_MS), nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
  }
  if (devices == nullptr) {
    // The code comes from the last search made; 0 means it ran without error but nothing answered.
    return fail(error != 0 ? upnp_error_text(error) : std::string("aucune reponse a la recherche SSDP"));
  }
  char lan[64] = {0};
  int found = UPNP_GetValidIGD(devices, &gw.urls, &gw.data, lan, sizeof lan);
  // The list can go now, as the URLs and service data have been copied into gw.
  freeUPNPDevlist(devices);
  // 1: connected gateway; 2: a gateway that says it is not connected (the external address
  // query below tells); 3: a UPnP device that is no gateway.
  if (found == 1 || found == 2) return {};
  if (found == 3) return fail("appareil UPnP trouve, mais ce n'est pas une passerelle Internet");
  return fail("aucune passerelle Internet parmi les appareils UPnP");
}

}  // namespace

// Lets the kernel choose the source address for an outside destination, then reads it back from
// the socket. No packet is sent. Without a route, or if any call fails, the result is empty, and
// the descriptor is closed either way.
std::optional<SocketAddr> detect_local_ip() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(80);
  ::inet_pton(AF_INET, "8.8.8.8", &probe.sin_addr);  // a datagram "connect" only picks the route
  std::optional<SocketAddr> out;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
    SocketAddr a;
    // Both sides hold the address in network byte order, so the four bytes are copied as they are.
    std::memcpy(a.ip.data(), &local.sin_addr, 4);
    out = a;
  }
  ::close(fd);
  return out;
}

Result<SocketAddr> map_upnp_port(std::uint16_t port, const UpnpOptions& options) {
  auto local = options.local_ip ? options.local_ip() : detect_local_ip();
  if (!local) return fail("pas d'acces reseau");
  // With no private address there is no NAT to cross, so the gateway is not contacted.
  if (!ip_is_lan(*local)) {
    SocketAddr own = *local;
    own.port = port;
    return own;
  }

  Gateway gw;
  auto found = options.root_desc_url ? gateway_from_url(*options.root_desc_url, gw) : discover_gateway(gw);
  if (!found) return fail("aucune passerelle UPnP : " + found.error());

  const std::string port_text = std::to_string(port);
  const std::string client = local->ip_text();
  const std::string lease = std::to_string(UPNP_LEASE_SECS);
  // These pointers belong to gw and are valid only as long as it lives.
  const char* control = gw.urls.controlURL;
  const char* service = gw.data.first.servicetype;
  std::uint16_t mapped = port;
  // First asks for the same port number outside as inside. The lease is limited, so the mapping
  // lasts beyond it only if requested again.
  int refused = UPNP_AddPortMapping(control, service, port_text.c_str(), port_text.c_str(), client.c_str(),
                                    UPNP_DESCRIPTION, "TCP", nullptr, lease.c_str());
  if (refused != 0) {
    char reserved[16] = {0};
    // On a refusal, for instance because the port is taken, the router may pick another external
    // port, which it returns as text in `reserved`.
    int again = UPNP_AddAnyPortMapping(control, service, port_text.c_str(), port_text.c_str(), client.c_str(),
                                       UPNP_DESCRIPTION, "TCP", nullptr, lease.c_str(), reserved);
    if (again != 0) return fail("le routeur refuse la redirection : " + upnp_error_text(again));
    unsigned value = 0;
    const char* end = reserved + std::strlen(reserved);
    auto [stop, ec] = std::from_chars(reserved, end, value);
    // The whole text must be a number from 1 to 65535. Parsing into an unsigned first matters:
    // 65537 is refused here, while a direct cast to 16 bits would turn it into 1.
    if (ec != std::errc() || stop != end || value == 0 || value > 65535)
      return fail(std::string("le routeur refuse la redirection : port externe invalide"));
    mapped = static_cast<std::uint16_t>(value);
  }

  char external[40] = {0};
  int asked = UPNP_GetExternalIPAddress(control, service, external);
  if (asked != 0) return fail("IP externe inconnue : " + upnp_error_text(asked));
  auto ip = parse_ip(external);
  // A gateway without a working uplink answers an empty or unspecified address.
  if (!ip || !normalize_peer_addr(SocketAddr{ip->v6, ip->ip, 1}.text()))
    return fail(std::string("IP externe inconnue : adresse invalide"));
  // A private address on the router's outer side means another NAT lies beyond it, so the mapping
  // just made does not reach the Internet.
  if (ip_is_lan(*ip))
    return fail("double NAT / CGNAT (IP du routeur " + ip->ip_text() + ") : non joignable depuis Internet");
  // The external port, which differs from `port` if the router chose its own.
  ip->port = mapped;
  return *ip;
}

}  // namespace corvane
