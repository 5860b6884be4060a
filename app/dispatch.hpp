// The page-command dispatcher, free of any window toolkit: a command name and one JSON object of
// named arguments in, the compact JSON of the result or a rejection text out. Every call is its
// own task on the state's runtime. Arguments are read one by one, in the command's order, with the
// rejection texts the page relies on; the first that cannot be read ends the call.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "node/json/record.hpp"
#include "platform/result.hpp"

namespace nimbo {

// The compact JSON of the answer, or the text the page's call is rejected with.
using CommandResult = Result<std::string>;

// The call's arguments, each kept as its compact JSON until a command reads it.
class Args {
 public:
  Args() = default;
  Args(const Args&) = default;
  Args(Args&&) = default;
  Args& operator=(const Args&) = default;
  Args& operator=(Args&&) = default;
  ~Args();  // the values may hold passwords and phrases: wiped

  // `args_json` must be a JSON object (an empty text counts as {}).
  static Result<Args> parse(std::string_view command, std::string_view args_json);

  // A required argument of type T: missing, null for a non-optional T, or of the wrong type,
  // it gives "invalid args `{key}` for command `{command}`: {reason}".
  template <class T>
  Result<T> get(std::string_view key) const {
    auto raw = find(key);
    if (!raw) return platform::fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    auto v = corvane::json::from_json<T>(*raw);
    if (!v) return platform::fail(invalid(key, reader_reason(v.error())));
    return v;
  }
  // An optional argument: an absent key or null means not given.
  template <class T>
  Result<std::optional<T>> get_optional(std::string_view key) const {
    auto raw = find(key);
    if (!raw || *raw == "null") return std::optional<T>();
    auto v = corvane::json::from_json<T>(*raw);
    if (!v) return platform::fail(invalid(key, reader_reason(v.error())));
    return std::optional<T>(std::move(*v));
  }

  // A required argument read by its own reader (`parse` takes the value's JSON text).
  template <class T, class Parse>
  Result<T> get_parsed(std::string_view key, Parse parse) const {
    auto raw = find(key);
    if (!raw) return platform::fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    Result<T> v = parse(*raw);
    if (!v) return platform::fail(invalid(key, reader_reason(v.error())));
    return v;
  }

  const std::string& command() const { return command_; }

 private:
  const std::string* find(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;
  static std::string reader_reason(std::string_view error);

  std::string command_;
  std::map<std::string, std::string, std::less<>> values_;
};

// A command body: the state and the call's arguments in, the answer out.
using CommandBody = std::function<boost::asio::awaitable<CommandResult>(AppState&, const Args&)>;

class Catalogue {
 public:
  void add(std::string name, CommandBody body);
  const CommandBody* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandBody, std::less<>> bodies_;
};

// The 32 page commands, built once from the groups of command_groups.hpp.
const Catalogue& catalogue();

// The rejection of a name outside the table.
std::string unknown_command_text(std::string_view name);

// Runs one call inside the current task.
boost::asio::awaitable<CommandResult> invoke(AppState& state, std::string name, std::string args_json);

// The page's entry: spawns one task for the call on the state's runtime and returns at once;
// `done` gets the answer on a runtime thread.
void invoke_handler(std::shared_ptr<AppState> state, std::string name, std::string args_json,
                    std::function<void(CommandResult)> done);

// Result helpers for command bodies.
template <class T>
CommandResult json_answer(const T& value) {
  return corvane::json::to_compact(value);
}
// An answer that holds secrets (recovery words, keys), written into one buffer large enough for
// it, so that no outgrown copy of it is freed unwiped on the way.
template <class T>
CommandResult secret_json_answer(const T& value) {
  std::string out;
  out.reserve(16 << 10);
  corvane::json::write_compact(value, out);
  return out;
}
inline CommandResult null_answer() { return std::string("null"); }
inline CommandResult string_answer(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 6 + 2);  // room for every escape: the text may be a key
  corvane::json::append_string(out, text);
  return out;
}

}  // namespace nimbo
