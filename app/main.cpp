// nimbo-wallet-pc: the desktop wallet. `--headless` runs the backend on standard input and output
// (one JSON command per line), without a window.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string_view>

#include "app/headless.hpp"
#include "app/startup.hpp"
#include "app/ui/window_frontend.hpp"
#include "platform/memory.hpp"

int main(int argc, char** argv) {
  platform::bound_allocator_arenas();
  bool headless = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--headless") headless = true;
  if (headless) {
    // Standard output carries the JSON lines and nothing else: whatever else writes there (the
    // node library's console lines) goes to standard error, so no line is ever cut into.
    std::fflush(stdout);
    std::cout.flush();
    const int json_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (json_fd < 0 || ::dup2(2, 1) < 0) {
      std::perror("nimbo-wallet-pc --headless");
      return 1;
    }
    nimbo::HeadlessFrontend frontend(0, json_fd);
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
