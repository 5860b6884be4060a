// The status commands: the last node and sync state, one refresh at once, and the program's facts.
#include "app/command_groups.hpp"
#include "app/dispatch.hpp"
#include "app/engine_commit.hpp"
#include "app/records.hpp"
#include "app/refresh.hpp"
#include "app/status_commands.hpp"
#include "engine/env.hpp"
#include "node/common/unicode_text.hpp"

namespace nimbo {

namespace asio = boost::asio;

// The trim drops the line break of the compiled-in text before the cut counts its 10 bytes.
std::string engine_commit_text(std::string_view raw) {
  return clip_to_char_boundary(corvane::trim_white_space(raw), 10);
}

std::string_view engine_commit_raw() { return kEngineCommitRaw; }

namespace {

// Answers from the last recorded state and starts no refresh, unlike refresh_now.
asio::awaitable<CommandResult> net_status(AppState& state, const Args&) {
  co_return json_answer(status_snapshot(state));
}

asio::awaitable<CommandResult> refresh_now(AppState& state, const Args&) {
  // Awaited, so the snapshot below is taken after this refresh has ended.
  co_await refresh_tick(state);
  co_return json_answer(status_snapshot(state));
}

asio::awaitable<CommandResult> app_info(AppState& state, const Args&) {
  AppInfo info;
  info.version = std::string(kAppVersion);
  info.engine_commit = engine_commit_text(engine_commit_raw());
  info.data_dir = state.active_data_dir;
  info.node = current_node_addr(state);
  {
    // Waits for the wallet's mutex by suspending the coroutine, which leaves the thread to other
    // tasks; the inner block drops the lock before the answer is built.
    auto held = co_await lock_async(state.open_wallet->mutex);
    info.wallet_open = state.open_wallet->wallet.has_value();
  }
  info.min_password_len = kMinPasswordChars;
  co_return json_answer(info);
}

}  // namespace

void add_status_commands(Catalogue& c) {
  c.add("net_status", net_status);
  c.add("refresh_now", refresh_now);
  c.add("app_info", app_info);
}

}  // namespace nimbo
