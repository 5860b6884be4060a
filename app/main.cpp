// nimbo-wallet-pc: the desktop wallet. `--headless` runs the backend on standard input and output
// (one JSON command per line), without a window.
#include <cstdio>
#include <iostream>
#include <string_view>

#include "app/headless.hpp"
#include "app/startup.hpp"
#include "app/ui/window_frontend.hpp"

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--headless") headless = true;
  if (headless) {
    nimbo::HeadlessFrontend frontend(std::cin, std::cout);
    return nimbo::app_main(frontend);
  }
  // The window: its front end comes from app/ui/.
  auto window = nimbo::make_window_frontend();
  if (!window) {
    std::fprintf(stderr, "Cette version n'a pas de fenêtre : lancez nimbo-wallet-pc --headless.\n");
    return 2;
  }
  return nimbo::app_main(*window);
}
