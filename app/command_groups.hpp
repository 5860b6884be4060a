// The page-command catalogue split by group, one registration function and one source file each,
// so that every group is built on its own:
//   settings_commands.cpp  get_settings, save_settings
//   wallet_commands.cpp    unlock, lock, create_wallet, restore_wallet, list_wallets, wallet_info,
//                          touch_activity
//   reveal_commands.cpp    reveal_seed, reveal_view_key
//   status_commands.cpp    net_status, refresh_now, app_info
//   send_commands.cpp      parse_recipient, prepare_tx, sign_and_broadcast, migrate_public
//   view_commands.cpp      balance, history, explorer, receive_address, address_qr, mine_one
//   discovery_commands.cpp discover_wallets
//   node_commands.cpp      node_setup_status, node_accept_local, node_use_remote, update_check,
//                          update_install, update_prefs, update_set_prefs
#pragma once
#include <initializer_list>
#include <string_view>

namespace nimbo {

class Catalogue;

void add_settings_commands(Catalogue& c);
void add_wallet_commands(Catalogue& c);
void add_reveal_commands(Catalogue& c);
void add_status_commands(Catalogue& c);
void add_send_commands(Catalogue& c);
void add_view_commands(Catalogue& c);
void add_discovery_commands(Catalogue& c);
void add_node_commands(Catalogue& c);

// The answer of a command whose group is not built into this program yet.
inline constexpr std::string_view kNotAvailable = "not available";
// Registers each name with a body that rejects with kNotAvailable.
void add_unavailable(Catalogue& c, std::initializer_list<std::string_view> names);

}  // namespace nimbo
