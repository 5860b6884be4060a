// The seven page commands of the local-node manager and the updater, the update notice of the
// refresh tick, the start of the local node at set-up and the read-only guard. Task work,
// downloads and the node's start-up wait run on the blocking pool; no lock is held across them.
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "app/app_state.hpp"
#include "app/command_groups.hpp"
#include "app/dispatch.hpp"
#include "app/local_node.hpp"
#include "app/node_manager.hpp"
#include "app/node_task.hpp"
#include "app/refresh.hpp"
#include "app/settings.hpp"
#include "app/updater.hpp"
#include "engine/blocking.hpp"
#include "engine/env.hpp"
#include "node/common/unicode_text.hpp"
#include "node/json/writer.hpp"

namespace nimbo {
namespace asio = boost::asio;
namespace fs = std::filesystem;

std::shared_ptr<UpdateState> make_update_state() { return std::make_shared<UpdateState>(); }

namespace {

// A probe from a blocking-pool thread: the engine's probe on a context of its own.
LocalProbe probe_blocking(const std::string& address) {
  // This thread drives the private context itself: `run` returns when the probe has ended, and
  // only then is `get` called. The other order would wait forever. An exception from the probe
  // comes out of `get`.
  asio::io_context io;
  auto f = asio::co_spawn(io, probe_node(address), asio::use_future);
  io.run();
  NetStatus s = f.get();
  return {s.online, s.node_height, s.peers};
}

// Both `probe` and `sleep` block the calling thread, so these dependencies belong on a pool thread
// or a thread of their own, not on the runtime. The environment is read afresh at each call.
NodeManagerDeps node_deps() {
  NodeManagerDeps d;
  d.env = NodeEnv::from_process();
  d.port = local_node_port(d.env);
  d.probe = probe_blocking;
  d.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  return d;
}

// Gives the caller a value of its own to edit; nothing is shared until it is saved and set.
Result<Settings> settings_snapshot(AppState& state) {
  auto s = state.settings.get();
  if (!s) return platform::fail(std::string(kPoisonedLock));
  return *s;
}

// The file comes first: when saving fails, neither the process environment nor the shared settings
// have changed. `node_accept_local` also calls this with the earlier settings to undo its change.
Result<void> update_settings_and_save(AppState& state, const Settings& s) {
  if (auto ok = save_settings_file(state.settings_path, s); !ok) return ok;
  (void)set_seeds_env(s.node);
  if (!state.settings.set(s)) return platform::fail(std::string(kPoisonedLock));
  return {};
}

// Waits for the wallet slot on the runtime from a blocking-pool thread.
bool wallet_is_open_blocking(AppState& state) {
  auto slot = state.open_wallet;
  // The lambda is a coroutine that reads `slot` from its closure. That works here because `check`
  // stays in scope until `get` returns.
  auto check = [slot]() -> asio::awaitable<bool> {
    auto held = co_await lock_async(slot->mutex);
    co_return slot->wallet.has_value();
  };
  // Blocks until the executor has run the check. Called from a thread the executor needs, it could
  // wait for itself, which is why the update commands run on the blocking pool.
  return asio::co_spawn(state.executor, check(), asio::use_future).get();
}

// The callbacks hold `state` by reference, so the host must not outlive it; the update commands
// keep it local to their pool task.
UpdateHost update_host(AppState& state) {
  UpdateHost host;
  host.update_settings = [&state]() -> Result<std::pair<std::string, std::optional<bool>>> {
    auto s = state.settings.get();
    if (!s) return platform::fail(std::string(kPoisonedLock));
    // The choice travels as an optional, so "never chosen" stays distinct from an explicit false.
    return std::pair{s->update_endpoint, s->auto_install_choice};
  };
  host.wallet_is_open = [&state] { return wallet_is_open_blocking(state); };
  host.emit = [&state](std::string_view name, const std::string& payload) { state.emit(name, payload); };
  host.exit_program = [] { std::exit(0); };
  return host;
}

// The result includes the surrounding quotes, so callers add none.
std::string json_text(std::string_view s) {
  std::string out;
  corvane::json::append_string(out, s);
  return out;
}
const char* json_bool(bool b) { return b ? "true" : "false"; }

asio::awaitable<CommandResult> local_node_status(AppState& state) {
  auto s = settings_snapshot(state);
  if (!s) co_return platform::fail(s.error());
  // No captures: g++ 12 mishandles lambda captures of a temporary awaited in a coroutine.
  auto task = co_await detail::on_blocking_pool([] {
    const NodeEnv env = NodeEnv::from_process();
    return query_node_task(env, node_exe_path(env), local_node_port(env));
  });
  // There are two layers: the outer result is the pool's, the inner one the query's. If either
  // failed, the page gets a default task state instead of an error, and the rest of the status is
  // still reported.
  const TaskState t = task && *task ? **task : TaskState{};
  const NodeEnv env = NodeEnv::from_process();
  const fs::path program = node_exe_path(env);
  NetStatus probe = co_await probe_node(local_node_address(local_node_port(env)));
  // With an error code, `is_regular_file` answers false for an unreadable path instead of
  // throwing.
  std::error_code ec;
  // `full_access` needs both the local mode and a node address on this PC; local mode with an
  // address elsewhere gives false.
  std::string o = "{\"mode\":" + json_text(s->node_mode) + ",\"consent_at\":" + std::to_string(s->node_consent_at) +
                  ",\"node\":" + json_text(s->node) + ",\"full_access\":" +
                  json_bool(s->node_mode == "local" && check_node_address(s->node)) +
                  ",\"task_name\":" + json_text(NODE_TASK_NAME) + ",\"task\":" + serialize_task_state(t) +
                  ",\"node_exe\":" + json_text(path_text(program)) +
                  ",\"node_exe_found\":" + json_bool(fs::is_regular_file(program, ec)) +
                  ",\"node_home\":" + json_text(path_text(node_home_dir(env))) +
                  ",\"local_online\":" + json_bool(probe.online) + ",\"windows\":false}";
  co_return o;
}

asio::awaitable<CommandResult> node_accept_local(AppState& state) {
  auto s = settings_snapshot(state);
  if (!s) co_return platform::fail(s.error());
  // Kept whole for the rollback below, since mode, address and consent time may all change.
  const Settings before = *s;
  // A consent already given in local mode keeps its time: with `consent_at` 500 it stays 500.
  // Coming from another mode, or from 0, it is stamped anew. `time` returns -1 on failure, which
  // the lower bound turns into 0, the value for no consent.
  if (s->node_mode != "local" || s->node_consent_at == 0) {
    s->node_consent_at = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::time(nullptr)));
  }
  s->node_mode = "local";
  // An address that already points to this PC is kept, so a port chosen by the user survives.
  if (!check_node_address(s->node)) s->node = local_node_address();
  if (auto ok = update_settings_and_save(state, *s); !ok) co_return platform::fail(ok.error());
  auto started = co_await detail::on_blocking_pool([] { return ensure_local_node(node_deps(), true); });
  if (!started || !*started) {
    // The consent stands only for a node that runs: a failed start leaves the earlier choice.
    std::string why = !started ? started.error() : started->error();
    // If restoring fails as well, its error is appended, so the page sees both reasons.
    if (auto back = update_settings_and_save(state, before); !back) why += " " + back.error();
    spawn_refresh_tick(state.shared_from_this());
    co_return platform::fail(why);
  }
  spawn_refresh_tick(state.shared_from_this());
  co_return serialize_node_start_result(**started);
}

