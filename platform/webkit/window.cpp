// The web-view window on WebKitGTK 4.1 (GTK 3). The toolkit's headers stay in this file.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>

#include <cairo.h>

#include "platform/window.hpp"

namespace platform {
namespace {

// Heap-allocated by post() and handed to GLib as a raw pointer; run_task takes ownership back.
struct Task {
  std::function<void()> fn;
  std::weak_ptr<void> window;  // tasks still queued when their window goes are dropped
};

gboolean run_task(gpointer data) {
  // Frees the task whether or not it runs. G_SOURCE_REMOVE below makes the idle source fire once,
  // so the pointer is not seen again.
  std::unique_ptr<Task> t(static_cast<Task*>(data));
  if (!t->window.expired()) t->fn();
  return G_SOURCE_REMOVE;
}

// substr shortens the length to what is there, so a string shorter than head simply compares
// unequal.
bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

class GtkWebWindow final : public WebWindow {
 public:
  // The configuration is copied, but the handler is kept by reference and has to outlive the
  // window.
  GtkWebWindow(const WebWindowConfig& config, WebWindowHandler& handler) : config_(config), handler_(handler) {}
  ~GtkWebWindow() override {
    // Destroying the window runs the "destroy" handler from open(), which writes to members, so it
    // has to happen here while they still exist. When the user has already closed the window,
    // window_ is null and this is skipped.
    if (window_) gtk_widget_destroy(window_);
    if (context_) g_object_unref(context_);
  }

  bool open(std::string& error);

  // The task goes to GLib's default main context and so runs on the thread that iterates it,
  // whichever thread posted it.
  void post(std::function<void()> task) override {
    // Always queued, never run inline: an answer reaches the page after the handler that asked returned.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(task), alive_}, nullptr);
  }
  void run_script(std::string script) override {
    if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void evaluate(std::string script, std::function<void(std::optional<std::string>)> done) override {
    // Outlives this call on the heap until the completion callback wraps it in a unique_ptr and
    // frees it.
    auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
              static_cast<std::function<void(std::optional<std::string>)>*>(data));
          GError* err = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
          if (!value) {
            g_clear_error(&err);
            // No value means the script failed, which is kept apart from a script that ran and
            // gave nothing.
            return (*done)(std::nullopt);
          }
          char* json = jsc_value_to_json(value, 0);
          std::optional<std::string> out;
          // A result without a JSON form, such as undefined, is reported as the text "null".
          out = json ? std::string(json) : std::string("null");
          g_free(json);
          g_object_unref(value);
          (*done)(out);
        },
        cb);
  }
  void snapshot(std::string png_path, std::function<void(bool)> done) override {
    struct Shot {
      std::string path;
      std::function<void(bool)> done;
    };
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Shot> shot(static_cast<Shot*>(data));
          GError* err = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
          g_clear_error(&err);
          // A failed snapshot gives no surface, so a capture error and a write error both reach
          // done as false.
          bool ok = surface && cairo_surface_write_to_png(surface, shot->path.c_str()) == CAIRO_STATUS_SUCCESS;
          if (surface) cairo_surface_destroy(surface);
          shot->done(ok);
        },
        new Shot{std::move(png_path), std::move(done)});
  }
  void on_loaded(std::function<void()> cb) override { loaded_ = std::move(cb); }
  void run() override {
    if (!window_) return;
    // Tells close() and the "destroy" handler that a gtk_main loop is there to quit; run_until
    // leaves it false because it iterates the context itself.
    running_ = true;
    gtk_main();
    running_ = false;
  }
  bool run_until(const std::function<bool()>& done, int timeout_ms) override {
    // The monotonic clock counts microseconds and ignores changes of the wall clock. Widening
    // before the multiplication matters: as a 32-bit int the product would overflow beyond
    // 2,147,483 ms, about 35 minutes.
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
    while (!done()) {
      if (g_get_monotonic_time() > end) return false;
      // Handles pending events without blocking, and sleeps 2 ms only when there were none, so
      // done() is polled without using a whole core. A slow event handler can carry the wait past
      // the deadline.
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
  }
  void present() override {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  }
  void close() override {
    // Only makes run() return; the window itself stays until the destructor destroys it.
    if (running_) gtk_main_quit();
  }

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self_ptr);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self_ptr);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer self_ptr);

  bool on_app_origin(std::string_view uri) const {
    return uri.size() > config_.origin.size() && starts_with(uri, config_.origin) && uri[config_.origin.size()] == '/';
  }

  WebWindowConfig config_;
  WebWindowHandler& handler_;
  // The number is never read; only the lifetime counts. Queued tasks hold weak references that
  // expire once this member is destroyed.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  WebKitWebContext* context_ = nullptr;
  // Not a counted reference: the view belongs to window_ as its child, and both pointers are
  // cleared together on "destroy".
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::function<void()> loaded_;
  bool running_ = false;
};

