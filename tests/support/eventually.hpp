// Polling for a condition other threads or processes bring about, within a time limit.
#pragma once
#include <chrono>
#include <thread>

namespace corvane::testing {

// True when `pred` holds within `limit`; it is asked once more at the end.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace corvane::testing
