// nimbo-bridge <origin>: the program's start-up and backend with the test bridge of the desktop
// host (bridge_shell.hpp) as its front end, for the page in Chromium.
#include <sodium.h>

#include <iostream>

#include "app/host/backend_link.hpp"
#include "app/startup.hpp"
#include "tests/window/bridge_shell.hpp"

namespace {

class BridgeFrontend final : public nimbo::Frontend {
 public:
  explicit BridgeFrontend(const std::string& origin)
      : shell_(origin), events_(std::make_shared<nimbo::HostEvents>(shell_.host())) {}
  std::shared_ptr<nimbo::EventSink> events() override { return events_; }
  int run(std::shared_ptr<nimbo::AppState> state) override {
    nimbo::DispatcherBackend backend(state);
    shell_.host().attach_backend(&backend);
    shell_.run();
    shell_.host().attach_backend(nullptr);
    return 0;
  }
  bool show() override { return false; }
  nimbo::Clock clock() override {
    return [this] { return std::chrono::steady_clock::now() + shell_.clock_ahead(); };
  }

 private:
  nimbo::testing::BridgeShell shell_;
  std::shared_ptr<nimbo::HostEvents> events_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || sodium_init() < 0) {
    std::cerr << "usage: nimbo-bridge <origin>\n";
    return 2;
  }
  BridgeFrontend frontend(argv[1]);
  return nimbo::app_main(frontend);
}