void GtkWebWindow::serve(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkWebWindow*>(self_ptr);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Only the app's own origin is served; another host on the scheme is not ours.
  if (!self->on_app_origin(uri) && uri != self->config_.origin) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown origin");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  SchemeAnswer a = self->handler_.answer(path ? path : "");
  // g_bytes_new copies the body, so the stream stays valid after the answer goes out of scope.
  GBytes* bytes = g_bytes_new(a.body.data(), a.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(a.body.size()));
  webkit_uri_scheme_response_set_content_type(response, a.content_type.c_str());
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (a.policy) soup_message_headers_append(headers, "Content-Security-Policy", a.policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops only the references created here; the request and the response keep their own for as
  // long as they need them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkWebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self_ptr) {
  auto* self = static_cast<GtkWebWindow*>(self_ptr);
  // Anything but a string is passed on as an empty message.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const char* page = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  std::string message = text ? text : "";
  // A call may carry a password and an answer the recovery words: our copies are wiped once passed on.
  if (text) explicit_bzero(text, std::strlen(text));
  g_free(text);
  // The answer may come after this function has returned, so the script context and the reply are
  // both kept alive until then. The callback releases them, so the handler has to call it exactly
  // once: a second call would use released objects, and without a call they would leak and the
  // page would wait on.
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  self->handler_.message(std::move(message), page ? page : "", [js, reply](std::string answer) {
    JSCValue* v = jsc_value_new_string(js, answer.c_str());
    explicit_bzero(answer.data(), answer.capacity());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
  // TRUE tells WebKit that the reply is taken care of, even when it is sent later.
  return TRUE;
}

// Returning TRUE after ignore means the decision has been made. FALSE leaves it to WebKit's
// default, which is how navigation within the app's origin and other decision types go on.
gboolean GtkWebWindow::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self_ptr) {
  auto* self = static_cast<GtkWebWindow*>(self_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (!uri || !self->on_app_origin(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Builds everything in dependency order: context and scheme, content manager, settings, view,
// window, and the load last. On failure it leaves the pointers null, which the destructor accepts.
bool GtkWebWindow::open(std::string& error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "no display: the window toolkit cannot start";
    return false;
  }
  const std::string cache_dir = config_.data_dir + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", config_.data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Registered with this as plain user data, before anything is loaded, because the start page may
  // itself be fetched through serve().
  webkit_web_context_register_uri_scheme(context_, config_.scheme.c_str(), &GtkWebWindow::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = config_.origin + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  // Injected before the page's own scripts run, in the top frame only, and just for addresses
  // matching the allow list.
  WebKitUserScript* script = webkit_user_script_new(config_.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the name is registered, so no message can arrive without a receiver. The part
  // after "::" has to equal the registered name, which is also what the page finds under
  // window.webkit.messageHandlers.
  g_signal_connect(content, "script-message-with-reply-received::nimbo", G_CALLBACK(&GtkWebWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "nimbo", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  // Built with g_object_new because the context, the content manager and the default policy can be
  // set only at construction.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                       "settings", settings, "default-content-security-policy",
                                       config_.default_policy.c_str(), nullptr));
  // The view holds its own references to the content manager and the settings, so the local ones
  // can go.
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_policy), this);
  // New windows are refused: the page has only this one.
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     auto* self = static_cast<GtkWebWindow*>(p);
                     // loaded_ is looked up when the event fires, so on_loaded may be called after
                     // open() as long as the main loop has not yet delivered it. WebKit reports
                     // FINISHED for each load, including a failed one.
                     if (event == WEBKIT_LOAD_FINISHED && self->loaded_) self->loaded_();
                   }),
                   this);
  // Dropped files would open as a page of their own; the window takes none.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  // The asked size, within the screen's work area (less room for a title bar and border): a
  // window taller than a small screen hides its status bar and the bottom of its banners.
  int width = config_.width, height = config_.height;
  int min_width = config_.min_width, min_height = config_.min_height;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some displays, Wayland ones among them, may report no primary monitor; the first one is used
    // then.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      const int room_w = area.width - 16, room_h = area.height - 48;
      // A work area too small to be plausible leaves the asked sizes alone. Otherwise a 1366 x 728
      // area gives room for 1350 x 680, and an asked height of 800 becomes 680.
      if (room_w > 0 && room_h > 0) {
        width = std::min(width, room_w);
        height = std::min(height, room_h);
        // The minimum is cut as well, since a larger one would push the window beyond the room
        // again.
        min_width = std::min(min_width, room_w);
        min_height = std::min(min_height, room_h);
      }
    }
  }
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  GdkGeometry hints{};
  hints.min_width = min_width;
  hints.min_height = min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  // The container takes over the view's floating reference, so the view lives and dies with the
  // window.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* self = static_cast<GtkWebWindow*>(p);
                     // Clearing the pointers turns later run_script() and present() calls into
                     // no-ops and keeps the destructor from destroying the window twice.
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     if (self->running_) gtk_main_quit();
                   }),
                   this);
  gtk_widget_show_all(window_);
  // Loading only starts here and goes on once the main loop runs. The start address passes through
  // on_policy like any navigation, so it has to begin with the origin followed by a slash.
  webkit_web_view_load_uri(view_, config_.start_uri.c_str());
  return true;
}

}  // namespace

// The returned window is already shown and loading, but nothing moves until the caller enters
// run() or run_until(). On failure the half-built object is destroyed, null is returned and error
// holds the reason.
std::unique_ptr<WebWindow> open_web_window(const WebWindowConfig& config, WebWindowHandler& handler,
                                           std::string& error) {
  auto w = std::make_unique<GtkWebWindow>(config, handler);
  if (!w->open(error)) return nullptr;
  return w;
}

}  // namespace platform
