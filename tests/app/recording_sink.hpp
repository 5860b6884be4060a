// The event sink of the backend tests: every event the commands emit, in order, from any thread.
#pragma once
#include <utility>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"

namespace nimbo::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, std::string_view payload) override {
    std::lock_guard l(mutex_);
    events_.push_back({std::string(name), std::string(payload)});
  }
  std::vector<RecordedEvent> events() {
    std::lock_guard l(mutex_);
    return events_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& event : events()) out.push_back(event.name);
    return out;
  }
  // The events so far, leaving none behind.
  std::vector<RecordedEvent> take() {
    std::lock_guard l(mutex_);
    return std::exchange(events_, {});
  }
  void clear() { take(); }

 private:
  std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace nimbo::testing
