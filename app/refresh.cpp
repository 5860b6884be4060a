#include "app/refresh.hpp"

#include <ctime>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/local_node.hpp"
#include "engine/broadcast.hpp"

namespace nimbo {

namespace asio = boost::asio;

namespace {

std::uint32_t tip_index(AppState& state) { return corvane::chain_tip_index(*state.chain.chain); }

// Auto-lock: after `autolock_minutes` × 60 s without user activity (0 never locks).
asio::awaitable<void> apply_autolock(AppState& state) {
  std::uint32_t minutes = kPoisonedAutolockMinutes;
  if (auto s = state.settings.lock()) minutes = (*s)->autolock_minutes;
  if (minutes == 0) co_return;
  auto last = state.last_activity.get();
  if (!last) co_return;
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(state.now() - *last).count();
  if (idle < static_cast<std::int64_t>(minutes) * 60) co_return;
  if (co_await close_open_wallet(state)) {
    std::string payload;
    corvane::json::append_string(payload, kLockedByIdle);
    state.emit("wallet_locked", payload);
  }
}

// Sends again what the node never answered, while the wallet stays open; a wallet command that
// holds the wallet meanwhile has its own work to finish, so the tick does not wait for it.
asio::awaitable<void> resend_waiting(AppState& state, const std::string& addr) {
  if (!state.open_wallet->mutex.try_lock()) co_return;
  AsyncLockGuard held(state.open_wallet->mutex);
  if (!state.open_wallet->wallet) co_return;
  corvane::BlockStore chain = state.chain;
  std::string node = addr;
  auto answers = co_await resend_unanswered(*state.open_wallet->wallet, std::move(chain), std::move(node),
                                            static_cast<std::int64_t>(std::time(nullptr)));
  (void)answers;
}

}  // namespace

namespace {
void stop_mining(AppState& state) {
  if (auto stop = state.mining_stop.get(); stop && *stop) (*stop)->store(true);
}
}  // namespace

asio::awaitable<bool> close_open_wallet(AppState& state) {
  // At once, then again under the lock: a mining that took its payee meanwhile stops too.
  stop_mining(state);
  auto held = co_await lock_async(state.open_wallet->mutex);
  stop_mining(state);
  const bool was_open = state.open_wallet->wallet.has_value();
  state.open_wallet->wallet.reset();
  co_return was_open;
}

asio::awaitable<void> refresh_tick(AppState& state) {
  co_await apply_autolock(state);
  update_due_tick(state);
  const std::string addr = current_node_addr(state);
  const std::uint32_t before = tip_index(state);

  // The probe runs beside the sync step; `probe_done` is held until it has answered. Plain
  // statements and named arguments: g++ 12 mishandles temporaries inside co_await expressions.
  auto probe_done = std::make_shared<AsyncMutex>();
  auto status = std::make_shared<NetStatus>();
  probe_done->try_lock();
  const auto ex = co_await asio::this_coro::executor;
  auto probe = [addr, status, probe_done]() -> asio::awaitable<void> {
    try {
      NetStatus st = co_await probe_node(addr);
      *status = std::move(st);
    } catch (const std::exception& e) {
      status->addr = addr;
      status->error = e.what();
    }
    probe_done->unlock();
  };
  asio::co_spawn(ex, std::move(probe), asio::detached);
  SyncReport report;
  SyncProgress progress = [&state](std::uint32_t local_height) {
    state.emit("sync_progress", corvane::json::to_compact(SyncPhase{local_height, "sync"}));
  };
  try {
    std::string sync_addr = addr;
    corvane::BlockStore chain = state.chain;
    SyncReport r = co_await sync_task(std::move(sync_addr), std::move(chain), std::move(progress));
    report = std::move(r);
  } catch (const std::exception& e) {
    report.error = e.what();
  }
  co_await probe_done->lock();
  probe_done->unlock();

  state.last_status.set(*status);
  state.last_sync.set(report);
  state.emit("node_status", corvane::json::to_compact(*status));
  state.emit("sync_progress", corvane::json::to_compact(report));

  if (tip_index(state) != before) {
    state.emit("wallet_updated", "null");
    std::string tip;
    corvane::json::append_u64(tip, tip_index(state));
    state.emit("tx_confirmed", tip);
  }
  if (report.online) {
    co_await resend_waiting(state, addr);
  }
}

asio::awaitable<void> refresh_loop(std::shared_ptr<AppState> state) {
  for (;;) {
    const std::uint32_t start = tip_index(*state);
    try {
      co_await refresh_tick(*state);
    } catch (const std::exception&) {
      // A failure no rule covers (a poisoned chain lock) must not end the loop.
    }
    bool catching_up = false;
    if (auto s = state->last_sync.lock()) catching_up = (*s)->online && !(*s)->synced;
    std::chrono::milliseconds pause = kTickPause;
    if (catching_up && tip_index(*state) != start) pause = kCatchUpPause;
    co_await state->sleep(pause);
  }
}

void spawn_refresh_tick(std::shared_ptr<AppState> state) {
  auto ex = state->executor;
  asio::co_spawn(
      ex,
      [state = std::move(state)]() -> asio::awaitable<void> {
        try {
          co_await refresh_tick(*state);
        } catch (const std::exception&) {
        }
      },
      asio::detached);
}

StatusView status_snapshot(AppState& state) {
  StatusView v;
  if (auto s = state.last_sync.get()) v.sync = *s;
  if (auto s = state.last_status.get()) v.node = *s;
  return v;
}

}  // namespace nimbo
