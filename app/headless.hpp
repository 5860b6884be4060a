// The backend without a window: one command per line on standard input,
//   {"id": 1, "cmd": "unlock", "args": {"path": "...", "password": "..."}}
// and one line per answer and per event on standard output,
//   {"id":1,"ok":{...}}   {"id":1,"error":"..."}   {"event":"node_status","payload":{...}}
// Calls run concurrently, as the page's do; answers come in completion order. At the end of the
// input the program waits for the calls still running, then ends. Lines are read and written
// straight on the descriptors, through buffers of our own that are wiped once used: a line may
// hold a password, an answer the recovery words.
#pragma once
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "app/startup.hpp"

namespace nimbo {

class HeadlessFrontend : public Frontend {
 public:
  HeadlessFrontend(int in_fd, int out_fd);
  std::shared_ptr<EventSink> events() override;
  int run(std::shared_ptr<AppState> state) override;
  // A second start: the headless program has no window; it notes the request on its output.
  bool show() override;

  void write_line(const std::string& line);

 private:
  int in_fd_, out_fd_;
  std::mutex out_mutex_;
  std::mutex calls_mutex_;
  std::condition_variable calls_done_;
  int calls_running_ = 0;
  std::shared_ptr<EventSink> sink_;
};

}  // namespace nimbo
