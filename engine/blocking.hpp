// Engine-internal: blocking chain, file and key work handed from a coroutine to the runtime's
// blocking pool, so that no runtime worker waits on a lock, a disk or a derivation.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <type_traits>

#include "node/p2p/p2p_net.hpp"
#include "platform/result.hpp"

namespace nimbo::detail {

// The body's value, or the text of the exception that ended it.
template <class F>
boost::asio::awaitable<platform::Result<std::invoke_result_t<F>>> on_blocking_pool(F f) {
  using R = std::invoke_result_t<F>;
  try {
    auto task = [f = std::move(f)]() mutable -> boost::asio::awaitable<R> { co_return f(); };
    R value = co_await boost::asio::co_spawn(corvane::blocking_pool(), std::move(task), boost::asio::use_awaitable);
    co_return std::move(value);
  } catch (const std::exception& e) {
    co_return platform::fail(e.what());
  } catch (...) {
    co_return platform::fail("unknown failure");
  }
}

}  // namespace nimbo::detail
