// Placeholder until this group is built: its names route and answer "not available".
#include "app/command_groups.hpp"
#include "app/dispatch.hpp"

namespace nimbo {

void add_view_commands(Catalogue& c) { add_unavailable(c, {"balance", "history", "explorer", "receive_address", "address_qr", "mine_one"}); }

}  // namespace nimbo
