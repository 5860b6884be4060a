#include "app/headless.hpp"

#include <string>

#include "app/dispatch.hpp"

namespace nimbo {

namespace json = corvane::json;

namespace {

struct HeadlessCall {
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
    line.append(",\"payload\":").append(payload_json).push_back('}');
    f_.write_line(line);
  }

 private:
  HeadlessFrontend& f_;
};

}  // namespace

HeadlessFrontend::HeadlessFrontend(std::istream& in, std::ostream& out)
    : in_(in), out_(out), sink_(std::make_shared<LineSink>(*this)) {}

std::shared_ptr<EventSink> HeadlessFrontend::events() { return sink_; }

void HeadlessFrontend::write_line(const std::string& line) {
  std::lock_guard l(out_mutex_);
  out_ << line << '\n';
  out_.flush();
}

bool HeadlessFrontend::show() {
  write_line("{\"handover\":\"show\"}");
  return true;
}

int HeadlessFrontend::run(std::shared_ptr<AppState> state) {
  std::string line;
  while (std::getline(in_, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto call = json::from_json<HeadlessCall>(line);
    if (!call) {
      std::string out = "{\"id\":null,\"error\":";
      json::append_string(out, "ligne illisible : " + call.error());
      write_line(out + "}");
      continue;
    }
    const std::string id = call->id ? call->id->text : "null";
    {
      std::lock_guard l(calls_mutex_);
      ++calls_running_;
    }
    invoke_handler(state, call->cmd, call->args ? call->args->text : "{}", [this, id](CommandResult r) {
      std::string out = "{\"id\":" + id;
      if (r) {
        out.append(",\"ok\":").append(*r);
      } else {
        out.append(",\"error\":");
        json::append_string(out, r.error());
      }
      write_line(out + "}");
      std::lock_guard l(calls_mutex_);
      if (--calls_running_ == 0) calls_done_.notify_all();
    });
  }
  std::unique_lock l(calls_mutex_);
  calls_done_.wait(l, [this] { return calls_running_ == 0; });
  return 0;
}

}  // namespace nimbo
