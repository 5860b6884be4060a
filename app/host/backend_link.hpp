// The host's backend is the desktop backend's dispatcher, and the backend's events go to the
// host. Included by the window front end and the test bridge only (it pulls in the dispatcher).
#pragma once
#include <memory>

#include "app/dispatch.hpp"
#include "app/host/host.hpp"

namespace nimbo {

class DispatcherBackend final : public HostBackend {
 public:
  explicit DispatcherBackend(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  bool knows(std::string_view command) const override { return catalogue().find(command) != nullptr; }
  void invoke(std::string command, std::string args_json, CallReply reply) override {
    invoke_handler(state_, std::move(command), std::move(args_json), [reply = std::move(reply)](CommandResult r) {
      if (r) reply(true, std::move(*r));
      else reply(false, json_quote(r.error()));
    });
  }

 private:
  std::shared_ptr<AppState> state_;
};

class HostEvents final : public EventSink {
 public:
  explicit HostEvents(Host& host) : host_(host) {}
  void emit(std::string_view name, std::string_view payload_json) override {
    host_.emit(std::string(name), std::string(payload_json));
  }

 private:
  Host& host_;
};

}  // namespace nimbo
