/*
 * Works out where the node's files lie, describes the background task that runs the node, and
 * drives that task through platform::SessionTasks. The paths and test overrides derive from a
 * NodeEnv value, so a hand-filled one redirects nearly everything. node_task_definition is the
 * centre: create_node_task installs its result, and query_node_task builds it again to compare
 * with what is installed. The driver functions keep no state between calls and turn platform
 * errors into French messages naming the task.
 */
#include "app/node_task.hpp"

#include <charconv>
#include <cstdlib>

#include "node/common/unicode_text.hpp"
#include "platform/process.hpp"
#include "platform/utf8_text.hpp"

namespace nimbo {
namespace fs = std::filesystem;

const std::string_view NODE_TASK_DESCRIPTION =
    "Nimbo Wallet : demarre le noeud Zephyrium de ce PC a l'ouverture de session, en arriere-plan, sans fenetre "
    "(annonce DHT et UPnP coupes, ecoute 127.0.0.1:8001 seulement). Creee apres votre accord dans Nimbo Wallet ; "
    "pour l'arreter : Nimbo Wallet > Reglages > Noeud Zephyrium de ce PC > Passer en lecture seule, ou desactiver "
    "cette tache.";

std::string local_node_address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::optional<std::string> NodeEnv::get(const std::string& name) const {
  auto it = vars.find(name);
  // Invalid UTF-8 is treated like an unset variable, so callers fall back the same way. An empty
  // value is still returned, and callers for whom it matters test for it.
  if (it == vars.end() || !corvane::valid_utf8(it->second)) return std::nullopt;
  return it->second;
}

NodeEnv NodeEnv::from_process() {
  NodeEnv env;
  for (const char* name : {"LOCALAPPDATA", "HOME", "XDG_CONFIG_HOME", "TEMP", "NIMBO_TEST_LOCAL_NODE_PORT",
                           "NIMBO_TEST_NODE_RESTART_SECS"}) {
    // Unset names are left out of the map rather than stored empty, which keeps unset and empty
    // distinct.
    if (const char* v = std::getenv(name)) env.vars[name] = v;
  }
  // A TEMP that is set but empty stays as it is here; user_temp_dir then skips it and asks the
  // standard library.
  if (!env.vars.count("TEMP")) {
    const char* v = std::getenv("TMPDIR");
    env.vars["TEMP"] = v && *v ? v : "/tmp";
  }
  env.exe = platform::current_exe();
  return env;
}

namespace {
std::optional<unsigned> positive_var(const NodeEnv& env, const std::string& name, unsigned max) {
  auto v = env.get(name);
  if (!v) return std::nullopt;
  unsigned n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // The whole text must be a number from 1 to max. With max 65535, "8100" gives 8100, while
  // "8100x", "0", "70000" and the empty text give nothing, so the caller's default applies.
  if (ec != std::errc() || p != v->data() + v->size() || n == 0 || n > max) return std::nullopt;
  return n;
}

fs::path beside_wallet(const NodeEnv& env, std::string_view name) {
  // The empty result is a signal that callers must test before use, as create_node_task and
  // run_node_task do.
  if (!env.exe || !env.exe->is_absolute() || !env.exe->has_parent_path()) return {};
  return env.exe->parent_path() / name;
}
}  // namespace

std::uint16_t local_node_port(const NodeEnv& env) {
  // The limit of 65535 is what makes the narrowing cast lossless.
  return static_cast<std::uint16_t>(positive_var(env, "NIMBO_TEST_LOCAL_NODE_PORT", 65535).value_or(LOCAL_NODE_PORT));
}

fs::path node_exe_path(const NodeEnv& env) { return beside_wallet(env, NODE_PROGRAM_NAME); }
fs::path node_supervisor_path(const NodeEnv& env) { return beside_wallet(env, NODE_SUPERVISOR_NAME); }

fs::path user_temp_dir(const NodeEnv& env) {
  if (auto t = env.get("TEMP"); t && !t->empty()) return *t;
  return fs::temp_directory_path();
}

fs::path node_home_dir(const NodeEnv& env) {
  // LOCALAPPDATA wins when present; otherwise HOME, then the temporary folder, serves as the base.
  // HOME=/home/u gives /home/u/.local/share/Zephyrium/node.
  if (auto l = env.get("LOCALAPPDATA")) return fs::path(*l) / "Zephyrium" / "node";
  fs::path home = env.get("HOME") ? fs::path(*env.get("HOME")) : user_temp_dir(env);
  return home / ".local" / "share" / "Zephyrium" / "node";
}

fs::path node_data_dir(const NodeEnv& env) { return node_home_dir(env) / "data"; }
fs::path node_out_log(const NodeEnv& env) { return node_home_dir(env) / "node.out.log"; }
fs::path node_err_log(const NodeEnv& env) { return node_home_dir(env) / "node.err.log"; }

fs::path autostart_dir(const NodeEnv& env) {
  // A relative or empty XDG_CONFIG_HOME is ignored, since the entry's place would then depend on
  // the current folder.
  if (auto c = env.get("XDG_CONFIG_HOME"); c && fs::path(*c).is_absolute()) return fs::path(*c) / "autostart";
  fs::path home = env.get("HOME") ? fs::path(*env.get("HOME")) : user_temp_dir(env);
  return home / ".config" / "autostart";
}

std::string path_text(const fs::path& p) { return platform::valid_utf8(p.native()); }

// Changing a value that the task comparison covers makes tasks installed earlier stop matching, so
// ensure_node_task installs them again at its next call.
platform::SessionTask node_task_definition(const NodeEnv& env, const fs::path& program, const fs::path& home,
                                           std::uint16_t port) {
  platform::SessionTask t;
  t.name = std::string(NODE_TASK_NAME);
  t.description = std::string(NODE_TASK_DESCRIPTION);
  t.program = program;
  t.args = {"node"};
  // Environment values are strings, so the switches are "0" and "1". The data folder is built from
  // the home argument and equals node_data_dir only when home is node_home_dir(env).
  t.environment = {{"ZEPHYRIUM_DHT_ANNOUNCE", "0"},
                   {"ZEPHYRIUM_NO_UPNP", "1"},
                   {"ZEPHYRIUM_BIND", "127.0.0.1"},
                   {"ZEPHYRIUM_WEB", "0"},
                   {"ZEPHYRIUM_DATA_DIR", (home / "data").native()}};
  t.working_dir = home;
  t.out_log = home / "node.out.log";
  // Must stay the same file as node_err_log, which the start timeout message gives to the user.
  t.err_log = home / "node.err.log";
  t.guard_port = port;
  t.start_delay_seconds = NODE_TASK_START_DELAY_SECONDS;
  t.restart_count = NODE_TASK_RESTARTS;
  // The override is read in seconds and capped at one hour; an invalid one gives the usual 60.
  t.restart_interval_seconds =
      positive_var(env, "NIMBO_TEST_NODE_RESTART_SECS", 3600).value_or(NODE_TASK_RESTART_INTERVAL_SECONDS);
  return t;
}

// ---- driver ---------------------------------------------------------------------------------

std::string serialize_task_state(const TaskState& s) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("{\"exists\":") + b(s.exists) + ",\"enabled\":" + b(s.enabled) +
         ",\"points_here\":" + b(s.points_here) + ",\"running\":" + b(s.running) + "}";
}

