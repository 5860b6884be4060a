/*
 * Parses, rewrites and classifies peer addresses given as text. A literal "ip:port" goes through
 * parse_socket_addr into a SocketAddr, which canonical_ipv4 reduces to one spelling before the
 * loopback, LAN and group rules look at it; text() and ip_text() turn it back into a string. Text
 * that is not such a literal is treated as a host name and judged by its spelling alone, without a
 * lookup. Parsing failures come back as an empty optional and no mutable state is shared between
 * calls.
 */
#include "node/p2p/peer_addr.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "node/common/unicode_text.hpp"

namespace corvane {

// An IPv4 address sits in the first four bytes of ip, where inet_ntop reads it; the buffer has the
// IPv6 size, which fits both families.
std::string SocketAddr::ip_text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), buf, sizeof buf);
  return buf;
}

std::string SocketAddr::text() const {
  std::string out = v6 ? "[" + ip_text() + "]" : ip_text();
  out += ':';
  out += std::to_string(port);
  return out;
}

namespace {

// Five digits at most keep v within 99999, so it cannot overflow before the range check. Port is
// written only on success, and 0 is accepted here.
bool parse_port_digits(std::string_view s, std::uint16_t& port) {
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

// IPv6 forms that carry an IPv4 address (mapped ::ffff:a.b.c.d, compatible ::a.b.c.d, the NAT64
// prefix 64:ff9b::/96) stand for that IPv4 host: every rule must see one spelling of it.
void canonical_ipv4(SocketAddr& a) {
  if (!a.v6) return;
  auto zero = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (a.ip[i] != 0) return false;
    return true;
  };
  const bool mapped = zero(0, 10) && a.ip[10] == 0xff && a.ip[11] == 0xff;
  // :: and ::1 are IPv6 addresses of their own, not IPv4 ones.
  const bool compatible = zero(0, 12) && !(a.ip[12] == 0 && a.ip[13] == 0 && a.ip[14] == 0 && a.ip[15] <= 1);
  const bool nat64 = a.ip[0] == 0x00 && a.ip[1] == 0x64 && a.ip[2] == 0xff && a.ip[3] == 0x9b && zero(4, 12);
  if (!mapped && !compatible && !nat64) return;
  // The twelve unused bytes are zeroed, so the array equals the one parsed from the dotted form.
  std::array<std::uint8_t, 16> v4{};
  for (std::size_t i = 0; i < 4; ++i) v4[i] = a.ip[12 + i];
  a.ip = v4;
  a.v6 = false;
}

bool parse_ip_into(std::string_view s, bool v6, SocketAddr& out) {
  // The strict bound leaves room for the terminating zero inet_pton needs, since a string_view
  // need not end in one.
  if (s.empty() || s.size() >= INET6_ADDRSTRLEN) return false;
  char buf[INET6_ADDRSTRLEN] = {};
  std::memcpy(buf, s.data(), s.size());
  out.v6 = v6;
  out.ip.fill(0);
  if (inet_pton(v6 ? AF_INET6 : AF_INET, buf, out.ip.data()) != 1) return false;
  canonical_ipv4(out);
  return true;
}

// A host the resolver reads as a number ("127.1", "2130706433", "0x7f000001", "0177.0.0.1"): its
// last label is numeric, which no DNS name's is. Only the canonical literal stands for an address.
bool numeric_host_form(std::string_view host) {
  // A trailing root dot would leave an empty last label and hide the number in "127.1.".
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (last.size() > 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    last.remove_prefix(2);
    for (char c : last)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
  }
  for (char c : last)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// A colon anywhere selects IPv6, as no dotted IPv4 literal contains one. Brackets and ports are
// not accepted.
std::optional<SocketAddr> parse_ip(std::string_view text) {
  SocketAddr a;
  if (parse_ip_into(text, text.find(':') != std::string_view::npos, a)) return a;
  return std::nullopt;
}

std::optional<SocketAddr> parse_socket_addr(std::string_view text) {
  SocketAddr a;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    // In "[::1]:80" close is 4, so the address is the 3 characters from index 1 and the port
    // starts at index 6.
    if (!parse_ip_into(text.substr(1, close - 1), true, a)) return std::nullopt;
    if (!parse_port_digits(text.substr(close + 2), a.port)) return std::nullopt;
    return a;
  }
  auto colon = text.rfind(':');
  // A second colon means an IPv6 address without brackets, where "::1:80" could be an address or
  // an address with a port, so it is refused.
  if (colon == std::string_view::npos || text.substr(0, colon).find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  if (!parse_ip_into(text.substr(0, colon), false, a)) return std::nullopt;
  if (!parse_port_digits(text.substr(colon + 1), a.port)) return std::nullopt;
  return a;
}

bool ip_is_loopback(const SocketAddr& a) {
  if (!a.v6) return a.ip[0] == 127;
  static const std::array<std::uint8_t, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a.ip == one;
}

bool ip_is_lan(const SocketAddr& a) {
  if (!a.v6) {
    // The masks keep the prefix bits of the second byte: 172.20 gives 20 & 0xf0 = 16 and matches,
    // 172.32 gives 32 and does not; 100.64 to 100.127 match through 0xc0.
    auto b0 = a.ip[0], b1 = a.ip[1];
    // Private, loopback, link-local, shared (carrier NAT), "this network", multicast and reserved.
    return b0 == 10 || b0 == 127 || (b0 == 172 && (b1 & 0xf0) == 16) || (b0 == 192 && b1 == 168) ||
           (b0 == 169 && b1 == 254) || (b0 == 100 && (b1 & 0xc0) == 64) || b0 == 0 || b0 >= 224;
  }
  bool unspecified = true;
  for (auto b : a.ip) unspecified = unspecified && b == 0;
  // Loopback, unique local, link-local, site-local, multicast.
  return unspecified || ip_is_loopback(a) || (a.ip[0] & 0xfe) == 0xfc ||
         (a.ip[0] == 0xfe && (a.ip[1] & 0xc0) == 0x80) || (a.ip[0] == 0xfe && (a.ip[1] & 0xc0) == 0xc0) ||
         a.ip[0] == 0xff;
}

// Gives the one spelling under which a peer address can be compared: a canonical literal, or a
// lowercase host name with a plain decimal port. Port 0 and addresses that cannot name a single
// host are refused, but LAN addresses pass; callers test those with is_lan_address.
std::optional<std::string> normalize_peer_addr(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty() || t.size() > 270) return std::nullopt;
  if (auto sa = parse_socket_addr(t)) {
    if (sa->port == 0) return std::nullopt;
    if (!sa->v6) {
      bool unspecified = sa->ip[0] == 0 && sa->ip[1] == 0 && sa->ip[2] == 0 && sa->ip[3] == 0;
      bool multicast = sa->ip[0] >= 224 && sa->ip[0] <= 239;
      bool broadcast = sa->ip[0] == 255 && sa->ip[1] == 255 && sa->ip[2] == 255 && sa->ip[3] == 255;
      if (unspecified || multicast || broadcast) return std::nullopt;
    } else {
      bool unspecified = true;
      for (auto b : sa->ip) unspecified = unspecified && b == 0;
      if (unspecified || sa->ip[0] == 0xff) return std::nullopt;
    }
    return sa->text();
  }
  auto colon = t.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = t.substr(0, colon), port = t.substr(colon + 1);
  // One leading plus is tolerated and dropped, so "host:+080" comes out as "host:80".
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (port.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Checking after each digit stops a long digit string before value can overflow.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  if (host.empty() || host.size() > 253) return std::nullopt;
  // Literals that parse_socket_addr turned down also reach this point, so "127.1:80" is refused
  // here instead of passing as a name.
  if (numeric_host_form(host)) return std::nullopt;
  std::string out;
  out.reserve(host.size() + 6);
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return std::nullopt;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  out += ':';
  out += std::to_string(value);
  return out;
}

// A literal comes back in canonical form without brackets; other text is cut at its last colon, or
// returned whole when it has none.
std::string addr_host(std::string_view text) {
  if (auto sa = parse_socket_addr(text)) return sa->ip_text();
  auto colon = text.rfind(':');
  return std::string(colon == std::string_view::npos ? text : text.substr(0, colon));
}

std::pair<std::string, std::uint32_t> address_group(std::string_view text) {
  if (auto sa = parse_socket_addr(text)) {
    // Tested first, so all LAN addresses share one group whatever their prefix.
    if (ip_is_lan(*sa)) return {"local", 64};
    char buf[32];
    if (!sa->v6) {
      std::snprintf(buf, sizeof buf, "v4:%u.%u", sa->ip[0], sa->ip[1]);
    } else {
      std::snprintf(buf, sizeof buf, "v6:%x:%x", (sa->ip[0] << 8) | sa->ip[1], (sa->ip[2] << 8) | sa->ip[3]);
    }
    return {buf, 32};
  }
  std::string host = addr_host(text);
  if (host.size() >= 6 && host.ends_with(".onion")) return {"onion", 128};
  // The full host name is the group, so two names under one domain count separately. Letter case
  // is kept, so one group per name relies on lowercase input such as normalize_peer_addr returns.
  return {"dns:" + host, 4};
}

bool is_lan_address(std::string_view text) {
  if (auto sa = parse_socket_addr(trim_white_space(text))) return ip_is_lan(*sa);
  // The names every resolver keeps on this machine.
  std::string host = addr_host(trim_white_space(text));
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  while (!host.empty() && host.back() == '.') host.pop_back();
  // The dot in ".localhost" keeps a name like "mylocalhost" from matching.
  return host == "localhost" || host.ends_with(".localhost");
}

bool is_onion_addr(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  // Without this check the unsigned subtraction below would wrap for short hosts and substr would
  // throw.
  if (host.size() < 6) return false;
  std::string_view tail = host.substr(host.size() - 6);
  static constexpr std::string_view onion = ".onion";
  for (std::size_t i = 0; i < 6; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != onion[i]) return false;
  }
  return true;
}

std::optional<std::string> with_port(std::string_view text, std::uint16_t port) {
  auto sa = parse_socket_addr(text);
  if (!sa) return std::nullopt;
  sa->port = port;
  return sa->text();
}

}  // namespace corvane
