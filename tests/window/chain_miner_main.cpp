// zphr-test-miner <port> <count> <dir>: mines <count> blocks with the library's miner on a chain
// of its own in <dir> and hands each to the node on 127.0.0.1:<port>, as a peer relays a block;
// prints the node's height after each. The desktop page's browser checks use it for a real chain.
#include <sodium.h>

#include <iostream>
#include <string>

#include "tests/integration/node_miner.hpp"

int main(int argc, char** argv) {
  if (argc != 4 || sodium_init() < 0) {
    std::cerr << "usage: zphr-test-miner <port> <count> <dir>\n";
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoul(argv[1]));
  const unsigned long count = std::stoul(argv[2]);
  corvane::testing::Miner miner(argv[3]);
  for (unsigned long i = 0; i < count; ++i) {
    auto height = miner.mine_and_submit(port);
    if (!height) {
      std::cerr << "block " << miner.height() << " was not taken by the node\n";
      return 1;
    }
    std::cout << *height << std::endl;
  }
  return 0;
}
