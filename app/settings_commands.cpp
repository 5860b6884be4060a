#include "app/command_groups.hpp"
#include "app/dispatch.hpp"

namespace nimbo {

void add_settings_commands(Catalogue& c) { add_unavailable(c, {"get_settings", "save_settings"}); }

}  // namespace nimbo
