#include "app/host/window_host.hpp"

#include "app/host/context.hpp"

namespace nimbo {

DesktopWindow::DesktopWindow(const AssetBundle& assets) : host_(assets, std::string(context::app_origin), *this) {}

DesktopWindow::~DesktopWindow() { host_.attach_backend(nullptr); }

bool DesktopWindow::open(const std::string& webview_dir, std::string& error) {
  platform::WebWindowConfig c;
  c.title = context::window_title;
  c.width = context::window_width;
  c.height = context::window_height;
  c.min_width = context::window_min_width;
  c.min_height = context::window_min_height;
  c.scheme = context::app_scheme;
  c.origin = context::app_origin;
  c.start_uri = std::string(context::app_origin) + "/" + std::string(context::start_page);
  c.data_dir = webview_dir;
  c.default_policy = context::content_security_policy;
  c.start_script = page_api_script();
  window_ = platform::open_web_window(c, *this, error);
  return window_ != nullptr;
}

void DesktopWindow::run() {
  if (window_) window_->run();
}

void DesktopWindow::post(std::function<void()> task) {
  // Events that arrive before the window opened, or after it closed, have no page to reach.
  if (window_) window_->post(std::move(task));
}

void DesktopWindow::run_in_page(std::string script) {
  if (window_) window_->run_script(std::move(script));
}

platform::SchemeAnswer DesktopWindow::answer(std::string_view path) {
  AssetAnswer a = host_.answer(path);
  return {a.status, std::move(a.content_type), std::move(a.body), std::move(a.policy)};
}

void DesktopWindow::message(std::string text, std::string page_uri, std::function<void(std::string)> reply) {
  host_.call(text, {std::move(page_uri), std::string(context::window_label)}, std::move(reply));
}

}  // namespace nimbo
