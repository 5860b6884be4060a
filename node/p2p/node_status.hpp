// The node's published network status: the record refreshed after every peer-manager pass from
// the figures of that pass, and its file node_status.json, which other processes read.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "node/p2p/node_context.hpp"

namespace corvane {

// node_status.json in the data directory.
std::filesystem::path node_status_path();

// Under the status lock: peer counts and lists, peer-book figures, heights, `syncing` (local
// below best), `last_sync` (now, when level with the best of at least one outbound peer) and
// `updated`. `outbound` is in the order it is to be shown.
void update_node_status(const P2pState& state, const std::vector<std::pair<std::string, std::uint32_t>>& outbound,
                        std::uint64_t known, std::uint64_t banned, std::uint32_t local_height,
                        std::uint32_t best_height);

// Rewrites node_status.json in place as indented JSON; a failure is dropped, the next pass writes
// again.
void write_node_status(const P2pState& state);

}  // namespace corvane
