/*
 * Implements a first-come, first-served coroutine lock. A short-held plain mutex guards the flag
 * and the queue of suspended tasks; unlocking either clears the flag or passes ownership straight
 * to the oldest waiter.
 */
#include "app/async_mutex.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace nimbo {

namespace asio = boost::asio;

asio::awaitable<void> AsyncMutex::lock() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        // `std::function` needs a copyable callable and the completion handler is move-only, hence
        // the shared pointer.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        // Resumed through the task's executor, never inline from the thread that unlocks.
        std::function<void()> resume = [h, ex] { asio::post(ex, [h] { std::move (*h)(); }); };
        {
          std::lock_guard g(mutex_);
          if (locked_) {
            // Queued under the same mutex as the flag test, so an unlock cannot slip between them
            // and miss this waiter.
            waiters_.push_back(std::move(resume));
            return;
          }
          locked_ = true;
        }
        resume();
      },
      asio::use_awaitable);
}

bool AsyncMutex::try_lock() {
  std::lock_guard g(mutex_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

void AsyncMutex::unlock() {
  std::function<void()> next;
  {
    std::lock_guard g(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Since `locked_` stays true, a `try_lock` made before the waiter resumes still fails and cannot
  // overtake it.
  next();  // the lock stays taken: ownership passes to that waiter
}

asio::awaitable<AsyncLockGuard> lock_async(AsyncMutex& m) {
  co_await m.lock();
  co_return AsyncLockGuard(m);
}

}  // namespace nimbo
