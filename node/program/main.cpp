// The node program's entry: one multi-threaded runtime, and the main task that chooses between a
// command of the command line, server mode and the interactive wallet.
#include <utility>  // before the coroutine headers under g++ 12

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node/program/cli.hpp"
#include "node/program/interactive.hpp"
#include "node/program/instance_lock.hpp"
#include "node/program/server_mode.hpp"
#include "node/common/settings.hpp"
#include "node/common/store_file.hpp"
#include "platform/memory.hpp"

namespace asio = boost::asio;

namespace {

void complain(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

asio::awaitable<int> async_main(std::vector<std::string> args, asio::any_io_executor workers) {
  const corvane::NodeSettings settings = *corvane::node_settings();
  const corvane::Console console = corvane::process_console();

  if (auto dir = corvane::prepare_data_dir(settings.data_dir); !dir) {
    complain("failed to create data directory: " + dir.error());
    co_return 0;
  }
  if (std::size_t n = corvane::remove_stale_temp_files(settings.data_dir); n > 0) {
    std::printf("[config] removed %zu stale temporary file(s) from %s\n", n, settings.data_dir.c_str());
    std::fflush(stdout);
  }

  if (auto outcome = co_await corvane::run_command(args, console, workers); outcome.handled)
    co_return outcome.exit_status;

  std::optional<corvane::InstanceLock> lock;
  if (!settings.server_mode) {
    auto taken = corvane::check_single_instance(settings.data_dir);
    if (!taken) {
      complain(taken.error());
      co_return 0;
    }
    lock.emplace(std::move(*taken));
  }

  if (settings.server_mode) co_return co_await corvane::server_mode(settings, workers);

  // The lock file goes when this task returns.
  corvane::FileLineInput input(console);
  co_await corvane::run_interactive(settings, workers, input, console);
  co_return 0;
}

int node_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Read once, before any thread starts; every reader uses this value from here on.
  auto settings = std::make_shared<corvane::NodeSettings>(corvane::read_node_settings(corvane::process_env(), args));
  corvane::apply_command_settings(*settings, args);
  corvane::install_node_settings(std::move(settings));

  asio::io_context runtime;
  auto guard = asio::make_work_guard(runtime);
  std::vector<std::thread> workers;
  try {
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) workers.emplace_back([&runtime] { runtime.run(); });
  } catch (const std::exception&) {
    complain("Failed building the Runtime");
    std::abort();
  }

  // The main task runs on this thread; what it spawns runs on the workers.
  asio::io_context main_loop;
  auto status = asio::co_spawn(main_loop, async_main(std::move(args), runtime.get_executor()), asio::use_future);
  int exit_status = 0;
  try {
    main_loop.run();
    exit_status = status.get();
  } catch (const std::exception& e) {
    complain(std::string("fatal: ") + e.what());
    exit_status = 1;
  }

  std::fflush(stdout);
  // Dropping the runtime stops every task still running.
  guard.reset();
  runtime.stop();
  for (auto& t : workers) t.join();
  return exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  platform::bound_allocator_arenas();
  return node_main(argc, argv);
}
