#include "app/startup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include "app/local_node.hpp"
#include "app/refresh.hpp"
#include "app/settings_commands.hpp"
#include "engine/env.hpp"
#include "engine/mining.hpp"
#include "node/common/store_file.hpp"
#include "node/pools/chain_pools_link.hpp"
#include "platform/instance_handover.hpp"
#include "platform/user_dirs.hpp"

namespace nimbo {

namespace asio = boost::asio;

// The instance lock's text for a lock held by another handle (engine/env).
constexpr std::string_view kLockHeld = "Nimbo Wallet est deja ouvert.";

std::filesystem::path instance_lock_path() {
  const char* appdata = std::getenv("APPDATA");
  std::filesystem::path base;
  if (appdata && *appdata) {
    base = appdata;
  } else {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  return base / kAppId / "nw_instance.lock";
}

std::filesystem::path handover_socket_path(const std::filesystem::path& lock_path) {
  return lock_path.parent_path() / "nw_instance.sock";
}

Result<std::filesystem::path> app_config_dir() {
  auto base = platform::roaming_app_data_dir();
  if (!base) return platform::fail("dossier de configuration introuvable (APPDATA, XDG_CONFIG_HOME et HOME absents)");
  return *base / kAppId;
}

Settings load_startup_settings(const std::filesystem::path& config_dir, const std::filesystem::path& default_data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(config_dir, ec);  // a failure shows at the first write
  // Saves cut short by a kill leave their temporary file; nothing else would ever remove it.
  (void)corvane::remove_stale_temp_files(config_dir);
  const auto path = config_dir / "settings.json";
  std::optional<Settings> loaded;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad())
        if (auto s = parse_settings(bytes)) loaded = std::move(*s);
    }
  }
  Settings s = loaded ? std::move(*loaded) : default_settings(default_data_dir);
  if (!parse_node_port(s.node)) s.node = std::string(kDefaultNode);
  // A folder the start cannot use would keep the window from ever opening to change it.
  if (!check_data_dir_setting(s.data_dir)) s.data_dir = path_text_lossy(default_data_dir);
  if (s.node_mode != "local" && s.node_mode != "remote") s.node_mode.clear();
  (void)std::filesystem::symlink_status(path, ec);
  if (ec) (void)save_settings_file(path, s);  // never rewrites an existing file, even a broken one
  return s;
}

Result<std::shared_ptr<AppState>> setup_app(asio::any_io_executor executor, std::shared_ptr<EventSink> events,
                                             Clock clock) {
  auto config = app_config_dir();
  if (!config) return platform::fail(config.error());
  const auto default_data = *config / "data";
  Settings settings = load_startup_settings(*config, default_data);
  if (auto env = configure_node_env(settings.data_dir, settings.node); !env) return platform::fail(env.error());
  corvane::install_chain_pools();
  corvane::BlockStore chain;
  try {
    chain = corvane::load_block_store();
  } catch (const std::exception& e) {
    return platform::fail(e.what());
  }
  install_engine_miner_services(executor, chain);
  auto state = std::make_shared<AppState>(*config / "settings.json", chain, std::move(settings), executor,
                                          std::move(events), std::move(clock));
  state->update = make_update_state();
  autostart_local_node(*state);
  asio::co_spawn(executor, refresh_loop(state), asio::detached);
  return state;
}

int app_main(Frontend& frontend) {
  const auto lock_path = instance_lock_path();
  auto lock = acquire_instance_lock(lock_path);
  if (!lock) {
    if (lock.error() != kLockHeld) {
      // Not a second instance: an unusable folder or file must not pass for one.
      std::fprintf(stderr, "%s\n", lock.error().c_str());
      platform::show_message_box(kMessageCaption, lock.error());
      return 1;
    }
    if (!platform::request_show(handover_socket_path(lock_path)))
      platform::show_message_box(kMessageCaption, kAlreadyOpen);
    return 0;
  }
  auto handover = platform::HandoverListener::listen(handover_socket_path(lock_path), [&frontend] {
    return frontend.show();
  });
  if (!handover) std::fprintf(stderr, "passage de relais indisponible : %s\n", handover.error().c_str());

  asio::io_context runtime;
  auto work = asio::make_work_guard(runtime);
  std::vector<std::thread> workers;
  const unsigned n = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) workers.emplace_back([&runtime] { runtime.run(); });
  auto stop = [&] {
    work.reset();
    runtime.stop();
    for (auto& t : workers) t.join();
  };

  // The context is built on a thread of its own with a large stack, as the window needs.
  Result<std::shared_ptr<AppState>> state = platform::fail(std::string(kStartFailed));
  if (!platform::run_with_stack(kContextStack, [&] { state = setup_app(runtime.get_executor(), frontend.events(), frontend.clock()); })) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    stop();
    return 101;
  }
  if (!state) {
    std::fprintf(stderr, "%s : %s\n", std::string(kStartFailed).c_str(), state.error().c_str());
    stop();
    return 1;
  }
  const int status = frontend.run(*state);
  std::fflush(stdout);
  std::fflush(stderr);
  // Tasks still running (the refresh loop, a mining run, work on the blocking pool that would post
  // back into a stopped runtime) end with the process; the system releases the instance lock.
  std::_Exit(status);
}

}  // namespace nimbo
