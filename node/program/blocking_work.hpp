// Long or file-bound work of a task, run on the runtime's blocking pool while the task waits.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>

#include "node/p2p/p2p_net.hpp"

namespace corvane {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> on_blocking_pool(F work) {
  co_return co_await boost::asio::co_spawn(
      blocking_pool(),
      [work = std::move(work)]() mutable -> boost::asio::awaitable<std::invoke_result_t<F>> { co_return work(); },
      boost::asio::use_awaitable);
}

}  // namespace corvane
