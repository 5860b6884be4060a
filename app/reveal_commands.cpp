#include "app/command_groups.hpp"
#include "app/dispatch.hpp"

namespace nimbo {

void add_reveal_commands(Catalogue& c) { add_unavailable(c, {"reveal_seed", "reveal_view_key"}); }

}  // namespace nimbo
