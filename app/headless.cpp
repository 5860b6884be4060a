/*
 * Feeds JSON lines from one descriptor to the command handlers and writes answers and events as
 * JSON lines to another. The run loop takes a line from the input buffer, parses it, counts the
 * call as running and hands it to the dispatcher; the callback writes the answer, then lowers the
 * count. Events share the locked write path of the answers. At the end of the input the loop waits
 * for the count to reach zero, since the callbacks use the frontend itself.
 */
#include "app/headless.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "node/common/secret.hpp"

namespace nimbo {

namespace json = corvane::json;

namespace {

struct HeadlessCall {
  // Kept as raw JSON so that the answer echoes it exactly, be it a number, a string or an object.
  std::optional<json::RawJson> id;
  std::string cmd;
  std::optional<json::RawJson> args;
};
constexpr auto json_record(json::Tag<HeadlessCall>) {
  using json::field;
  return json::record("HeadlessCall", field("id", &HeadlessCall::id).optional(), field("cmd", &HeadlessCall::cmd),
                      field("args", &HeadlessCall::args).optional());
}

class LineSink : public EventSink {
 public:
  explicit LineSink(HeadlessFrontend& f) : f_(f) {}
  void emit(std::string_view name, std::string_view payload_json) override {
    std::string line = "{\"event\":";
    json::append_string(line, name);
    // The payload goes in unquoted, so it must already be valid JSON without a line break.
    line.append(",\"payload\":").append(payload_json).push_back('}');
    f_.write_line(line);
    wipe_text(line);
  }

 private:
  // Not owned: the frontend must outlive each use of the sink, although the sink itself is shared.
  HeadlessFrontend& f_;
};

// Lines from a descriptor; what was handed out is wiped from the buffer before it is reused or
// given back.
class LineInput {
 public:
  explicit LineInput(int fd) : fd_(fd), buf_(64 << 10) {}
  ~LineInput() { corvane::wipe_bytes(buf_.data(), buf_.size()); }

  // The next line without its end; false at the end of the input.
  bool next(std::string& line) {
    for (;;) {
      if (auto* nl = static_cast<char*>(std::memchr(buf_.data() + start_, '\n', end_ - start_))) {
        take(line, static_cast<std::size_t>(nl - buf_.data()) - start_, 1);
        return true;
      }
      if (eof_) {
        // A last line without a newline still counts; an input that ends right after one adds no
        // empty line.
        if (start_ == end_) return false;
        take(line, end_ - start_, 0);
        return true;
      }
      // Free space is made first, because a read of zero bytes would return 0 and pass for the end
      // of the input.
      make_room();
      const auto n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof_ = true;
      } else {
        end_ += static_cast<std::size_t>(n);
      }
    }
  }

 private:
  void take(std::string& line, std::size_t len, std::size_t skip) {
    line.assign(buf_.data() + start_, len);
    corvane::wipe_bytes(buf_.data() + start_, len + skip);
    start_ += len + skip;
  }
  void make_room() {
    // Unread bytes move to the front and the vacated tail is wiped: with start_ 100 and end_ 130,
    // 30 bytes move to offset 0 and offsets 30 to 129 are cleared.
    if (start_ > 0) {
      const std::size_t left = end_ - start_;
      std::memmove(buf_.data(), buf_.data() + start_, left);
      corvane::wipe_bytes(buf_.data() + left, end_ - left);
      start_ = 0;
      end_ = left;
    }
    if (end_ == buf_.size()) {  // one line longer than the buffer
      // A second vector instead of a resize, which could free the old block with its text still in
      // it.
      std::vector<char> bigger(buf_.size() * 2);
      std::memcpy(bigger.data(), buf_.data(), end_);
      corvane::wipe_bytes(buf_.data(), buf_.size());
      buf_.swap(bigger);
    }
  }

  int fd_;
  std::vector<char> buf_;
  std::size_t start_ = 0, end_ = 0;
  bool eof_ = false;
};

}  // namespace

HeadlessFrontend::HeadlessFrontend(int in_fd, int out_fd)
    : in_fd_(in_fd), out_fd_(out_fd), sink_(std::make_shared<LineSink>(*this)) {}

std::shared_ptr<EventSink> HeadlessFrontend::events() { return sink_; }

// One write of the whole line and its end, so that lines never mix and no buffer keeps a copy.
void HeadlessFrontend::write_line(const std::string& line) {
  std::lock_guard l(out_mutex_);
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  for (std::size_t at = 0; at < whole.size();) {
    const auto n = ::write(out_fd_, whole.data() + at, whole.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the reader is gone: nothing more to tell it
    at += static_cast<std::size_t>(n);
  }
  wipe_text(whole);
}

bool HeadlessFrontend::show() {
  write_line("{\"handover\":\"show\"}");
  return true;
}

int HeadlessFrontend::run(std::shared_ptr<AppState> state) {
  LineInput input(in_fd_);
  std::string line;
  while (input.next(line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto call = json::from_json<HeadlessCall>(line);
    wipe_text(line);
    if (!call) {
      std::string out = "{\"id\":null,\"error\":";
      json::append_string(out, "ligne illisible : " + call.error());
      write_line(out + "}");
      continue;
    }
    const std::string id = call->id ? call->id->text : "null";
    {
      std::lock_guard l(calls_mutex_);
      // Counted before the hand-over, since the callback may run before invoke_handler returns.
      ++calls_running_;
    }
    std::string args = call->args ? std::move(call->args->text) : std::string("{}");
    if (call->args) wipe_text(call->args->text);
    invoke_handler(state, call->cmd, std::move(args), [this, id](CommandResult r) {
      std::string out;
      const std::string_view text = r ? std::string_view(*r) : std::string_view(r.error());
      // Room up front keeps an ok answer from reallocating and leaving an unwiped copy: it needs
      // 13 characters besides the id and the result.
      out.reserve(id.size() + text.size() * 6 + 16);
      out.append("{\"id\":").append(id);
      if (r) {
        out.append(",\"ok\":").append(*r).push_back('}');
        wipe_text(*r);  // the answer may be the recovery words or a key
      } else {
        out.append(",\"error\":");
        json::append_string(out, r.error());
        out.push_back('}');
      }
      write_line(out);
      wipe_text(out);
      // Lowered after the answer is written and notified under the lock, so run cannot return
      // while this callback still needs the frontend.
      std::lock_guard l(calls_mutex_);
      if (--calls_running_ == 0) calls_done_.notify_all();
    });
    wipe_text(args);
  }
  wipe_text(line);
  std::unique_lock l(calls_mutex_);
  calls_done_.wait(l, [this] { return calls_running_ == 0; });
  return 0;
}

}  // namespace nimbo
