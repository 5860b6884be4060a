// The node of this PC: make sure one answers on the local address (reuse it, or repair and run the
// background task and wait for it), switch the task off for the read-only mode, and the rules that
// tie the stored node address to the node mode.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/node_task.hpp"

namespace nimbo {

struct NodeStartResult {
  bool online = false;
  bool already_running = false;
  std::uint32_t height = 0;
  std::uint64_t peers = 0;
  std::string message;
};
std::string serialize_node_start_result(const NodeStartResult& r);

struct LocalProbe {
  bool online = false;
  std::uint32_t height = 0;
  std::uint64_t peers = 0;
};

// What ensure_local_node reaches outside itself; tests give a short clock.
struct NodeManagerDeps {
  NodeEnv env;
  std::function<LocalProbe(const std::string& address)> probe;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::uint16_t port = LOCAL_NODE_PORT;
  std::chrono::seconds start_limit{90};
};

// Blocking; calls are serialised, so a start-up start and a page command cannot both repair and
// run the task at once.
Result<NodeStartResult> ensure_local_node(const NodeManagerDeps& deps, bool wait);
Result<void> ensure_node_task(const NodeEnv& env, const std::filesystem::path& program,
                              const std::filesystem::path& home, std::uint16_t port);
// Switches the task off and ends it; fails while the node of this PC still answers afterwards.
Result<void> disable_node_task(const NodeManagerDeps& deps);

struct AppState;
// The start-up start in local node mode (a no-op in any other mode): after 2 s on the state's
// sleeper, ensure_local_node without waiting, on a thread of its own; returns at once.
void autostart_local_node(AppState& state, NodeManagerDeps deps);

Result<void> check_node_for_mode(std::string_view mode, std::string_view node);
Result<void> require_local_node_for(std::string_view mode, std::string_view node, std::string_view operation);
// The invalid-address message of the remote switch.
std::string invalid_node_address_text();
std::string local_address_in_remote_text();

}  // namespace nimbo
