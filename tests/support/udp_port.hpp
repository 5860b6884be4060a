// A UDP port the system picked (its TCP port free as well), held on every IPv4 address until released
// or the object goes: a port taken for a test, or (released at once) one that was free a moment ago.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "tests/support/ephemeral_port.hpp"

namespace corvane::testing {

struct UdpHold {
  // The DHT binds the TCP port of the same number too, so the port is taken free for both.
  UdpHold() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      port = bind_ephemeral(fd, INADDR_ANY);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(port);
      tcp_fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (port != 0 && ::bind(tcp_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return;
      release();
    }
  }
  ~UdpHold() { release(); }
  UdpHold(const UdpHold&) = delete;
  UdpHold& operator=(const UdpHold&) = delete;
  void release() {
    if (fd >= 0) ::close(fd);
    if (tcp_fd >= 0) ::close(tcp_fd);
    fd = tcp_fd = -1;
  }
  int tcp_fd = -1;
  int fd = -1;
  std::uint16_t port = 0;
};

}  // namespace corvane::testing
