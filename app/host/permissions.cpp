/*
 * Decides whether a page call may run by looking its command up in a fixed grant list. Manifest
 * and grant are each built once, on first use, from `program_commands`, so a name added there is
 * granted as well as described. The check reads the grant and not the manifest.
 */
#include "app/host/permissions.hpp"

#include <algorithm>

#include "app/host/context.hpp"

namespace nimbo {

// The size must match the number of names: a missing one would leave an empty view at the end,
// which would then be granted too.
const std::array<std::string_view, 32> program_commands = {
    "address_qr",        "app_info",         "balance",          "create_wallet",   "discover_wallets",
    "explorer",          "get_settings",     "history",          "list_wallets",    "lock",
    "migrate_public",    "mine_one",         "net_status",       "node_accept_local", "node_setup_status",
    "node_use_remote",   "parse_recipient",  "prepare_tx",       "receive_address", "refresh_now",
    "restore_wallet",    "reveal_seed",      "reveal_view_key",  "save_settings",   "sign_and_broadcast",
    "touch_activity",    "unlock",           "update_check",     "update_install",  "update_prefs",
    "update_set_prefs",  "wallet_info",
};

const std::vector<Permission>& program_manifest() {
  static const std::vector<Permission> manifest = [] {
    std::vector<Permission> out;
    for (std::string_view cmd : program_commands) {
      // `app_info` gives `allow-app-info` and `deny-app-info`, while the command lists keep the
      // underscore that calls use.
      std::string dashed(cmd);
      std::replace(dashed.begin(), dashed.end(), '_', '-');
      out.push_back({"allow-" + dashed, {std::string(cmd)}, {}});
      out.push_back({"deny-" + dashed, {}, {std::string(cmd)}});
    }
    return out;
  }();
  return manifest;
}

const std::vector<std::string_view>& granted_commands() {
  static const std::vector<std::string_view> grant = [] {
    std::vector<std::string_view> out(program_commands.begin(), program_commands.end());
    out.push_back(listen_command);
    out.push_back(unlisten_command);
    return out;
  }();
  return grant;
}

std::optional<std::string> check_permission(std::string_view command, const CallOrigin& origin) {
  const auto& grant = granted_commands();
  const bool granted = std::find(grant.begin(), grant.end(), command) != grant.end();
  // All three conditions must hold; the refusal text does not tell which one failed.
  if (granted && origin.local_page && origin.window_label == context::window_label) return std::nullopt;
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace nimbo
