// discover_wallets: the extra wallet folders copied under the settings lock, then the bounded walk
// on the blocking pool.
#include <utility>  // before the coroutine headers under g++ 12

#include "app/command_groups.hpp"
#include "app/discovery.hpp"
#include "app/dispatch.hpp"
#include "engine/blocking.hpp"
#include "engine/env.hpp"
#include "platform/user_dirs.hpp"

namespace nimbo {

namespace {

boost::asio::awaitable<CommandResult> discover_wallets(AppState& state, const Args&) {
  std::vector<std::filesystem::path> extra;
  if (auto settings = state.settings.lock())  // poisoned: the extra folders are left out
    for (const std::string& dir : (*settings)->extra_wallet_dirs) extra.emplace_back(dir);
  const std::filesystem::path data = engine_data_dir();
  const std::optional<std::filesystem::path> home = platform::user_profile_dir();
  auto job = [data, extra = std::move(extra), home] {
    return discover_wallet_files(wallet_search_roots(data, extra, home));
  };
  auto found = co_await detail::on_blocking_pool(std::move(job));
  if (!found) co_return platform::fail(found.error());
  co_return json_answer(*found);
}

}  // namespace

void add_discovery_commands(Catalogue& c) { c.add("discover_wallets", discover_wallets); }

}  // namespace nimbo
