// The desktop wallet's preferences: the record, its defaults, "settings.json" in both JSON forms
// (object or array of values) and the private-file writer every settings-changing command uses.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/json/record.hpp"
#include "platform/result.hpp"

namespace nimbo {

using platform::Result;

inline constexpr std::string_view kDefaultNode = "127.0.0.1:8001";
inline constexpr std::uint32_t kDefaultAutolockMinutes = 10;

struct Settings {
  std::string node;
  std::string data_dir;
  std::vector<std::string> extra_wallet_dirs;
  std::uint32_t autolock_minutes = kDefaultAutolockMinutes;
  std::string update_endpoint;
  bool auto_install_updates = false;
  std::optional<bool> auto_install_choice;
  std::string node_mode;  // "local", "remote" or empty
  std::int64_t node_consent_at = 0;
  bool operator==(const Settings&) const = default;
};

constexpr auto json_record(corvane::json::Tag<Settings>) {
  using corvane::json::field;
  return corvane::json::record(
      "Settings", field("node", &Settings::node), field("data_dir", &Settings::data_dir),
      field("extra_wallet_dirs", &Settings::extra_wallet_dirs).defaulted(),
      field("autolock_minutes", &Settings::autolock_minutes).default_to(kDefaultAutolockMinutes),
      field("update_endpoint", &Settings::update_endpoint).defaulted(),
      field("auto_install_updates", &Settings::auto_install_updates).defaulted(),
      field("auto_install_choice", &Settings::auto_install_choice).optional_with_default().omit_absent(),
      field("node_mode", &Settings::node_mode).defaulted(),
      field("node_consent_at", &Settings::node_consent_at).defaulted());
}

// The fresh settings of a new profile: the default node, `data_dir`, and the user's
// "Downloads/corvane/data" folder as the one extra wallet folder when it exists.
Settings default_settings(const std::filesystem::path& data_dir);

// The bytes of "settings.json" as Settings.
Result<Settings> parse_settings(std::string_view bytes);
// The file form: two-space indentation, no newline after the closing brace.
std::string settings_file_text(const Settings& s);
// Writes the file form as a private file; "Écriture des réglages impossible : {}" on failure.
Result<void> save_settings_file(const std::filesystem::path& path, const Settings& s);

}  // namespace nimbo
