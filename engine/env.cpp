/*
 * Builds the node library's settings by laying fixed values over the process environment, then
 * installs them as one shared object that a later change replaces whole. set_seeds_env starts from
 * the settings in force, so configure_node_env comes first at start-up, and one mutex keeps the
 * two from overlapping. The other functions keep no state: they judge typed addresses, take the
 * instance lock, write private files and clip text.
 */
#include "engine/env.hpp"

#include <arpa/inet.h>

#include <map>
#include <memory>
#include <mutex>

#include "node/common/settings.hpp"
#include "node/common/store_file.hpp"
#include "node/common/unicode_text.hpp"

namespace nimbo {

namespace {

// Serialises the read-change-install of the settings: start-up and a later settings change may
// meet.
std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

corvane::NodeSettings engine_settings(const std::string& data_dir, std::string_view node_addr) {
  // A name found here hides the environment: ZEPHYRIUM_WEB reads "0" even when the process was
  // started with "1". std::less<> lets the lookup take a string_view.
  const std::map<std::string, std::string, std::less<>> fixed = {
      {"ZEPHYRIUM_DATA_DIR", data_dir},  {"ZEPHYRIUM_SEEDS", std::string(node_addr)},
      {"ZEPHYRIUM_NO_NODE", "1"},        {"ZEPHYRIUM_NO_UPNP", "1"},
      {"ZEPHYRIUM_DHT_ANNOUNCE", "0"},   {"ZEPHYRIUM_WEB", "0"},
  };
  corvane::EnvLookup base = corvane::process_env();
  // Holds fixed and base by reference, so it must not outlive this function.
  corvane::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    if (auto it = fixed.find(std::string_view(name)); it != fixed.end()) return it->second;
    return base(name);
  };
  return corvane::read_node_settings(env, {});
}

}  // namespace

Result<void> configure_node_env(const std::filesystem::path& data_dir, std::string_view node_addr) {
  const std::string dir = data_dir.string();
  if (holds_nul(dir)) return platform::fail("dossier de données invalide : il contient un caractère NUL");
  if (holds_nul(node_addr)) return platform::fail("adresse du nœud invalide : elle contient un caractère NUL");
  {
    std::lock_guard lock(settings_mutex());
    corvane::install_node_settings(std::make_shared<corvane::NodeSettings>(engine_settings(dir, node_addr)));
  }
  (void)corvane::prepare_data_dir(corvane::data_dir());
  return {};
}

Result<void> set_seeds_env(std::string_view node_addr) {
  if (holds_nul(node_addr)) return platform::fail("adresse du nœud invalide : elle contient un caractère NUL");
  // Held from the copy to the install: otherwise settings installed in between would be
  // overwritten by this older copy.
  std::lock_guard lock(settings_mutex());
  auto next = std::make_shared<corvane::NodeSettings>(*corvane::node_settings());
  next->seeds = corvane::split_peer_list(node_addr);
  // Blank text counts as no seed given: "  " trims to nothing and yields false.
  next->seeds_given = !corvane::trim_white_space(node_addr).empty();
  corvane::install_node_settings(std::move(next));
  return {};
}

std::filesystem::path engine_data_dir() { return corvane::data_dir(); }

std::optional<std::uint16_t> parse_node_port(std::string_view text) {
  text = corvane::trim_white_space(text);
  // The last colon is the separator because an IPv6 host has its own: "[::1]:8080" gives "[::1]"
  // and "8080".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.empty() || port.empty()) return std::nullopt;
  auto p = corvane::parse_port(port);
  if (!p || *p == 0) return std::nullopt;
  return p;
}

bool check_node_address(std::string_view text) {
  if (!parse_node_port(text)) return false;
  std::string_view trimmed = corvane::trim_white_space(text);
  // parse_node_port has succeeded, so a colon exists. The second trim removes a space left before
  // it, as in "localhost :8080".
  std::string_view host = corvane::trim_white_space(trimmed.substr(0, trimmed.rfind(':')));
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  if (host.size() == 9) {
    bool same = true;
    for (std::size_t i = 0; i < 9; ++i) {
      char c = host[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != "localhost"[i]) same = false;
    }
    if (same) return true;
  }
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string h(host);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    for (int i = 0; i < 15; ++i)
      if (buf[i] != 0) return false;
    return buf[15] == 1;
  }
  // Other host names are not resolved, so a name that leads to this PC is still refused.
  return false;
}

Result<platform::FileLock> acquire_instance_lock(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  auto lock = platform::FileLock::try_acquire(path);
  if (lock) return std::move(*lock);
  if (lock.error().held_elsewhere) return platform::fail("Nimbo Wallet est deja ouvert.");
  return platform::fail("verrou d'instance " + path.string() + " : " + lock.error().message);
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return corvane::write_restricted(path, bytes, true);
}

std::string clip_to_char_boundary(std::string_view text, std::size_t n) {
  if (n == 0) return {};
  if (n == text.size()) return std::string(text);
  // UTF-8 continuation bytes have the form 10xxxxxx. For "é" (C3 A9) and n = 1, byte 1 is A9, so
  // the whole text comes back: callers must accept a result longer than n.
  if (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) != 0x80) return std::string(text.substr(0, n));
  return std::string(text);
}

}  // namespace nimbo
