// A wake-up for one waiting task that remembers at most one wake-up given while nobody waits,
// and the bounded queue built on it that carries received items to the mesh's event loop.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

class WakeSignal {
 public:
  void notify() {
    std::unique_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (waiter_)
        waiter = std::move(waiter_);
      else
        pending_ = true;
    }
    if (waiter) waiter->wake();
  }

  // One task waits at a time.
  boost::asio::awaitable<void> wait() {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (pending_) {
            pending_ = false;
            lock.unlock();
            auto ex = boost::asio::get_associated_executor(handler);
            boost::asio::post(ex, std::move(handler));
            return;
          }
          waiter_ = std::make_unique<WaiterOf<decltype(handler)>>(std::move(handler));
        },
        boost::asio::use_awaitable);
  }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void wake() = 0;
  };
  template <class H>
  struct WaiterOf : Waiter {
    explicit WaiterOf(H h) : handler(std::move(h)) {}
    void wake() override {
      auto ex = boost::asio::get_associated_executor(handler);
      boost::asio::post(ex, std::move(handler));
    }
    H handler;
  };

  std::mutex mutex_;
  bool pending_ = false;
  std::unique_ptr<Waiter> waiter_;
};

// Many senders that never wait, one receiver that does.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
  // False when the queue is full; the item is dropped.
  bool try_send(T item) {
    {
      std::lock_guard lock(mutex_);
      if (items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    signal_.notify();
    return true;
  }
  boost::asio::awaitable<T> receive() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
          T item = std::move(items_.front());
          items_.pop_front();
          co_return item;
        }
      }
      co_await signal_.wait();
    }
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::deque<T> items_;
  WakeSignal signal_;
};

}  // namespace corvane
