// The web-view host without any window toolkit: answers the app scheme from the embedded assets,
// checks each page call (its page, its permission, the shape of its arguments) and hands it to
// the backend, answers it once on the UI thread, and carries the backend's events to the page's
// listeners. The WebKit window and the test bridge are thin shells around it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/host/assets.hpp"

namespace nimbo {

// A call's answer: ok with the result's JSON text, or not ok with the error's JSON text.
using CallReply = std::function<void(bool ok, std::string json)>;

// What the host needs of the backend.
class HostBackend {
 public:
  virtual ~HostBackend() = default;
  virtual bool knows(std::string_view command) const = 0;
  // Runs the command with its arguments (a JSON object text); `reply` is called once, from any thread.
  virtual void invoke(std::string command, std::string args_json, CallReply reply) = 0;
};

// What the host needs of its shell: the UI thread and the page.
class HostShell {
 public:
  virtual ~HostShell() = default;
  // Runs the task on the UI thread; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // UI thread: runs the script in the page's top frame.
  virtual void run_in_page(std::string script) = 0;
};

// Where a call comes from, as the shell knows it.
struct CallSource {
  std::string page_uri;                     // the URI of the page that sent it
  std::string window_label;
};

class Host {
 public:
  struct State;
  // `app_origin`: the origin that serves the embedded page ("nimbo://localhost" in the window).
  Host(const AssetBundle& assets, std::string app_origin, HostShell& shell);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void attach_backend(HostBackend* backend);
  // Drops the backend and the shell: later answers and events are discarded. The shell calls it
  // before it goes.
  void detach();
  AssetAnswer answer(std::string_view request_path) const;
  // The message is the JSON text {"cmd": name, "args": object}; `reply` runs on the UI thread,
  // exactly once, with the JSON text [true, result] or [false, error] for the page.
  void call(std::string_view message, const CallSource& source, std::function<void(std::string)> reply);
  // Any thread: delivers the event to the page's listeners of that name.
  void emit(std::string name, std::string payload_json);
  bool is_app_page(std::string_view uri) const;

 private:
  const AssetBundle& assets_;
  std::string origin_;
  std::shared_ptr<State> state_;
};

// The document-start script of every page: the frozen base prototype, the global `invoke` and
// `listen`, the update plugin's page interface. The same text runs in the window and under the
// browser bridge.
std::string_view page_api_script();
// A JSON string literal of the text.
std::string json_quote(std::string_view text);

}  // namespace nimbo
