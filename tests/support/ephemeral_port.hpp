// Binds a socket to a port the system picks, or to a given one, and says which.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace corvane::testing {

// `address` in host order (INADDR_ANY, INADDR_LOOPBACK), `port` 0 for one the system picks; the bound
// port, 0 when the bind failed.
inline std::uint16_t bind_port(int fd, std::uint32_t address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

inline std::uint16_t bind_ephemeral(int fd, std::uint32_t address) { return bind_port(fd, address, 0); }

}  // namespace corvane::testing
