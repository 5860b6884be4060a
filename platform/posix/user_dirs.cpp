/*
 * Finds per-user folders by trying environment variables in a fixed order and taking the first
 * usable one. Every lookup passes through env_text, which rejects values that are not strict
 * UTF-8, and env_folder, which also rejects empty ones. The folders are neither created nor
 * checked for existence here.
 */
#include "platform/user_dirs.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

bool is_well_formed_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end is refused
    // without reading past it.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by sequence length, the smallest value that needs that many bytes. C0 AF decodes to
    // 0x2F, below 0x80, and is refused as overlong.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::filesystem::path> env_folder(const char* name) {
  auto v = env_text(name);
  if (!v || v->empty()) return std::nullopt;
  return std::filesystem::path(*v);
}

std::optional<std::filesystem::path> first_of(const char* windows_name, const char* xdg_name,
                                              std::filesystem::path below_home) {
  // An empty or malformed value does not end the search but falls through to the next variable.
  // below_home is appended to HOME only; the other two values are used as they are.
  if (auto p = env_folder(windows_name)) return p;
  if (auto p = env_folder(xdg_name)) return p;
  if (auto home = env_folder("HOME")) return *home / below_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_well_formed_utf8(v)) return std::nullopt;
  // Copied because the buffer behind getenv may change when the environment is modified later.
  return std::string(v);
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  return first_of("APPDATA", "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> local_app_data_dir() {
  return first_of("LOCALAPPDATA", "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> user_profile_dir() {
  if (auto p = env_folder("USERPROFILE")) return p;
  return env_folder("HOME");
}

std::filesystem::path temp_dir() {
  if (auto p = env_folder("TMPDIR")) return *p;
  return "/tmp";
}

}  // namespace platform
