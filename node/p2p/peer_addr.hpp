// Text rules for peer addresses: what a valid address is, its one stored spelling, which
// addresses are local to a network, and the group an address counts against for diversity.
// Pure functions: no lock, no state, no I/O.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// A parsed socket address ("1.2.3.4:80" or "[v6]:80"); `v6` tells which bytes are used.
struct SocketAddr {
  bool v6 = false;
  std::array<std::uint8_t, 16> ip{};  // IPv4 in the first four bytes
  std::uint16_t port = 0;
  std::string ip_text() const;  // dotted quad or compressed IPv6, without brackets
  std::string text() const;     // ip:port, IPv6 in brackets
};

std::optional<SocketAddr> parse_socket_addr(std::string_view text);
// A bare IP address (no port, no brackets) as ip_text writes it.
std::optional<SocketAddr> parse_ip(std::string_view text);
bool ip_is_lan(const SocketAddr& addr);
bool ip_is_loopback(const SocketAddr& addr);

std::optional<std::string> normalize_peer_addr(std::string_view text);
std::string addr_host(std::string_view text);
std::pair<std::string, std::uint32_t> address_group(std::string_view text);
bool is_lan_address(std::string_view text);
bool is_onion_addr(std::string_view text);
std::optional<std::string> with_port(std::string_view text, std::uint16_t port);

}  // namespace corvane
