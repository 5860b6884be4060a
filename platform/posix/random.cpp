/*
 * Draws random bytes from the kernel, carrying on after short reads and signals. A real failure
 * aborts the process, so no caller goes on with a partly filled buffer.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "fatal: random source failed (errno %d)\n", errno);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

std::uint64_t random_u64() {
  std::uint8_t b[8];
  random_bytes(b);
  std::uint64_t v = 0;
  // The first byte is the lowest: 1, 2 and six zeros give 0x0201.
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return v;
}

}  // namespace platform
