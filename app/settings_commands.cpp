/*
 * Reads and saves the settings through two catalogue commands. A save passes its checks first,
 * takes the stored node and update preferences in place of those sent, writes the settings file,
 * hands the node address to the engine's environment and last replaces the shared copy. A refused
 * check or a failed write therefore leaves the running settings as they were. The answer of a save
 * comes from read_settings, as for a plain read, and the command then starts a detached refresh.
 */
#include "app/settings_commands.hpp"

#include <algorithm>

#include "app/command_groups.hpp"
#include "app/dispatch.hpp"
#include "app/local_node.hpp"
#include "app/refresh.hpp"
#include "engine/env.hpp"
#include "node/common/unicode_text.hpp"

namespace nimbo {

namespace asio = boost::asio;

Result<void> check_data_dir_setting(std::string_view dir) {
  // Saved, either would stop every later start before the window could undo it.
  if (dir.find('\0') != std::string_view::npos) return platform::fail("Dossier de données invalide (caractère nul).");
  std::error_code ec;
  // Climbs from the folder to its nearest existing ancestor, so a folder yet to be created passes.
  // With /a/f/data where /a/f is a file, the first status fails, the climb reaches /a/f and the
  // setting is refused.
  for (std::filesystem::path p(dir); !p.empty(); p = p.parent_path()) {
    const auto st = std::filesystem::status(p, ec);
    if (!ec && std::filesystem::exists(st)) {
      if (!std::filesystem::is_directory(st))
        return platform::fail("Dossier de données impossible : " + p.string() + " est un fichier.");
      break;
    }
    // A root is its own parent; without this test a missing root would loop forever.
    if (p == p.parent_path()) break;
  }
  return {};
}

Result<SettingsView> read_settings(AppState& state) {
  auto s = state.settings.get();
  if (!s) return platform::fail(std::string(kPoisonedLock));
  SettingsView v;
  // Compared before the move on the next line takes the contents of s.
  v.restart_needed = s->data_dir != state.active_data_dir;
  v.settings = std::move(*s);
  v.active_data_dir = state.active_data_dir;
  return v;
}

Result<SettingsView> store_settings(AppState& state, Settings sent) {
  if (!parse_node_port(sent.node) || sent.node.find('\0') != std::string::npos) return platform::fail("Adresse de nœud invalide (format HOTE:PORT, ex. 127.0.0.1:8001).");
  if (corvane::trim_white_space(sent.data_dir).empty()) return platform::fail("Dossier de données vide.");
  if (auto usable = check_data_dir_setting(sent.data_dir); !usable) return platform::fail(usable.error());
  Settings next = std::move(sent);
  next.autolock_minutes = std::min(next.autolock_minutes, kMaxAutolockMinutes);
  next.node = std::string(corvane::trim_white_space(next.node));
  std::erase_if(next.extra_wallet_dirs, [](const std::string& d) { return corvane::trim_white_space(d).empty(); });
  // The node and update preferences change only through their own commands.
  if (auto s = state.settings.lock()) {
    // The result of lock() ends with this block, before the disk write and the call to set().
    next.update_endpoint = (*s)->update_endpoint;
    next.auto_install_updates = (*s)->auto_install_updates;
    next.auto_install_choice = (*s)->auto_install_choice;
    next.node_mode = (*s)->node_mode;
    next.node_consent_at = (*s)->node_consent_at;
  }
  // Judges the new address against the stored mode copied above, not the one sent.
  if (auto fits = check_node_for_mode(next.node_mode, next.node); !fits) return platform::fail(fits.error());
  if (auto saved = save_settings_file(state.settings_path, next); !saved) return platform::fail(saved.error());
  (void)set_seeds_env(next.node);  // cannot fail: the address holds no NUL byte
  if (!state.settings.set(next)) return platform::fail(std::string(kPoisonedLock));
  return read_settings(state);
}

namespace {

asio::awaitable<CommandResult> get_settings(AppState& state, const Args&) {
  auto v = read_settings(state);
  if (!v) co_return platform::fail(v.error());
  co_return json_answer(*v);
}

asio::awaitable<CommandResult> save_settings(AppState& state, const Args& args) {
  auto sent = args.get_parsed<Settings>("settings", parse_settings);
  if (!sent) co_return platform::fail(sent.error());
  auto v = store_settings(state, std::move(*sent));
  // The refresh runs with the new node address even when the view could not be read.
  const bool stored = v || v.error() == kPoisonedLock;
  // Passes an owning pointer, since the detached refresh can outlast this command.
  if (stored) spawn_refresh_tick(state.shared_from_this());
  if (!v) co_return platform::fail(v.error());
  co_return json_answer(*v);
}

}  // namespace

void add_settings_commands(Catalogue& c) {
  c.add("get_settings", get_settings);
  c.add("save_settings", save_settings);
}

}  // namespace nimbo
