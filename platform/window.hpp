// The desktop wallet's one web-view window: a page served from the program's own scheme, a
// document-start script, page messages answered with a reply, scripts run in the page. The
// toolkit stays behind this interface (its Linux form is WebKitGTK, in platform/webkit/).
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct WebWindowConfig {
  std::string title;
  int width = 0, height = 0;                // inner size, logical pixels
  int min_width = 0, min_height = 0;
  std::string scheme;                       // "nimbo": served by the handler, secure and CORS-enabled
  std::string origin;                       // "nimbo://localhost": the only origin the window may show
  std::string start_uri;                    // "nimbo://localhost/index.html"
  std::string data_dir;                     // persistent website data (local storage) lives here
  std::string default_policy;               // the view's default content security policy
  std::string start_script;                 // injected at document start into the top frame
};

struct SchemeAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;        // the Content-Security-Policy header
};

class WebWindowHandler {
 public:
  virtual ~WebWindowHandler() = default;
  // UI thread: the answer to a request of the scheme, by its path.
  virtual SchemeAnswer answer(std::string_view path) = 0;
  // UI thread: a message the page sent, with the URI of the page that showed at the time;
  // `reply` (text for the page) is to be called once, on the UI thread.
  virtual void message(std::string text, std::string page_uri, std::function<void(std::string)> reply) = 0;
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;
  // Any thread: runs the task on the UI thread.
  virtual void post(std::function<void()> task) = 0;
  // UI thread: runs a script in the page, ignoring its value.
  virtual void run_script(std::string script) = 0;
  // UI thread: runs a script and hands its value, as JSON text, or nothing on failure.
  virtual void evaluate(std::string script, std::function<void(std::optional<std::string>)> done) = 0;
  // UI thread: writes a PNG picture of the page.
  virtual void snapshot(std::string png_path, std::function<void(bool)> done) = 0;
  // UI thread: called once each time the page finished loading.
  virtual void on_loaded(std::function<void()> cb) = 0;
  // Runs the window's event loop until the window is closed or `close` is called.
  virtual void run() = 0;
  // Runs the event loop until `done` holds or the time is up; false on time-out.
  virtual bool run_until(const std::function<bool()>& done, int timeout_ms) = 0;
  virtual void close() = 0;
  // UI thread: raises the window and gives it the focus.
  virtual void present() = 0;
};

// Nothing when the toolkit cannot start (no display); the reason in `error`.
std::unique_ptr<WebWindow> open_web_window(const WebWindowConfig& config, WebWindowHandler& handler,
                                           std::string& error);

}  // namespace platform
