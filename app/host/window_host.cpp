/*
 * Joins the host core to one platform web window: page requests and calls go in to the host, tasks
 * and scripts go out to the page. `open` installs the window, `run` stays in it and `close` drops
 * it. Other threads reach `window_` under `window_mutex_`, which is not held while the window runs
 * or is destroyed.
 */
#include "app/host/window_host.hpp"

#include "app/host/context.hpp"
#include "node/common/secret.hpp"

namespace nimbo {

DesktopWindow::DesktopWindow(const AssetBundle& assets) : host_(assets, std::string(context::app_origin), *this) {}

DesktopWindow::~DesktopWindow() {
  host_.detach();
  close();
}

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
  // Opened before the lock is taken, so a callback during opening can lock the mutex.
  auto w = platform::open_web_window(c, *this, error);
  std::lock_guard lock(window_mutex_);
  window_ = std::move(w);
  return window_ != nullptr;
}

void DesktopWindow::run() {
  platform::WebWindow* w = nullptr;
  {
    // Only the pointer is read under the lock; holding it through `run` would block each `post`
    // until the window closed.
    std::lock_guard lock(window_mutex_);
    w = window_.get();
  }
  if (w) w->run();
}

void DesktopWindow::close() {
  std::unique_ptr<platform::WebWindow> gone;
  {
    std::lock_guard lock(window_mutex_);
    // `gone` outlives the lock, so the window is destroyed with the mutex free.
    gone = std::move(window_);
  }
}

bool DesktopWindow::present() {
  std::lock_guard lock(window_mutex_);
  if (!window_) return false;
  platform::WebWindow* w = window_.get();
  // The task locks the same non-recursive mutex, so it must be queued, not run inside `post`. It
  // tests `window_` again because the window may have closed meanwhile.
  w->post([this] {
    std::lock_guard inner(window_mutex_);
    if (window_) window_->present();
  });
  return true;
}

void DesktopWindow::post(std::function<void()> task) {
  // Events that arrive before the window opened, or after it closed, have no page to reach.
  std::lock_guard lock(window_mutex_);
  if (window_) window_->post(std::move(task));
}

void DesktopWindow::run_in_page(std::string script) {
  // UI thread only, where window_ changes too.
  if (window_) window_->run_script(std::move(script));
}

platform::SchemeAnswer DesktopWindow::answer(std::string_view path) {
  AssetAnswer a = host_.answer(path);
  return {a.status, std::move(a.content_type), std::move(a.body), std::move(a.policy)};
}

void DesktopWindow::message(std::string text, std::string page_uri, std::function<void(std::string)> reply) {
  host_.call(text, {std::move(page_uri), std::string(context::window_label)}, std::move(reply));
  corvane::wipe_bytes(text.data(), text.capacity());  // the call may hold a password
}

}  // namespace nimbo
