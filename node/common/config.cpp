/*
 * Answers each call from node_settings() and keeps no copy here, so callers get the settings in
 * force at that moment.
 */
#include "node/common/config.hpp"

#include "node/common/settings.hpp"

namespace corvane {

std::filesystem::path data_dir() { return node_settings()->data_dir; }
std::filesystem::path chain_state_path() { return chain_state_path(*node_settings()); }
std::filesystem::path blocks_file_path() { return blocks_file_path(*node_settings()); }
bool debug_enabled() { return node_settings()->debug; }

}  // namespace corvane
