// A multi-threaded runtime for tests and benchmarks: an io_context run by its own threads until the
// object goes, and a way to run one task on it to completion from the calling thread. The
// io_context itself outlives the object: a job still running on the process-wide blocking pool
// posts its completion back to it after a test has ended, which must land in a stopped context
// rather than in freed memory.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::testing {

class Runtime {
 public:
  explicit Runtime(int threads = 2) : ioc_(kept_context()), guard_(ioc_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~Runtime() {
    guard_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  boost::asio::io_context& ioc() { return ioc_; }
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(ioc_, std::move(work), boost::asio::use_future).get();
  }
  void run(boost::asio::awaitable<void> work) {
    boost::asio::co_spawn(ioc_, std::move(work), boost::asio::use_future).get();
  }

 private:
  // Never destroyed, and reachable from here for the leak checker.
  static boost::asio::io_context& kept_context() {
    static auto* kept = new std::vector<boost::asio::io_context*>;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    kept->push_back(new boost::asio::io_context);
    return *kept->back();
  }

  boost::asio::io_context& ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace corvane::testing
