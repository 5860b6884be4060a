// Configuration helpers of the node program read from the environment at every call:
// the data directory and the chain files inside it, and the debug switch.
#pragma once
#include <filesystem>
#include <string>

namespace corvane {

// ZEPHYRIUM_DATA_DIR when set (used unchanged), otherwise "./data". Creates nothing.
std::filesystem::path data_dir();
std::filesystem::path chain_state_path();
std::filesystem::path blocks_file_path();
// ZEPHYRIUM_DEBUG is "1", "yes" or "true" (ASCII case-insensitive, whole value).
bool debug_enabled();

}  // namespace corvane
