/*
 * Turns a command name and JSON text into one finished answer. `invoke_handler` spawns a task that
 * calls `invoke`, which looks the name up in the catalogue, parses the arguments and awaits the
 * command body; each failure on that path becomes a rejection text. Argument text is wiped as it
 * is passed along, since it may hold secrets.
 */
#include "app/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>

#include "app/command_groups.hpp"

namespace nimbo {

namespace asio = boost::asio;
namespace json = corvane::json;

Result<Args> Args::parse(std::string_view command, std::string_view args_json) {
  Args a;
  a.command_ = std::string(command);
  if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) return a;
  auto obj = json::from_json<std::map<std::string, json::RawJson>>(args_json);
  if (!obj) return platform::fail("invalid args for command `" + a.command_ + "`: " + reader_reason(obj.error()));
  for (auto& [k, v] : *obj) {
    a.values_.emplace(k, std::move(v.text));
    wipe_text(v.text);  // a short value stays behind in the moved-from string
  }
  return a;
}

Args::~Args() {
  for (auto& [k, v] : values_) wipe_text(v);
}

const std::string* Args::find(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  std::string m = "invalid args `";
  m.append(key).append("` for command `").append(command_).append("`: ").append(reason);
  return m;
}

// The reader's text without its position, which points into the lone value, not the call.
std::string Args::reader_reason(std::string_view error) {
  // The last match is cut, so the same words quoted earlier in the message survive.
  const auto at = error.rfind(" at line ");
  return std::string(at == std::string_view::npos ? error : error.substr(0, at));
}

// A later registration under the same name replaces the earlier one.
void Catalogue::add(std::string name, CommandBody body) { bodies_[std::move(name)] = std::move(body); }

const CommandBody* Catalogue::find(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

std::vector<std::string> Catalogue::names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : bodies_) out.push_back(k);
  return out;
}

const Catalogue& catalogue() {
  // Initialised once, even with concurrent first calls, and constant afterwards, so pointers from
  // `find` stay valid while a command runs.
  static const Catalogue c = [] {
    Catalogue c;
    add_settings_commands(c);
    add_wallet_commands(c);
    add_reveal_commands(c);
    add_status_commands(c);
    add_send_commands(c);
    add_view_commands(c);
    add_discovery_commands(c);
    add_node_commands(c);
    return c;
  }();
  return c;
}

std::string unknown_command_text(std::string_view name) {
  std::string m = "command ";
  m.append(name).append(" not found");
  return m;
}

// Both strings are taken by value: they must live in the coroutine frame across suspensions.
asio::awaitable<CommandResult> invoke(AppState& state, std::string name, std::string args_json) {
  struct Wiped {
    std::string& text;
    ~Wiped() { wipe_text(text); }
  } wiped{args_json};  // the call's text may hold a password
  const CommandBody* body = catalogue().find(name);
  if (!body) co_return platform::fail(unknown_command_text(name));
  auto args = Args::parse(name, args_json);
  if (!args) co_return platform::fail(args.error());
  try {
    // Awaited inside the try, so an exception thrown after the body has suspended is caught too.
    // `args` outlives the body, which holds only a reference to it.
    co_return co_await (*body)(state, *args);
  } catch (const std::exception& e) {
    co_return platform::fail(std::string("la commande a échoué : ") + e.what());
  }
}

void invoke_handler(std::shared_ptr<AppState> state, std::string name, std::string args_json,
                    std::function<void(CommandResult)> done) {
  // Copied first because `state` is moved into the task, which then keeps the state alive until
  // `done` has run.
  auto ex = state->executor;
  asio::co_spawn(
      ex,
      [state = std::move(state), name = std::move(name), args = std::move(args_json),
       done = std::move(done)]() mutable -> asio::awaitable<void> {
        CommandResult r = co_await invoke(*state, std::move(name), std::move(args));
        // Moving a short string may leave its characters behind in the source.
        wipe_text(args);
        if (done) done(std::move(r));
      },
      asio::detached);
}

}  // namespace nimbo

namespace nimbo {

void add_unavailable(Catalogue& c, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    // Without this test the stub would replace a real body, as `add` overwrites. A real group
    // added later still replaces the stub.
    if (c.find(n)) continue;  // a group already built answers for itself
    c.add(std::string(n), [](AppState&, const Args&) -> asio::awaitable<CommandResult> {
      co_return platform::fail(std::string(kNotAvailable));
    });
  }
}

}  // namespace nimbo