asio::awaitable<CommandResult> node_use_remote(AppState& state, std::string addr) {
  const std::string a(corvane::trim_white_space(addr));
  // Two separate refusals: first text that is no valid node address, then a valid address that
  // lies on this PC and so contradicts the remote mode.
  if (!parse_node_port(a)) co_return platform::fail(invalid_node_address_text());
  if (check_node_address(a)) co_return platform::fail(local_address_in_remote_text());
  auto s = settings_snapshot(state);
  if (!s) co_return platform::fail(s.error());
  s->node_mode = "remote";
  s->node = a;
  // Clearing the consent makes a later `node_accept_local` stamp a new time.
  s->node_consent_at = 0;
  if (auto ok = update_settings_and_save(state, *s); !ok) co_return platform::fail(ok.error());
  // The remote choice is already saved here and stays so if disabling the task fails; unlike
  // `node_accept_local`, nothing is rolled back.
  auto disabled = co_await detail::on_blocking_pool([] { return disable_node_task(node_deps()); });
  if (!disabled) co_return platform::fail(disabled.error());
  spawn_refresh_tick(state.shared_from_this());
  auto status = co_await local_node_status(state);
  if (!*disabled) co_return platform::fail(disabled->error());
  co_return status;
}

// Fails only when the settings cannot be read. Endpoints that do not resolve are part of the
// answer: `error` carries the reason, `effective_endpoints` is empty and `source` is "".
Result<std::string> update_prefs_state(AppState& state) {
  auto s = state.settings.get();
  if (!s) return platform::fail(std::string(kPoisonedLock));
  const UpdaterConfig& config = default_updater_config();
  const auto env = update_env_override();
  auto resolved = resolve_update_endpoints(env, s->update_endpoint, config.endpoints);
  auto list = [](const std::vector<std::string>& items) {
    std::string o = "[";
    // The comma goes before each item but the first, so two items give ["a","b"] and none gives
    // [].
    for (std::size_t i = 0; i < items.size(); ++i) o += (i ? "," : "") + json_text(items[i]);
    return o + "]";
  };
  std::vector<std::string> effective;
  if (resolved) {
    for (const auto& u : resolved->urls) effective.push_back(u.text);
  }
  // `auto_install` reads true as long as no choice has been made.
  return "{\"current_version\":" + json_text(config.current_version) +
         ",\"endpoint_setting\":" + json_text(s->update_endpoint) +
         ",\"env_override\":" + (env ? json_text(*env) : "null") + ",\"default_endpoints\":" + list(config.endpoints) +
         ",\"effective_endpoints\":" + list(effective) +
         ",\"source\":" + json_text(resolved ? resolved->source : "") +
         ",\"auto_install\":" + json_bool(s->auto_install_choice.value_or(true)) +
         ",\"error\":" + (resolved ? std::string("null") : json_text(resolved.error())) + "}";
}

