// The mesh's one outbound task: takes each outbox entry (general items before blocks), offers it to
// every registered transport that neither the skip list names nor refuses it, paces each transport
// by its send bucket, and starts every send as a task of its own with a deadline that ends it.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <memory>

#include "node/mesh/mesh.hpp"

namespace corvane {

boost::asio::awaitable<void> mesh_dispatch_loop(std::shared_ptr<MeshState> state);
// Offers one entry to the transports of the moment; returns once each was given it, skipped or
// left out for want of a token. The sends it starts are not awaited.
boost::asio::awaitable<void> dispatch_entry(std::shared_ptr<MeshState> state, OutboxEntry entry);
// One send of one payload through one transport, counted and logged at its outcome or deadline.
void mesh_send_via(std::shared_ptr<MeshTransport> transport, SharedPayload payload, std::shared_ptr<MeshState> state);

}  // namespace corvane
