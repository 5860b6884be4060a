// The node's chain as the peer side sees it: the shared block list with its state cache, and the
// two pools beside it, behind the NodeChain interface of the network code.
#pragma once
#include <memory>

#include "node/p2p/node_context.hpp"
#include "node/chain/block_store.hpp"

namespace corvane {

std::shared_ptr<NodeChain> make_node_chain(BlockStore store);

}  // namespace corvane