namespace {
// Built afresh for each call from the environment, so calls that must reach the same task need the
// same NodeEnv.
platform::SessionTasks tasks_of(const NodeEnv& env) { return {autostart_dir(env), node_supervisor_path(env)}; }

std::string task_error(std::string_view word, const std::string& text) {
  // The platform's text may hold invalid bytes, so it is made valid UTF-8 before it joins the
  // message.
  return "Tâche « " + std::string(NODE_TASK_NAME) + " » (" + std::string(word) + ") : " + platform::valid_utf8(text);
}
}  // namespace

Result<TaskState> query_node_task(const NodeEnv& env, const fs::path& program, std::uint16_t port) {
  auto st = tasks_of(env).query(NODE_TASK_ID);
  if (!st) return platform::fail(task_error("/Query", st.error()));
  // No installed task is a successful answer with every flag false, distinct from the failed query
  // above.
  if (!*st) return TaskState{};
  const auto& s = **st;
  TaskState state;
  state.exists = true;
  state.enabled = s.enabled;
  state.running = s.running;
  // The expected definition uses node_home_dir(env), not a home given by the caller. A task
  // created with another home would therefore never match, and would be created again on each
  // ensure_node_task.
  state.points_here = !program.empty() && s.launcher_ok &&
                      s.task == node_task_definition(env, program, node_home_dir(env), port);
  return state;
}

Result<void> create_node_task(const NodeEnv& env, const fs::path& program, const fs::path& home,
                              std::uint16_t port) {
  const fs::path supervisor = node_supervisor_path(env);
  std::error_code ec;
  // Tested before installing, so that no entry is left behind for a supervisor that is absent.
  if (supervisor.empty() || !fs::is_regular_file(supervisor, ec)) {
    return platform::fail("Planificateur de tâches indisponible : " + path_text(supervisor) + " introuvable");
  }
  auto ok = tasks_of(env).install(NODE_TASK_ID, node_task_definition(env, program, home, port));
  if (!ok) {
    return platform::fail("Création de la tâche « " + std::string(NODE_TASK_NAME) + " » impossible : " +
                          platform::valid_utf8(ok.error()));
  }
  return {};
}

Result<void> set_node_task_enabled(const NodeEnv& env, bool enabled) {
  auto ok = tasks_of(env).set_enabled(NODE_TASK_ID, enabled);
  if (!ok) return platform::fail(task_error(enabled ? "/ENABLE" : "/DISABLE", ok.error()));
  return {};
}

Result<void> run_node_task(const NodeEnv& env) {
  const fs::path supervisor = node_supervisor_path(env);
  std::error_code ec;
  // Tested again here because the supervisor may have gone since the task was created.
  if (supervisor.empty() || !fs::is_regular_file(supervisor, ec)) {
    return platform::fail("Planificateur de tâches indisponible : " + path_text(supervisor) + " introuvable");
  }
  auto ok = tasks_of(env).run(NODE_TASK_ID);
  if (!ok) return platform::fail(task_error("/Run", ok.error()));
  return {};
}

// Success says only that the request went through; disable_node_task probes the port afterwards to
// learn whether the node has stopped.
Result<void> end_node_task(const NodeEnv& env) {
  auto ok = tasks_of(env).end(NODE_TASK_ID);
  if (!ok) return platform::fail(task_error("/End", ok.error()));
  return {};
}

}  // namespace nimbo
