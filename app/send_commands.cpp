// Placeholder until this group is built: its names route and answer "not available".
#include "app/command_groups.hpp"
#include "app/dispatch.hpp"

namespace nimbo {

void add_send_commands(Catalogue& c) { add_unavailable(c, {"parse_recipient", "prepare_tx", "sign_and_broadcast", "migrate_public"}); }

}  // namespace nimbo
