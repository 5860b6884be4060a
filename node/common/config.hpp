// The settings in force as plain functions, for the chain and network code that has no settings
// value in hand: the data directory, the chain files inside it and the debug switch.
#pragma once
#include <filesystem>

namespace corvane {

// ZEPHYRIUM_DATA_DIR (used unchanged), otherwise "./data". Creates nothing.
std::filesystem::path data_dir();
std::filesystem::path chain_state_path();
std::filesystem::path blocks_file_path();
// ZEPHYRIUM_DEBUG is on by the strict switch rule.
bool debug_enabled();

}  // namespace corvane
