// Starting the mesh once per process, and the hooks by which the peer side and the wallet publish
// on it.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/any_io_executor.hpp>

#include "node/p2p/node_context.hpp"

namespace corvane {

// The first call that finds the switch on wins; with ZEPHYRIUM_MESH off nothing starts, ever.
// The mesh's tasks run on `executor`.
void launch_mesh(const NodeContext& context, bool server_mode, boost::asio::any_io_executor executor);
// Installs mesh_publish_tx and mesh_publish_conf_tx in the peer tasks.
void install_mesh_hooks();

}  // namespace corvane
