// The commands that decide which wallet is open: unlock (behind the wrong-password guard), lock,
// create, restore, the wallet list, the open wallet's summary and the page's activity reports.
#pragma once
#include <filesystem>

#include "app/app_state.hpp"

namespace nimbo {

// Remembers the folder of a wallet file in `extra_wallet_dirs` and saves the settings, unless the
// folder is the data folder or already listed (by path key). Nothing when the settings lock is
// poisoned; a failed save leaves the settings in memory unchanged.
void add_wallet_folder(AppState& state, const std::filesystem::path& wallet_path);

}  // namespace nimbo
