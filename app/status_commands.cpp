#include "app/command_groups.hpp"
#include "app/dispatch.hpp"

namespace nimbo {

void add_status_commands(Catalogue& c) { add_unavailable(c, {"net_status", "refresh_now", "app_info"}); }

}  // namespace nimbo