asio::awaitable<CommandResult> update_set_prefs(AppState& state, std::string endpoint, bool auto_install) {
  const std::string trimmed(corvane::trim_white_space(endpoint));
  // An empty endpoint is allowed and clears the setting; any other must parse before anything is
  // changed.
  if (!trimmed.empty()) {
    if (auto ok = parse_update_urls(trimmed); !ok) co_return platform::fail(ok.error());
  }
  auto s = settings_snapshot(state);
  if (!s) co_return platform::fail(s.error());
  s->update_endpoint = trimmed;
  s->auto_install_updates = auto_install;
  // Recording the choice ends the "never chosen" state, even when the value equals the default.
  s->auto_install_choice = auto_install;
  // Saved directly and not through `update_settings_and_save`, as the node address is unchanged
  // and its environment needs no update.
  if (auto ok = save_settings_file(state.settings_path, *s); !ok) co_return platform::fail(ok.error());
  if (!state.settings.set(*s)) co_return platform::fail(std::string(kPoisonedLock));
  {
    // A pending update was found under the earlier preferences, so it is dropped. The lock ends
    // with this block, before the answer is built.
    std::lock_guard lock(state.update->pending.mutex);
    if (!state.update->pending.poisoned) state.update->pending.value.reset();
  }
  co_return update_prefs_state(state);
}

}  // namespace

void update_due_tick(AppState& state) {
  if (!state.update) return;
  // Only `emit` is filled in, so the tick called below may use no other callback of the host.
  UpdateHost host;
  host.emit = [&state](std::string_view name, const std::string& payload) { state.emit(name, payload); };
  // `state.now`, when set, replaces the steady clock, which lets the interval be driven without
  // real waiting.
  update_due_tick(host, *state.update, state.now ? state.now() : std::chrono::steady_clock::now());
}

void autostart_local_node(AppState& state) { autostart_local_node(state, node_deps()); }

