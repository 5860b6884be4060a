// The program's window: the page in the web-view window, its calls to the dispatcher and the
// backend's events to its listeners.
#include "app/ui/window_frontend.hpp"

#include <cstdio>

#include "app/host/backend_link.hpp"
#include "app/host/window_host.hpp"

namespace nimbo {
namespace {

class WindowFrontend final : public Frontend {
 public:
  WindowFrontend() : window_(embedded_assets()), events_(std::make_shared<HostEvents>(window_.host())) {}

  std::shared_ptr<EventSink> events() override { return events_; }

  int run(std::shared_ptr<AppState> state) override {
    auto dir = app_config_dir();
    if (!dir) {
      std::fprintf(stderr, "%s\n", dir.error().c_str());
      return 1;
    }
    DispatcherBackend backend(state);
    window_.host().attach_backend(&backend);
    std::string error;
    // The page's storage lives beside the settings, so its keys survive restarts.
    if (!window_.open((*dir / "webview").string(), error)) {
      std::fprintf(stderr, "Fenêtre impossible : %s\n", error.c_str());
      window_.host().attach_backend(nullptr);
      return 1;
    }
    window_.run();
    window_.close();
    window_.host().attach_backend(nullptr);
    return 0;
  }

  bool show() override { return window_.present(); }

 private:
  DesktopWindow window_;
  std::shared_ptr<HostEvents> events_;
};

}  // namespace

std::unique_ptr<Frontend> make_window_frontend() { return std::make_unique<WindowFrontend>(); }

}  // namespace nimbo
