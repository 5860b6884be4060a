/*
 * Gets a node answering on the local address, or stops it, and decides which mode and node address
 * may go together. A start probes first, repairs the task, runs it, then probes again until an
 * answer or the time limit; a stop disables the task, ends it, then probes until nothing answers.
 * Probing, sleeping and the clock come in through NodeManagerDeps, while the task steps go through
 * the node_task functions. A step that fails ends the sequence, and its error is what the caller
 * gets.
 */
#include "app/node_manager.hpp"

#include <mutex>

#include "engine/env.hpp"

namespace nimbo {
namespace fs = std::filesystem;

std::string serialize_node_start_result(const NodeStartResult& r) {
  std::string o = "{\"online\":";
  o += r.online ? "true" : "false";
  o += ",\"already_running\":";
  o += r.already_running ? "true" : "false";
  o += ",\"height\":" + std::to_string(r.height) + ",\"peers\":" + std::to_string(r.peers) + ",\"message\":\"";
  // A bare quote or backslash would break the JSON string, so each gets a backslash in front: a"b
  // goes out as a\"b. Other bytes are copied unchanged, which keeps accented UTF-8 letters whole.
  for (char c : r.message) {
    if (c == '"' || c == '\\') o.push_back('\\');
    o.push_back(c);
  }
  return o + "\"}";
}

Result<void> ensure_node_task(const NodeEnv& env, const fs::path& program, const fs::path& home,
                              std::uint16_t port) {
  auto state = query_node_task(env, program, port);
  if (!state) return platform::unexpected(state.error());
  // The definition is judged before the enabled flag, so a stale task is replaced rather than
  // switched on. A task made for port 8001 and queried with 8100 has points_here false and is
  // created again.
  if (!state->exists || !state->points_here) return create_node_task(env, program, home, port);
  if (state->enabled) return {};
  return set_node_task_enabled(env, true);
}

namespace {
std::mutex ensure_mutex;

bool is_file(const fs::path& p) {
  std::error_code ec;
  // The error_code overload turns an unreadable path into false instead of an exception; the empty
  // path of an unknown wallet folder is false too.
  return fs::is_regular_file(p, ec);
}
}  // namespace

Result<NodeStartResult> ensure_local_node(const NodeManagerDeps& deps, bool wait) {
  // Held through the whole wait below, so a second caller may block for up to about start_limit
  // before its own first probe.
  std::lock_guard lock(ensure_mutex);
  const std::string address = local_node_address(deps.port);
  const LocalProbe first = deps.probe(address);
  const fs::path program = node_exe_path(deps.env);
  const fs::path home = node_home_dir(deps.env);
  // A missing program is an error only when nothing answers; a node that is already online can be
  // used without it.
  if (!is_file(program) && !first.online) {
    return platform::fail("Programme du nœud introuvable (" + path_text(program) +
                          "). Réinstallez Nimbo Wallet depuis le site officiel.");
  }
  std::error_code ec;
  // Creates the home along with its data folder, before the task that uses home as its working
  // directory is run. An existing folder leaves ec clear.
  fs::create_directories(home / "data", ec);
  if (ec) return platform::fail("Dossier du nœud " + path_text(home) + " : " + ec.message());
  // The task is repaired even when a node already answers, so that later sessions can start it.
  if (is_file(program)) {
    if (auto ok = ensure_node_task(deps.env, program, home, deps.port); !ok) return platform::unexpected(ok.error());
  }
  if (first.online) {
    return NodeStartResult{true, true, first.height, first.peers,
                           "Un nœud Zephyrium répond déjà sur " + address +
                               " : il est utilisé tel quel, aucun second nœud n'est lancé."};
  }
  if (auto ok = run_node_task(deps.env); !ok) return platform::unexpected(ok.error());
  // Here online = false means not yet confirmed: the task was asked to run, but no probe followed.
  if (!wait) return NodeStartResult{false, false, 0, 0, "Nœud en cours de démarrage."};
  const auto start = deps.now();
  while (true) {
    // Tested before each sleep, and time spent inside probes counts too. With 90 s and instant
    // probes, the tests at 0 to 89 s pass, giving 90 probes, and the one at 90 s fails.
    if (deps.now() - start >= deps.start_limit) {
      return platform::fail("Le nœud n'a pas répondu sur " + address + " après " +
                            std::to_string(deps.start_limit.count()) + " s. Journal : " +
                            path_text(node_err_log(deps.env)));
    }
    deps.sleep(std::chrono::seconds(1));
    LocalProbe p = deps.probe(address);
    if (p.online) {
      return NodeStartResult{true, false, p.height, p.peers,
                             "Nœud démarré : hauteur #" + std::to_string(p.height) + ", " + std::to_string(p.peers) +
                                 " pair(s)."};
    }
  }
}

Result<void> disable_node_task(const NodeManagerDeps& deps) {
  const fs::path program = node_exe_path(deps.env);
  auto state = query_node_task(deps.env, program, deps.port);
  if (!state) return platform::unexpected(state.error());
  if (!state->exists) return {};
  // Disabled before ended, so the task stays off for later sessions even if ending it fails.
  if (auto ok = set_node_task_enabled(deps.env, false); !ok) return ok;
  if (auto ok = end_node_task(deps.env); !ok) return ok;
  // Read-only is only true once nothing answers here any more; a node may take a moment to let
  // go of its port after it has ended.
  const std::string address = local_node_address(deps.port);
  const auto start = deps.now();
  // The probe comes before the time test, so a node that is already silent costs no sleep.
  while (deps.probe(address).online) {
    if (deps.now() - start >= std::chrono::seconds(10)) {
      return platform::fail("Le nœud de ce PC répond encore sur " + address +
                            " : il n'a pas pu être arrêté. Arrêtez-le (programme " + std::string(NODE_PROGRAM_NAME) +
                            "), puis réessayez.");
    }
    deps.sleep(std::chrono::seconds(1));
  }
  return {};
}

std::string invalid_node_address_text() {
  return "Adresse de nœud invalide (format HÔTE:PORT, ex. noeud.exemple.org:8001).";
}

std::string local_address_in_remote_text() {
  return "En lecture seule, indiquez un nœud distant. Pour utiliser un nœud sur ce PC, activez le nœud Zephyrium de "
         "ce PC.";
}

// Only "remote" and "local" are constrained; any other mode text is accepted with any address.
Result<void> check_node_for_mode(std::string_view mode, std::string_view node) {
  const bool local = check_node_address(node);
  if (mode == "remote" && local) return platform::fail(local_address_in_remote_text());
  if (mode == "local" && !local) {
    return platform::fail("Avec le nœud de ce PC, l'adresse doit rester sur ce PC (127.0.0.1:" +
                          std::to_string(LOCAL_NODE_PORT) +
                          "). Pour un nœud distant, choisissez « Passer en lecture seule » dans « Nœud Zephyrium "
                          "de ce PC ».");
  }
  return {};
}

Result<void> require_local_node_for(std::string_view mode, std::string_view node, std::string_view operation) {
  const std::string n(node), op(operation);
  if (mode == "local") {
    if (check_node_address(node)) return {};
    return platform::fail("Le nœud configuré (" + n + ") n'est pas sur ce PC : " + op + " est désactivé. Remettez 127.0.0.1:" +
                          std::to_string(LOCAL_NODE_PORT) + " dans Réglages.");
  }
  if (mode == "remote") {
    return platform::fail("Mode lecture seule (nœud distant " + n + ") : " + op +
                          " est désactivé. Pour l'activer, acceptez le nœud Zephyrium de ce PC dans Réglages.");
  }
  // Reached for any mode other than "local" and "remote", the empty one included, so an unknown
  // mode refuses the operation.
  return platform::fail("Choisissez d'abord le nœud Zephyrium de ce PC (écran de démarrage) : " + op + " est impossible.");
}

}  // namespace nimbo
