/*
 * Carries JSON calls from the page to the backend, and answers and events back to the page. A call
 * is parsed, checked for permission and argument shape, then either changes the listener counts
 * here or goes to the backend. Answers and events travel as tasks posted to the shell; these hold
 * the shared state instead of the Host, so they may run after the Host is gone. Detaching clears
 * the backend and shell pointers under their mutexes, after which new posts are dropped.
 */
#include "app/host/host.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include "app/host/context.hpp"
#include "app/host/permissions.hpp"
#include "node/common/secret.hpp"
#include "node/json/reader.hpp"
#include "node/json/writer.hpp"

namespace nimbo {

struct Host::State {
  std::mutex shell_mutex;                    // guards shell: answers and events come from any thread
  HostShell* shell = nullptr;
  std::mutex mutex;                          // guards backend
  HostBackend* backend = nullptr;
  std::map<std::string, int, std::less<>> listeners;  // UI thread only: event name -> count
};

Host::Host(const AssetBundle& assets, std::string app_origin, HostShell& shell)
    : assets_(assets), origin_(std::move(app_origin)), state_(std::make_shared<State>()) {
  state_->shell = &shell;
}

Host::~Host() { detach(); }

void Host::detach() {
  attach_backend(nullptr);
  // A backend worker may still answer after the window is gone; its answer then reaches nothing.
  std::lock_guard lock(state_->shell_mutex);
  state_->shell = nullptr;
}

namespace {

void post_to_shell(Host::State& state, std::function<void()> task) {
  // Held during post, so detach cannot return while the shell is in use here. The shell must queue
  // the task: emit's task takes this same mutex and would deadlock if run inline.
  std::lock_guard lock(state.shell_mutex);
  if (state.shell) state.shell->post(std::move(task));
}

}  // namespace

void Host::attach_backend(HostBackend* backend) {
  // A call holds this mutex while it invokes the backend, so once attach_backend(nullptr) returns,
  // no invoke is under way.
  std::lock_guard lock(state_->mutex);
  state_->backend = backend;
}

AssetAnswer Host::answer(std::string_view request_path) const {
  return answer_request(assets_, request_path, context::content_security_policy);
}

bool Host::is_app_page(std::string_view uri) const {
  return uri.size() > origin_.size() && uri.substr(0, origin_.size()) == origin_ && uri[origin_.size()] == '/';
}

std::string json_quote(std::string_view text) {
  std::string out;
  corvane::json::append_string(out, text);
  // U+2028 and U+2029 end a line in older script parsers.
  for (std::size_t p; (p = out.find("\xE2\x80\xA8")) != std::string::npos;) out.replace(p, 3, "\\u2028");
  for (std::size_t p; (p = out.find("\xE2\x80\xA9")) != std::string::npos;) out.replace(p, 3, "\\u2029");
  return out;
}

namespace {

struct Envelope {
  std::string cmd;
  std::string args = "{}";
  bool args_object = true;
  Envelope() = default;
  // The declared copy constructor and destructor rule out an implicit move, so returning an
  // Envelope may copy it; each copy wipes its own args.
  Envelope(const Envelope&) = default;
  ~Envelope() { corvane::wipe_bytes(args.data(), args.capacity()); }  // may hold a password
};

// {"cmd": "...", "args": ...}; other keys are ignored.
std::optional<Envelope> read_envelope(std::string_view text) {
  corvane::json::Reader r(text);
  if (r.peek() != '{' || !r.enter()) return std::nullopt;
  Envelope env;
  bool have_cmd = false, first = true, more = false;
  std::string scratch;
  for (;;) {
    if (!r.next_key(first, more)) return std::nullopt;
    if (!more) break;
    std::string_view key;
    if (!r.read_key(key, scratch) || !r.colon()) return std::nullopt;
    const std::string k(key);
    if (k == "cmd") {
      if (r.peek() != '"') return std::nullopt;
      // A repeated key replaces the earlier value, so the last cmd counts; args behaves the same.
      env.cmd.clear();
      if (!r.read_string(env.cmd)) return std::nullopt;
      have_cmd = true;
    } else if (k == "args") {
      const int c = r.peek();
      const char* begin = r.cursor();
      if (!r.skip_held_value()) return std::nullopt;
      const std::string_view value(begin, static_cast<std::size_t>(r.cursor() - begin));
      // The value is kept as raw text, and null counts as {}. Another non-object, such as [1], is
      // only flagged here, so that call can check permission first and name the command in the
      // error.
      if (c == 'n' && value == "null") env.args = "{}", env.args_object = true;
      else env.args = std::string(value), env.args_object = c == '{';
    } else if (!r.skip_value()) {
      return std::nullopt;
    }
  }
  r.eat();
  r.leave();
  if (!r.finish() || !have_cmd) return std::nullopt;
  return env;
}

// The "event" text of a listen call's arguments.
std::optional<std::string> event_name(std::string_view args) {
  corvane::json::Reader r(args);
  if (r.peek() != '{' || !r.enter()) return std::nullopt;
  bool first = true, more = false;
  std::string scratch, name;
  bool have = false;
  for (;;) {
    if (!r.next_key(first, more)) return std::nullopt;
    if (!more) break;
    std::string_view key;
    if (!r.read_key(key, scratch) || !r.colon()) return std::nullopt;
    // An event that is not text is skipped like any other key, so {"event":5} counts as missing.
    if (key == "event" && r.peek() == '"') {
      name.clear();
      if (!r.read_string(name)) return std::nullopt;
      have = true;
    } else if (!r.skip_value()) {
      return std::nullopt;
    }
  }
  if (!have) return std::nullopt;
  return name;
}

// In one buffer of its final size: the answer may be the recovery words.
std::string answer_text(bool ok, std::string_view json) {
  const std::string_view head = ok ? "[true," : "[false,";
  std::string out;
  out.reserve(head.size() + json.size() + 1);
  out.append(head).append(json).push_back(']');
  return out;
}

void wipe(std::string& text) { corvane::wipe_bytes(text.data(), text.capacity()); }

}  // namespace

void Host::call(std::string_view message, const CallSource& source, std::function<void(std::string)> reply) {
  // Captured by the answer, which a backend may hold longer than the Host lives.
  auto state = state_;
  auto answer = [state, reply = std::move(reply)](bool ok, std::string json) mutable {
    post_to_shell(*state, [reply = std::move(reply), text = answer_text(ok, json)]() mutable { reply(std::move(text)); });
    wipe(json);
  };
  auto env = read_envelope(message);
  if (!env) return answer(false, json_quote("invalid call: expected {\"cmd\": text, \"args\": object}"));
  // Permission first: a refused call has none of its arguments read.
  if (auto refused = check_permission(env->cmd, {source.window_label, is_app_page(source.page_uri)}))
    return answer(false, json_quote(*refused));
  if (!env->args_object)
    return answer(false, json_quote("invalid args for command `" + env->cmd + "`: expected a JSON object"));

  if (env->cmd == listen_command || env->cmd == unlisten_command) {
    auto name = event_name(env->args);
    if (!name) return answer(false, json_quote("invalid args `event` for command `" + env->cmd +
                                               "`: command " + env->cmd + " missing required key event"));
    const bool add = env->cmd == listen_command;
    // The count changes on the UI thread, so listeners needs no lock. The change is posted ahead
    // of the answer, and a surplus unlisten leaves the count at 0.
    post_to_shell(*state, [state, name = *name, add] {
      auto& count = state->listeners[name];
      count = add ? count + 1 : (count > 0 ? count - 1 : 0);
    });
    return answer(true, "null");
  }

  // Held through invoke, so the backend cannot be detached midway. An answer given inside invoke
  // takes only the shell mutex and does not block; attaching or detaching there would deadlock.
  std::lock_guard lock(state->mutex);
  if (!state->backend || !state->backend->knows(env->cmd))
    return answer(false, json_quote("Command " + env->cmd + " not found"));
  // The backend may answer on any thread and, by mistake, twice: the page hears the first answer.
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto shared_answer = std::make_shared<decltype(answer)>(std::move(answer));
  state->backend->invoke(env->cmd, std::move(env->args), [once, shared_answer](bool ok, std::string json) {
    if (!once->exchange(true)) (*shared_answer)(ok, std::move(json));
  });
}

void Host::emit(std::string name, std::string payload_json) {
  auto state = state_;
  post_to_shell(*state, [state, name = std::move(name), payload = std::move(payload_json)] {
    // Looked up on delivery, not when emitted, so listen and unlisten tasks that ran in between
    // count.
    const auto it = state->listeners.find(name);
    if (it == state->listeners.end() || it->second == 0) return;
    std::lock_guard lock(state->shell_mutex);
    // Both arguments are string literals, so deliver receives the payload as JSON text to parse,
    // and an empty payload as null. The && skips a page that lacks the object.
    if (state->shell) state->shell->run_in_page("window.__NIMBO_IPC__&&window.__NIMBO_IPC__.deliver(" + json_quote(name) + "," +
                              json_quote(payload.empty() ? "null" : payload) + ");");
  });
}

}  // namespace nimbo
