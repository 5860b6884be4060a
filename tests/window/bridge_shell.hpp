// Test-only shell of the desktop host: the same asset answers and page calls as the window, over
// a line protocol on standard input and output, for a driver that serves them on 127.0.0.1 to
// Chromium (exposeBinding carries the calls, the window's document-start script runs as an init
// script). Lines are space-separated, texts base64:
//   in:  A <id> <path>            C <id> <page uri> <message>
//   out: I <init script>          R <id> <status> <type> <policy or -> <body>
//        M <id> <answer>          S <script to run in the page>
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <sodium.h>

#include "app/host/host.hpp"

namespace nimbo::testing {

inline std::string b64(std::string_view s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out.empty() ? "=" : out;
}

inline std::string unb64(const std::string& s) {
  if (s == "=") return {};
  std::string out(s.size(), '\0');
  std::size_t n = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), s.data(), s.size(), nullptr, &n,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(n);
  return out;
}

class BridgeShell final : public HostShell {
 public:
  explicit BridgeShell(const std::string& origin) : host_(embedded_assets(), origin, *this) {}
  Host& host() { return host_; }
  // How far the harness has moved the backend's clock ahead ("T <id> <milliseconds>").
  std::chrono::milliseconds clock_ahead() const { return std::chrono::milliseconds(ahead_ms_.load()); }

  void post(std::function<void()> task) override {
    std::lock_guard l(m_);
    tasks_.push_back(std::move(task));
    cv_.notify_one();
  }
  void run_in_page(std::string script) override { write("S " + b64(script)); }

  // The UI loop: runs posted tasks until standard input ends.
  void run() {
    write("I " + b64(page_api_script()));
    std::thread reader([this] {
      for (std::string line; std::getline(std::cin, line);) post([this, line] { handle(line); });
      post([this] { done_ = true; });
    });
    while (!done_) {
      std::function<void()> t;
      {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return !tasks_.empty(); });
        t = std::move(tasks_.front());
        tasks_.pop_front();
      }
      t();
    }
    reader.join();
  }

 private:
  void handle(const std::string& line) {
    std::istringstream in(line);
    std::string op, id, a, b;
    in >> op >> id >> a >> b;
    if (op == "A") {
      const AssetAnswer r = host_.answer(unb64(a));
      write("R " + id + " " + std::to_string(r.status) + " " + b64(r.content_type) + " " +
            (r.policy ? b64(*r.policy) : std::string("-")) + " " + b64(r.body));
    } else if (op == "C") {
      host_.call(unb64(b), {unb64(a), "main"}, [this, id](std::string answer) { write("M " + id + " " + b64(answer)); });
    } else if (op == "T") {
      ahead_ms_ += std::stoll(a);
      write("M " + id + " " + b64("null"));
    }
  }
  void write(const std::string& line) {
    std::lock_guard l(out_);
    std::cout << line << '\n' << std::flush;
  }

  Host host_;
  std::mutex m_, out_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool done_ = false;
  std::atomic<long long> ahead_ms_{0};
};

}  // namespace nimbo::testing
