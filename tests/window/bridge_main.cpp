// nimbo-bridge <origin>: the test bridge of the desktop host (bridge_shell.hpp) over the real
// backend, for the page in Chromium.
#include <sodium.h>

#include <iostream>

#include "tests/window/bridge_shell.hpp"

int main(int argc, char** argv) {
  if (argc != 2 || sodium_init() < 0) {
    std::cerr << "usage: nimbo-bridge <origin>\n";
    return 2;
  }
  nimbo::testing::BridgeShell shell(argv[1]);
  shell.run();
  return 0;
}
