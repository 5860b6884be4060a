#include "node/mesh/mesh_launch.hpp"

#include "node/common/settings.hpp"
#include "node/mesh/dht.hpp"
#include "node/mesh/mesh.hpp"
#include "node/mesh/receive.hpp"
#include "node/mesh/tcp_transport.hpp"

namespace corvane {

void launch_mesh(const NodeContext& context, bool server_mode, boost::asio::any_io_executor executor) {
  if (running_mesh()) return;
  if (!node_settings()->mesh) {
    mesh_say("[mesh] NimboMesh desactive (ZEPHYRIUM_MESH=0)");
    return;
  }
  auto state = make_mesh_state(clone_node_context(context), executor);
  if (!install_mesh_state(state)) return;
  spawn_mesh_workers(state);
  // TCP is always the first transport.
  register_transport(*state, std::make_shared<TcpTransport>(clone_node_context(context)));
  // The manager (Nostr transport, DHT, tip beacons) starts here with `server_mode`; it registers
  // its transports through register_transport and feeds mesh_event_sender. Until it does, the DHT
  // task starts here; the manager takes this call over.
  start_dht(context, server_mode, executor);
}

void install_mesh_hooks() {
  PeerTasks tasks = peer_tasks();
  tasks.mesh_publish_tx = [](const MempoolTx& tx, std::string_view origin) { mesh_publish_tx(tx, origin); };
  tasks.mesh_publish_conf_tx = [](const ConfTx& tx, std::string_view origin) { mesh_publish_conf_tx(tx, origin); };
  set_peer_tasks(std::move(tasks));
}

}  // namespace corvane
