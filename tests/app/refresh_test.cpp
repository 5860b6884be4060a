// The refresh tick against a real node on 127.0.0.1 (its events in order), the auto-lock on a
// clock the test moves, and the status commands.
#include <gtest/gtest.h>

#include "app/refresh.hpp"
#include "app/status_commands.hpp"
#include "tests/app/app_harness.hpp"

namespace nimbo {
namespace {

using Refresh = testing::AppTest;

TEST_F(Refresh, TickAgainstANodeAheadEmitsItsEventsInOrder) {
  auto blocks = testing::test_chain(5);
  testing::RealNode node(dir_ / "node", blocks);
  make_state(test_settings(node.addr()), std::vector<corvane::MinedBlock>(blocks.begin(), blocks.begin() + 3));
  ASSERT_EQ(*call("net_status"), corvane::json::to_compact(StatusView{}));  // before any tick

  auto status = call("refresh_now");
  ASSERT_TRUE(status) << status.error();
  auto view = corvane::json::from_json<StatusView>(*status);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->node.online);
  EXPECT_TRUE(view->sync.synced) << view->sync.error.value_or("") << *status;
  EXPECT_EQ(view->sync.local_height, 5u);
  EXPECT_EQ(*call("net_status"), *status);

  auto events = sink->events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].name, "sync_progress");  // the engine's own progress, before any request
  EXPECT_TRUE(events[0].payload.ends_with(R"(,"phase":"sync"})")) << events[0].payload;
  EXPECT_EQ(events[1].name, "node_status");
  EXPECT_EQ(events[1].payload, corvane::json::to_compact(view->node));
  EXPECT_EQ(events[2].name, "sync_progress");
  EXPECT_EQ(events[2].payload, corvane::json::to_compact(view->sync));
  EXPECT_EQ(events[3], (testing::RecordedEvent{"wallet_updated", "null"}));
  EXPECT_EQ(events[4], (testing::RecordedEvent{"tx_confirmed", "5"}));

  // Nothing new: no tip events.
  sink->clear();
  ASSERT_TRUE(call("refresh_now"));
  EXPECT_EQ(sink->names(), (std::vector<std::string>{"sync_progress", "node_status", "sync_progress"}));
}

TEST_F(Refresh, UnreachableNodeIsReportedNotRejected) {
  make_state();
  auto status = call("refresh_now");
  ASSERT_TRUE(status) << status.error();
  auto view = corvane::json::from_json<StatusView>(*status);
  EXPECT_FALSE(view->node.online);
  EXPECT_TRUE(view->node.error.has_value());
  EXPECT_FALSE(view->sync.online);
  EXPECT_EQ(sink->names(), (std::vector<std::string>{"sync_progress", "node_status", "sync_progress"}));
  // Poisoned stores: the events still go out, the snapshot answers the defaults.
  state->last_status.poison();
  state->last_sync.poison();
  sink->clear();
  EXPECT_EQ(*call("refresh_now"), corvane::json::to_compact(StatusView{}));
  EXPECT_EQ(sink->names().size(), 3u);
}

TEST_F(Refresh, AutoLockFiresOnceAfterTheIdleDelay) {
  Settings s = test_settings();
  s.autolock_minutes = 1;
  make_state(s);
  open_fixed_wallet();
  auto locked_events = [&] {
    int n = 0;
    for (auto& [name, payload] : sink->events())
      if (name == "wallet_locked") {
        EXPECT_EQ(payload, "\"inactivite\"");
        ++n;
      }
    return n;
  };
  clock_ms = 59'900;
  rt.run(refresh_tick(*state));
  EXPECT_TRUE(state->open_wallet->wallet.has_value());
  clock_ms = 60'000;
  rt.run(refresh_tick(*state));
  EXPECT_FALSE(state->open_wallet->wallet.has_value());
  EXPECT_EQ(locked_events(), 1);
  rt.run(refresh_tick(*state));  // still idle, nothing left to lock
  EXPECT_EQ(locked_events(), 1);

  // Activity starts a new idle period.
  open_fixed_wallet();
  ASSERT_TRUE(call("touch_activity"));
  clock_ms = 119'000;
  rt.run(refresh_tick(*state));
  EXPECT_TRUE(state->open_wallet->wallet.has_value());

  // 0 never locks; a poisoned settings lock locks after 10 minutes.
  s.autolock_minutes = 0;
  state->settings.set(s);
  clock_ms = 100'000'000;
  rt.run(refresh_tick(*state));
  EXPECT_TRUE(state->open_wallet->wallet.has_value());
  state->settings.poison();
  ASSERT_TRUE(call("touch_activity"));
  clock_ms += 599'000;
  rt.run(refresh_tick(*state));
  EXPECT_TRUE(state->open_wallet->wallet.has_value());
  clock_ms += 1'000;
  rt.run(refresh_tick(*state));
  EXPECT_FALSE(state->open_wallet->wallet.has_value());
  // A poisoned activity lock: no auto-lock at all.
  open_fixed_wallet();
  state->last_activity.poison();
  clock_ms += 100'000'000;
  rt.run(refresh_tick(*state));
  EXPECT_TRUE(state->open_wallet->wallet.has_value());
}

TEST_F(Refresh, LoopPausesThreeSecondsAfterAnOrdinaryTick) {
  make_state();
  // The sleeper ends the loop at its second pause.
  struct Stop {};
  auto base = std::chrono::steady_clock::now();
  std::vector<std::chrono::milliseconds> pauses;
  auto chain = state->chain;
  state = std::make_shared<AppState>(
      dir_ / "config" / "settings.json", chain, test_settings(), rt.ioc().get_executor(), sink,
      [base] { return base; },
      [&pauses](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
        pauses.push_back(d);
        if (pauses.size() == 2) throw Stop{};
        co_return;
      });
  EXPECT_THROW(rt.run(refresh_loop(state)), Stop);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{kTickPause, kTickPause}));
  EXPECT_EQ(sink->names().size(), 6u);
}

TEST_F(Refresh, AppInfo) {
  make_state();
  auto info = call("app_info");
  ASSERT_TRUE(info);
  auto commit = engine_commit_text(engine_commit_raw());
  EXPECT_EQ(*info, R"({"version":"0.1.5","engine_commit":")" + commit + R"(","data_dir":")" + dir_.string() +
                       R"(","node":"127.0.0.1:9","wallet_open":false,"min_password_len":8})");
  EXPECT_EQ(commit.size(), 10u);
  open_fixed_wallet();
  EXPECT_NE(call("app_info")->find(R"("wallet_open":true)"), std::string::npos);
  // The cut never splits a character, and a short text stays whole.
  EXPECT_EQ(engine_commit_text("  abc\r\n"), "abc");
  EXPECT_EQ(engine_commit_text("123456789\xC3\xA9xyz"), "123456789\xC3\xA9xyz");
  EXPECT_EQ(engine_commit_text("0123456789abcdef\r\n"), "0123456789");
  // A data folder changed by a save still reads the one in force.
  ASSERT_TRUE(call("save_settings", R"({"settings":{"node":"127.0.0.1:9","data_dir":"/ailleurs"}})"));
  EXPECT_NE(call("app_info")->find(R"("data_dir":")" + dir_.string() + "\""), std::string::npos);
}

}  // namespace
}  // namespace nimbo
