// The one shared state of the desktop wallet's backend: every page command, the refresh loop and
// the local-node manager work on it through a shared reference. Plain members sit behind a
// `Guarded` lock that records a task failing inside it (a poisoned lock); the open wallet and the
// mining run sit behind asynchronous locks that a command may hold across waits.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/async_mutex.hpp"
#include "app/settings.hpp"
#include "engine/node_access.hpp"
#include "engine/wallet_files.hpp"
#include "node/chain/block_store.hpp"

namespace nimbo {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// A value behind a plain mutex, held only for a short copy or store, never across a wait. An
// exception that leaves a holder's scope poisons the lock; afterwards lock() gives nothing.
template <class T>
class Guarded {
 public:
  class Access {
   public:
    Access(Guarded& g) : g_(&g), lock_(g.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Access(Access&& o) noexcept = default;
    ~Access() {
      if (g_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) g_->poisoned_ = true;
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit Guarded(T v = T{}) : value_(std::move(v)) {}
  // The value under the lock, or none when the lock is poisoned.
  std::optional<Access> lock() {
    std::optional<Access> a(std::in_place, *this);
    if (poisoned_) return std::nullopt;
    return a;
  }
  // A copy, or none when poisoned.
  std::optional<T> get() {
    auto a = lock();
    if (!a) return std::nullopt;
    return **a;
  }
  // Stores `v`; false when poisoned.
  bool set(T v) {
    auto a = lock();
    if (!a) return false;
    **a = std::move(v);
    return true;
  }
  // What a task that ends abnormally while holding the lock leaves behind.
  void poison() {
    std::lock_guard l(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

// Where events go: the window's page, the headless program's output, a test's recorder. Called
// from any thread; the payload is compact JSON.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;
};

// The one unlocked wallet and its asynchronous lock.
struct WalletSlot {
  AsyncMutex mutex;
  std::optional<OpenWallet> wallet;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;
using Sleeper = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

// The updater's managed state (the local-node manager and updater module defines it).
struct UpdateState;

struct AppState : std::enable_shared_from_this<AppState> {
  AppState(std::filesystem::path settings_path, corvane::BlockStore chain, Settings settings,
           boost::asio::any_io_executor executor, std::shared_ptr<EventSink> events = nullptr,
           Clock clock = nullptr, Sleeper sleeper = nullptr);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::filesystem::path settings_path;  // the configuration folder's "settings.json"
  const corvane::BlockStore chain;             // the engine's chain copy
  Guarded<Settings> settings;
  Guarded<NetStatus> last_status;
  const std::string active_data_dir;  // the data folder in force since start-up
  const std::shared_ptr<WalletSlot> open_wallet;
  Guarded<SyncReport> last_sync;
  AsyncMutex mining_lock;  // only ever tried
  // The running mining's stop, set when the wallet it pays is locked.
  Guarded<std::shared_ptr<std::atomic<bool>>> mining_stop;
  Guarded<std::chrono::steady_clock::time_point> last_activity;
  Guarded<std::uint32_t> failed_attempts;
  AsyncMutex password_turn;  // one password step at a time (password_guard)

  // The runtime the commands and the refresh loop run on.
  const boost::asio::any_io_executor executor;
  std::shared_ptr<UpdateState> update;
  // The monotonic clock and the timer wait; tests replace both.
  const Clock now;
  const Sleeper sleep;

  // Sends an event; a failure to emit is ignored.
  void emit(std::string_view name, std::string_view payload_json);
  void set_events(std::shared_ptr<EventSink> sink);

 private:
  std::mutex events_mutex_;
  std::shared_ptr<EventSink> events_;
};

// Records user activity for the auto-lock; nothing when the lock is poisoned.
void note_activity(AppState& state);
// The `node` setting as stored, or "127.0.0.1:8001" when the settings lock is poisoned.
std::string current_node_addr(AppState& state);

// Overwrites a secret text over its whole capacity, then empties it.
void wipe_text(std::string& text);

}  // namespace nimbo
