// The per-user folders where the programs keep settings, data and downloads. Each is taken from
// the process environment at every call; a variable that is empty or not valid UTF-8 counts as unset.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The value of an environment variable when it is set and valid UTF-8 (possibly empty).
std::optional<std::string> env_text(const char* name);

// The roaming application-data folder: APPDATA, else XDG_CONFIG_HOME, else HOME/.config.
std::optional<std::filesystem::path> roaming_app_data_dir();
// The local application-data folder: LOCALAPPDATA, else XDG_DATA_HOME, else HOME/.local/share.
std::optional<std::filesystem::path> local_app_data_dir();
// The user's home folder: USERPROFILE, else HOME.
std::optional<std::filesystem::path> user_profile_dir();
// The user's temporary folder: TMPDIR, else /tmp.
std::filesystem::path temp_dir();

}  // namespace platform
