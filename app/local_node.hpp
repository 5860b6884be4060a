// What the backend needs of the local-node manager and updater: its managed state, the update
// notice of the refresh tick, the start of the node program on this PC at set-up, and the two
// checks of a node address against the node mode. The module of node_commands.cpp provides them.
#pragma once
#include <memory>
#include <string_view>

#include "platform/result.hpp"

namespace nimbo {

struct AppState;
struct UpdateState;

// The updater's state with its default value (no pending update, notice timer started now).
std::shared_ptr<UpdateState> make_update_state();
// Emits `update_due` when at least 120 s passed since the previous notice.
void update_due_tick(AppState& state);
// In local node mode, starts the node program on this PC in the background; returns at once.
void autostart_local_node(AppState& state);
// Writes need a node on this PC in local mode; `word` is "l'envoi", "la migration" or "le minage".
platform::Result<void> require_local_node(AppState& state, std::string_view word);
// A node address that fits the node mode ("local": on this PC; "remote": not on this PC).
platform::Result<void> check_node_for_mode(std::string_view mode, std::string_view addr);

}  // namespace nimbo
