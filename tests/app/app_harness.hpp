// Shared pieces of the backend tests: a state over a fresh engine data folder, events recorded,
// a clock the test moves and a sleeper that only notes its waits, calls through the dispatcher, and
// wallets of fixed keys put straight into the open-wallet slot (no key derivation).
#pragma once
#include <utility>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "tests/app/recording_sink.hpp"
#include "tests/engine/engine_harness.hpp"
#include "tests/support/test_wallet.hpp"

namespace nimbo::testing {

class AppTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(dir_ / "config");
  }
  void TearDown() override {
    state.reset();
    EngineTest::TearDown();
  }
  Settings test_settings(std::string node = "127.0.0.1:9") {
    Settings s;
    s.node = std::move(node);
    s.data_dir = dir_.string();
    return s;
  }
  void make_state(Settings s, const std::vector<MinedBlock>& blocks = {}) {
    auto chain = store_of(blocks);
    auto base = std::chrono::steady_clock::now();
    state = std::make_shared<AppState>(
        dir_ / "config" / "settings.json", chain, std::move(s), rt.ioc().get_executor(), sink,
        [this, base] { return base + std::chrono::milliseconds(clock_ms.load()); },
        [this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
          std::lock_guard l(sleeps_mutex);
          sleeps.push_back(d);
          co_return;
        });
  }
  void make_state() { make_state(test_settings()); }
  CommandResult call(std::string name, std::string args = "{}") {
    return rt.run(invoke(*state, std::move(name), std::move(args)));
  }
  std::vector<std::chrono::milliseconds> taken_sleeps() {
    std::lock_guard l(sleeps_mutex);
    auto out = sleeps;
    sleeps.clear();
    return out;
  }
  // A main-network wallet of fixed keys as if unlocked from `path`.
  void open_fixed_wallet(const std::string& secret = "app-test-wallet", std::filesystem::path path = {}) {
    OpenWallet w{corvane::testing::wallet_from_secret(secret), path.empty() ? dir_ / "fixed.zphr" : path, false};
    state->open_wallet->wallet = std::move(w);
  }
  std::uint32_t failed_count() { return state->failed_attempts.get().value_or(9999); }

  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<AppState> state;
  std::atomic<std::int64_t> clock_ms{0};
  std::mutex sleeps_mutex;
  std::vector<std::chrono::milliseconds> sleeps;
};

}  // namespace nimbo::testing
