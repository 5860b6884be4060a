// A lock that a coroutine may hold across waits (a decryption, a broadcast, a mining run): waiting
// for it suspends the task instead of blocking a runtime worker. Waiters are served in order.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>

namespace nimbo {

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Resumes once this task owns the lock.
  boost::asio::awaitable<void> lock();
  // Takes the lock when it is free, without waiting.
  bool try_lock();
  // Hands the lock to the next waiter, or frees it.
  void unlock();

 private:
  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

// Owns the lock until it goes (or release()).
class AsyncLockGuard {
 public:
  AsyncLockGuard() = default;
  explicit AsyncLockGuard(AsyncMutex& m) : m_(&m) {}
  AsyncLockGuard(AsyncLockGuard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
  AsyncLockGuard& operator=(AsyncLockGuard&& o) noexcept {
    if (this != &o) {
      release();
      m_ = std::exchange(o.m_, nullptr);
    }
    return *this;
  }
  ~AsyncLockGuard() { release(); }
  void release() {
    if (m_) std::exchange(m_, nullptr)->unlock();
  }
  bool owns() const { return m_ != nullptr; }

 private:
  AsyncMutex* m_ = nullptr;
};

// Waits for the lock and answers its guard.
boost::asio::awaitable<AsyncLockGuard> lock_async(AsyncMutex& m);

}  // namespace nimbo
