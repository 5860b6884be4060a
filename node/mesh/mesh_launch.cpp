#include "node/mesh/mesh_launch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "node/common/settings.hpp"
#include "node/mesh/manager.hpp"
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
  boost::asio::co_spawn(executor, start_mesh(clone_node_context(context), state, server_mode), boost::asio::detached);
}

void install_mesh_hooks() {
  PeerTasks tasks = peer_tasks();
  tasks.mesh_publish_tx = [](const MempoolTx& tx, std::string_view origin) { mesh_publish_tx(tx, origin); };
  tasks.mesh_publish_conf_tx = [](const ConfTx& tx, std::string_view origin) { mesh_publish_conf_tx(tx, origin); };
  set_peer_tasks(std::move(tasks));
}

}  // namespace corvane
