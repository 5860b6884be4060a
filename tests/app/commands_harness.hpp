// The backend's commands run in-process: a fresh engine data folder with the real file-backed
// pools, the engine's chain copy, an AppState over them with a recording event sink and a sleeper
// that only records, and the dispatcher's invoke on a test runtime.
#pragma once
#include <utility>

#include <gtest/gtest.h>

#include <mutex>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "engine/env.hpp"
#include "engine/mining.hpp"
#include "node/crypto/group.hpp"
#include "node/keys/stealth_address.hpp"
#include "tests/app/recording_sink.hpp"
#include "tests/engine/engine_harness.hpp"
#include "tests/p2p/sync_harness.hpp"

namespace nimbo::testing {

// The read-only guard's refusal for `word` with the remote node `node`.
inline std::string remote_text(const std::string& node, const std::string& word) {
  return "Mode lecture seule (nœud distant " + node + ") : " + word +
         " est désactivé. Pour l'activer, acceptez le nœud Zephyrium de ce PC dans Réglages.";
}

inline constexpr const char* kTestPassword = "correct horse battery";

class CommandsTest : public EngineTest {
 protected:
  void TearDown() override {
    state_.reset();
    EngineTest::TearDown();
  }
  // The state over a chain copy of `blocks`, node mode "local" on `node`; by default a closed port of
  // this machine, so that a node someone runs on 8001 (or a test that does) never answers.
  void make_state(const std::vector<corvane::MinedBlock>& blocks, std::string node = {},
                  std::string mode = "local") {
    if (node.empty()) node = corvane::testing::closed_addr(rt.ioc());
    ASSERT_TRUE(configure_node_env(dir_, node));
    chain_ = store_of(blocks);
    Settings s;
    s.node = std::move(node);
    s.data_dir = dir_.string();
    s.node_mode = std::move(mode);
    auto sleeper = [this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
      std::lock_guard l(sleeps_mutex_);
      sleeps_.push_back(d);
      co_return;
    };
    state_ = std::make_shared<AppState>(dir_ / "settings.json", chain_, s, rt.ioc().get_executor(), sink_, nullptr,
                                        sleeper);
  }
  void set_mode(std::string mode, std::optional<std::string> node = std::nullopt) {
    auto s = state_->settings.lock();
    ASSERT_TRUE(s);
    (*s)->node_mode = std::move(mode);
    if (node) (*s)->node = std::move(*node);
  }
  CommandResult call(std::string name, std::string args = "{}") {
    return rt.run(invoke(*state_, std::move(name), std::move(args)));
  }
  // A wallet stored under the test password in the data folder and put into the open slot.
  OpenWallet& open_test_wallet(const corvane::Wallet& keys) {
    const auto path = dir_ / "wallet_test.zphr";
    std::filesystem::remove(path);  // a test that opens another wallet replaces the one before
    EXPECT_TRUE(store_wallet_file(keys, kTestPassword, path));
    auto opened = open_wallet_file(path.string(), kTestPassword);
    EXPECT_TRUE(opened) << opened.error();
    state_->open_wallet->wallet = std::move(*opened);
    return *state_->open_wallet->wallet;
  }
  std::uint32_t failed_attempts() { return *state_->failed_attempts.get(); }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard l(sleeps_mutex_);
    return sleeps_;
  }
  static std::string random_recipient() {
    return corvane::encode_stealth_address(
        corvane::StealthAddress{corvane::crypto::Point::base_mul(corvane::crypto::random_scalar()),
                                corvane::crypto::Point::base_mul(corvane::crypto::random_scalar()), false});
  }

  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  corvane::BlockStore chain_;
  std::shared_ptr<AppState> state_;
  std::mutex sleeps_mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace nimbo::testing
