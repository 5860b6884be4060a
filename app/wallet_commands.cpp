#include "app/command_groups.hpp"
#include "app/dispatch.hpp"

namespace nimbo {

void add_wallet_commands(Catalogue& c) { add_unavailable(c, {"unlock", "lock", "create_wallet", "restore_wallet", "list_wallets", "wallet_info", "touch_activity"}); }

}  // namespace nimbo
