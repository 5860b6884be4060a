// Placeholder until the local-node manager and updater are built: its seven commands route and
// answer "not available"; the two node checks already hold, the update notice and the local
// node's start do nothing.
#include <string>

#include "app/app_state.hpp"
#include "app/command_groups.hpp"
#include "app/dispatch.hpp"
#include "app/local_node.hpp"
#include "engine/env.hpp"

namespace nimbo {

struct UpdateState {};

std::shared_ptr<UpdateState> make_update_state() { return std::make_shared<UpdateState>(); }
void update_due_tick(AppState&) {}
void autostart_local_node(AppState&) {}

platform::Result<void> require_local_node(AppState& state, std::string_view word) {
  std::string mode, node;
  {
    auto s = state.settings.lock();
    if (!s) return platform::fail(std::string(kPoisonedLock));
    mode = (*s)->node_mode;
    node = (*s)->node;
  }
  if (mode == "local") {
    if (check_node_address(node)) return {};
    return platform::fail("Le nœud configuré (" + node + ") n'est pas sur ce PC : " + std::string(word) +
                          " est désactivé. Remettez 127.0.0.1:8001 dans Réglages.");
  }
  if (mode == "remote")
    return platform::fail("Mode lecture seule (nœud distant " + node + ") : " + std::string(word) +
                          " est désactivé. Pour l'activer, acceptez le nœud Zephyrium de ce PC dans Réglages.");
  return platform::fail("Choisissez d'abord le nœud Zephyrium de ce PC (écran de démarrage) : " + std::string(word) +
                        " est impossible.");
}

platform::Result<void> check_node_for_mode(std::string_view mode, std::string_view addr) {
  if (mode == "local" && !check_node_address(addr))
    return platform::fail(
        "Avec le nœud de ce PC, l'adresse doit rester sur ce PC (127.0.0.1:8001). Pour un nœud distant, choisissez "
        "« Passer en lecture seule » dans « Nœud Zephyrium de ce PC ».");
  if (mode == "remote" && check_node_address(addr))
    return platform::fail(
        "En lecture seule, indiquez un nœud distant. Pour utiliser un nœud sur ce PC, activez le nœud Zephyrium de ce "
        "PC.");
  return {};
}

void add_node_commands(Catalogue& c) {
  add_unavailable(c, {"node_setup_status", "node_accept_local", "node_use_remote", "update_check", "update_install",
                      "update_prefs", "update_set_prefs"});
}

}  // namespace nimbo
