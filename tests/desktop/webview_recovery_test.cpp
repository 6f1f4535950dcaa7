#include "desktop/webview_recovery.hpp"
#include "desktop/window_debug_log.hpp"
#include "fakes/fake_shell.hpp"
#include "support/test_support.hpp"
#include "telemetry/crash_reporter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quorel;
using namespace quorel::core;
using namespace quorel::desktop;
using namespace quorel::desktop::webview_recovery;
using namespace std::chrono_literals;

namespace {


std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class RecordingTransport : public telemetry::Transport {
 public:
  void send(telemetry::Event e) override {
    std::lock_guard lk(mu);
    messages.push_back(e.message.value_or(""));
  }
  bool flush(std::chrono::milliseconds) override { return true; }
  std::vector<std::string> sent() {
    std::lock_guard lk(mu);
    return messages;
  }
  std::mutex mu;
  std::vector<std::string> messages;
};

struct RecoveryFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<test::FakeShell> shell = std::make_shared<test::FakeShell>();
  runtime::Runtime rt{1};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  AppHandle app;

  void SetUp() override {
    reset_window_debug_log_for_tests();
    ASSERT_TRUE(init_window_debug_log(dir.path()));
    telemetry::set_crash_client(std::make_shared<telemetry::CrashClient>(
        telemetry::ClientOptions{"quorel@1.5.0", "production", 100, nullptr}, transport));
    app = AppHandle{std::make_shared<AppState>(), shell, rt.executor(), clock};
    platform::WindowOptions o;
    o.label = "main";
    ASSERT_TRUE(shell->build_window(o));
    arm_webview_recovery(app, *shell->window("main"));
  }
  void TearDown() override { telemetry::set_crash_client(nullptr); }
  std::string log() { return test::read_file(dir / "window-debug.log"); }
};

}  // namespace

TEST(RecoveryLimiter, FiveWithin300WholeSeconds) {
  webview_recovery::RecoveryLimiter l;
  auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(allow_recovery(l, t0));
  EXPECT_FALSE(allow_recovery(l, t0 + 299900ms));  // 299.9 s: still counts
  EXPECT_EQ(l.accepted.size(), 5u);
  EXPECT_TRUE(allow_recovery(l, t0 + 300s));  // exactly 300 whole seconds: gone
  EXPECT_EQ(l.accepted.size(), 1u);
}

TEST_F(RecoveryFixture, RenderExitsReloadFiveTimesThenRateLimited) {
  auto w = shell->window("main");
  auto webview = std::make_shared<test::FakeWebview>("main");
  for (int i = 0; i < 5; ++i) w->fail_process(1, webview);
  EXPECT_EQ(webview->reloads, 5);
  w->fail_process(1, webview);
  EXPECT_EQ(webview->reloads, 5);
  auto text = log();
  EXPECT_EQ(count_of(text, "event=webview.recovery.render_exited label=main action=reload"), 5u);
  EXPECT_EQ(count_of(text, "event=webview.recovery.rate_limited label=main kind=render_exited"), 1u);
  EXPECT_NE(text.find("event=webview.recovery.armed label=main"), std::string::npos);
  auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent.back(), "webview.recovery.rate_limited: label=main kind=render_exited");
  // Unresponsive and other kinds are reported only, without touching the limiter.
  w->fail_process(2, webview);
  w->fail_process(2, webview);
  w->fail_process(6, nullptr);
  text = log();
  EXPECT_EQ(count_of(text, "event=webview.recovery.render_unresponsive label=main action=none"), 2u);
  EXPECT_EQ(count_of(text, "event=webview.recovery.process_failed label=main kind=6 action=none"), 1u);
}

TEST_F(RecoveryFixture, ReloadWithoutSenderOrFailingStillUsesARecovery) {
  auto w = shell->window("main");
  w->fail_process(1, nullptr);
  auto webview = std::make_shared<test::FakeWebview>("main");
  webview->reload_error = "E_FAIL";
  w->fail_process(1, webview);
  auto text = log();
  EXPECT_NE(text.find("event=webview.recovery.reload_failed label=main error=no_sender"), std::string::npos);
  EXPECT_NE(text.find("event=webview.recovery.reload_failed label=main error=E_FAIL"), std::string::npos);
  for (int i = 0; i < 3; ++i) w->fail_process(1, webview);
  w->fail_process(1, webview);
  EXPECT_EQ(count_of(log(), "kind=render_exited"), 1u);
}

TEST_F(RecoveryFixture, BrowserExitRecreatesWithFreshLimiter) {
  auto old = shell->window("main");
  auto webview = std::make_shared<test::FakeWebview>("main");
  for (int i = 0; i < 4; ++i) old->fail_process(1, webview);
  old->fail_process(std::nullopt, nullptr);  // no kind: a browser exit
  ASSERT_TRUE(test::eventually([&] {
    auto w = shell->window("main");
    return w && w != old && w->armed();
  }));
  auto text = log();
  EXPECT_NE(text.find("event=webview.recovery.browser_exited label=main action=recreate"), std::string::npos);
  EXPECT_NE(text.find("event=webview.recovery.window_recreated label=main"), std::string::npos);
  // The old limiter was full (5); the new window accepts five again.
  auto fresh = shell->window("main");
  for (int i = 0; i < 5; ++i) fresh->fail_process(1, webview);
  EXPECT_EQ(count_of(log(), "rate_limited"), 0u);
  old->fail_process(1, webview);
  EXPECT_EQ(count_of(log(), "event=webview.recovery.rate_limited label=main kind=render_exited"), 1u);
}

TEST_F(RecoveryFixture, OldWindowStillThereAfter50ChecksIsReplacedAnyway) {
  shell->keep_destroyed_windows(true);
  auto old = shell->window("main");
  old->fail_process(0, nullptr);
  // Time moves only here; a wake-up may overlap the next advance, so advance until the wait ends.
  ASSERT_TRUE(test::eventually([&] { return clock->sleepers() == 1; }));
  test::eventually([&] {
    if (shell->window("main") != old) return true;
    clock->advance(100ms);
    return false;
  });
  ASSERT_NE(shell->window("main"), old);
  // The new window is visible before its webview is attached; wait for the attach.
  ASSERT_TRUE(test::eventually([&] {
    auto c = shell->calls();
    return !c.empty() && c.back() == "attach:main";
  }));
  auto calls = shell->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy:main"), 1);
}

TEST_F(RecoveryFixture, RecreateFailureAndAttachFailureAreReported) {
  shell->fail("build_window", "no display");
  shell->window("main")->fail_process(0, nullptr);
  ASSERT_TRUE(test::eventually(
      [&] { return log().find("event=webview.recovery.recreate_failed label=main error=no display") != std::string::npos; }));
  EXPECT_EQ(shell->window("main"), nullptr);

  auto other = std::make_shared<test::FakeShell>();
  other->fail("attach", "no webview");
  platform::WindowOptions o;
  o.label = "main";
  ASSERT_TRUE(other->build_window(o));
  AppHandle app2{app.state, other, rt.executor(), clock};
  arm_webview_recovery(app2, *other->window("main"));
  EXPECT_NE(log().find("event=webview.recovery.attach_failed label=main error=no webview"), std::string::npos);
  EXPECT_EQ(transport->sent().back(), "webview.recovery.attach_failed: label=main error=no webview");
}
