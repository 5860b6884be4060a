// Placeholder until this group is built: its names route and answer "not available".
#include "app/command_groups.hpp"
#include "app/dispatch.hpp"

namespace nimbo {

void add_discovery_commands(Catalogue& c) { add_unavailable(c, {"discover_wallets"}); }

}  // namespace nimbo
