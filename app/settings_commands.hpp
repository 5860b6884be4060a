// The settings commands: the stored settings with the data folder in force, and the checked save
// that carries the node and update preferences over, points the engine at the new node and
// starts one refresh.
#pragma once
#include "app/app_state.hpp"
#include "app/records.hpp"

namespace nimbo {

inline constexpr std::uint32_t kMaxAutolockMinutes = 240;

// A data folder a start can use: no NUL character, and no file where a folder of its path must be.
Result<void> check_data_dir_setting(std::string_view dir);
// A copy of the settings, the data folder in force, and whether a restart is needed.
Result<SettingsView> read_settings(AppState& state);
// The checks and steps of a save, without the detached refresh.
Result<SettingsView> store_settings(AppState& state, Settings sent);

}  // namespace nimbo
