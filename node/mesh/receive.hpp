// Handling of one received mesh item: the per-transport receive limit, frame decoding and
// reassembly, the seen test, the hand-off to the pools, the chain or the beacon intake (pool and
// chain work on the blocking pool), the counters, and re-publishing through the other transports.
// The event loop runs the handling of each event to its end before it takes the next.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <memory>

#include "node/mesh/mesh.hpp"

namespace corvane {

inline constexpr double RECEIVE_RATE = 50.0;
inline constexpr double RECEIVE_BURST = 200.0;

boost::asio::awaitable<void> mesh_receive_loop(std::shared_ptr<MeshState> state, MeshEvent event);
// Takes one receive token of the bucket of `source` (a transport, or one relay of a transport:
// each relay has its own, so a flood through one leaves the others' items through), made full on
// its first event.
bool take_receive_token(MeshState& state, const std::string& source, MeshClock::time_point now);

// For ever: one event at a time; a failure inside the handling is counted as rejected and the loop goes on.
boost::asio::awaitable<void> mesh_event_loop(std::shared_ptr<EventChannel> events, std::shared_ptr<MeshState> state);
// Starts the event loop (with the channel's receiving end, taken once) and the dispatcher.
void spawn_mesh_workers(const std::shared_ptr<MeshState>& state);

}  // namespace corvane
