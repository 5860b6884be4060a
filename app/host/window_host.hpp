// The desktop wallet's window: the host core inside the platform's web-view window, labelled
// `main`, with the page's origin, policy and document-start script of the application context.
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "app/host/host.hpp"
#include "platform/window.hpp"

namespace nimbo {

class DesktopWindow final : public platform::WebWindowHandler, public HostShell {
 public:
  explicit DesktopWindow(const AssetBundle& assets);
  ~DesktopWindow() override;
  // `webview_dir` keeps the page's local storage across runs. False with the reason when the
  // window cannot open (no display).
  bool open(const std::string& webview_dir, std::string& error);
  Host& host() { return host_; }
  platform::WebWindow& window() { return *window_; }
  // Until the window is closed.
  void run();
  // After run: no task reaches the window any more, and it is gone.
  void close();
  // Any thread: brings the window to the front; false when it is not open.
  bool present();

  void post(std::function<void()> task) override;
  void run_in_page(std::string script) override;
  platform::SchemeAnswer answer(std::string_view path) override;
  void message(std::string text, std::string page_uri, std::function<void(std::string)> reply) override;

 private:
  Host host_;
  std::mutex window_mutex_;  // guards window_ against posts from other threads
  std::unique_ptr<platform::WebWindow> window_;
};

}  // namespace nimbo