namespace {
// A coroutine function, not a capturing lambda: its parameters live in the coroutine's own frame,
// while a lambda's captures die with the closure as soon as the caller returns, before the body
// first runs on the executor.
asio::awaitable<void> start_local_node_later(std::shared_ptr<AppState> state, NodeManagerDeps deps) {
  // The shared pointer keeps the state alive during these two seconds. The thread started
  // afterwards takes only the dependencies, so it does not need the state; its result is dropped,
  // and a failed start is not reported from here.
  co_await state->sleep(std::chrono::milliseconds(2000));
  // A thread of its own: the probe and the task calls block, and the blocking pool stays free
  // for the first sync steps.
  std::thread([deps = std::move(deps)] { (void)ensure_local_node(deps, false); }).detach();
}
}  // namespace

void autostart_local_node(AppState& state, NodeManagerDeps deps) {
  auto s = state.settings.get();
  // Unreadable settings count as not local, so nothing starts. The mode is read now, not again
  // after the delay.
  if (!s || s->node_mode != "local") return;
  // `shared_from_this` requires that a shared pointer already owns the state.
  asio::co_spawn(state.executor, start_local_node_later(state.shared_from_this(), std::move(deps)), asio::detached);
}

platform::Result<void> require_local_node(AppState& state, std::string_view word) {
  auto s = state.settings.get();
  // Settings that cannot be read refuse the write instead of letting it through.
  if (!s) return platform::fail(std::string(kPoisonedLock));
  return require_local_node_for(s->node_mode, s->node, word);
}

// Each name must also be in `program_commands`, or a page call is refused before it gets here. The
// lambdas capture nothing, so their coroutines depend only on their parameters.
void add_node_commands(Catalogue& c) {
  c.add("node_setup_status", [](AppState& state, const Args&) -> asio::awaitable<CommandResult> {
    co_return co_await local_node_status(state);
  });
  c.add("node_accept_local", [](AppState& state, const Args&) -> asio::awaitable<CommandResult> {
    co_return co_await node_accept_local(state);
  });
  c.add("node_use_remote", [](AppState& state, const Args& args) -> asio::awaitable<CommandResult> {
    auto addr = args.get<std::string>("addr");
    if (!addr) co_return platform::fail(addr.error());
    co_return co_await node_use_remote(state, *addr);
  });
  c.add("update_check", [](AppState& state, const Args&) -> asio::awaitable<CommandResult> {
    // The pool task may refer to `state` because this coroutine stays suspended until the task
    // ends. `update_host` needs a pool thread for its blocking wallet check.
    auto r = co_await detail::on_blocking_pool([&state] {
      UpdateHost host = update_host(state);
      return check_for_update(default_updater_config(), host, *state.update);
    });
    if (!r) co_return platform::fail(r.error());
    if (!*r) co_return platform::fail(r->error());
    co_return serialize_update_info(**r);
  });
  c.add("update_install", [](AppState& state, const Args&) -> asio::awaitable<CommandResult> {
    auto r = co_await detail::on_blocking_pool([&state] {
      UpdateHost host = update_host(state);
      return update_install(default_updater_config(), host, *state.update);
    });
    if (!r) co_return platform::fail(r.error());
    if (!*r) co_return platform::fail(r->error());
    co_return null_answer();
  });
  c.add("update_prefs", [](AppState& state, const Args&) -> asio::awaitable<CommandResult> {
    co_return update_prefs_state(state);
  });
  c.add("update_set_prefs", [](AppState& state, const Args& args) -> asio::awaitable<CommandResult> {
    // Both arguments are read before any setting changes, so a missing one leaves everything as it
    // was. The keys are spelled as in the page's JSON, hence `autoInstall`.
    auto endpoint = args.get<std::string>("endpoint");
    if (!endpoint) co_return platform::fail(endpoint.error());
    auto auto_install = args.get<bool>("autoInstall");
    if (!auto_install) co_return platform::fail(auto_install.error());
    co_return co_await update_set_prefs(state, *endpoint, *auto_install);
  });
}

}  // namespace nimbo
