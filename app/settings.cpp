#include "app/settings.hpp"

#include <cstdlib>
#include <system_error>

#include "engine/env.hpp"
#include "engine/wallet_files.hpp"
#include "node/common/unicode_text.hpp"

namespace nimbo {

namespace {
// The home folder: USERPROFILE, or HOME when USERPROFILE is unset or not valid UTF-8.
std::optional<std::filesystem::path> home_folder() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* v = std::getenv(name);
    if (v && *v && corvane::valid_utf8(v)) return std::filesystem::path(v);
  }
  return std::nullopt;
}
}  // namespace

Settings default_settings(const std::filesystem::path& data_dir) {
  Settings s;
  s.node = std::string(kDefaultNode);
  s.data_dir = path_text_lossy(data_dir);
  if (auto home = home_folder()) {
    const auto downloads = *home / "Downloads" / "corvane" / "data";
    std::error_code ec;
    if (std::filesystem::is_directory(downloads, ec)) s.extra_wallet_dirs.push_back(path_text_lossy(downloads));
  }
  return s;
}

Result<Settings> parse_settings(std::string_view bytes) {
  // Some editors start the file with a byte-order mark.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  auto s = corvane::json::from_json<Settings>(bytes);
  if (!s && s.error().starts_with(corvane::json::err::trailing_characters)) {
    // More than nine values in the array form: the reader stops after the ninth.
    auto values = corvane::json::from_json<std::vector<corvane::json::RawJson>>(bytes);
    if (values && values->size() > 9)
      return platform::fail("invalid length " + std::to_string(values->size()) + ", expected fewer elements in array");
  }
  return s;
}

std::string settings_file_text(const Settings& s) { return corvane::json::to_pretty(s); }

Result<void> save_settings_file(const std::filesystem::path& path, const Settings& s) {
  auto written = write_private_file(path, settings_file_text(s));
  if (!written) return platform::fail("Écriture des réglages impossible : " + written.error());
  return {};
}

}  // namespace nimbo
