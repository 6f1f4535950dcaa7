#include "desktop/shell_commands.hpp"
#include "desktop/window_debug_log.hpp"
#include "fakes/fake_shell.hpp"
#include "runtime/task.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace quorel;
using namespace quorel::core;
using namespace quorel::desktop;

namespace {
}  // namespace

TEST(WindowDebugLog, OffWritesNothing) {
  // The log cell is process-wide and set once; a case that shares the process starts it afresh.
  reset_window_debug_log_for_tests();
  test::TempDir dir;
  write_window_debug_line("window.show_main.before", "x");
  append_renderer_debug_line("click", std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_FALSE(std::filesystem::exists("window-debug.log"));
}

TEST(WindowDebugLog, LinesAndRotation) {
  test::TempDir dir;
  reset_window_debug_log_for_tests();
  auto path = init_window_debug_log(dir / "cfg");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "cfg" / "window-debug.log");
  write_window_debug_line("tray.build.start", "");
  append_renderer_debug_line("boot", "ok=1");

  auto text = test::read_file(*path);
  std::istringstream lines(text);
  std::string l1, l2, l3;
  std::getline(lines, l1);
  std::getline(lines, l2);
  std::getline(lines, l3);
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?[+-]\d\d:\d\d)";
  auto pid = std::to_string(::getpid());
  EXPECT_TRUE(std::regex_match(l1, std::regex(stamp + " pid=" + pid + " event=log\\.init path=.*window-debug\\.log"))) << l1;
  EXPECT_TRUE(std::regex_match(l2, std::regex(stamp + " pid=" + pid + " event=tray\\.build\\.start "))) << "[" << l2 << "]";
  EXPECT_TRUE(std::regex_match(l3, std::regex(stamp + " pid=" + pid + " event=renderer\\.boot ok=1"))) << l3;

  // Exactly the threshold: the next line first moves the file aside (replacing an older one).
  std::filesystem::resize_file(*path, kWindowDebugRotateBytes);
  std::ofstream(dir / "cfg" / "window-debug.log.1") << "older";
  write_window_debug_line("after.rotation", "d");
  EXPECT_EQ(std::filesystem::file_size(dir / "cfg" / "window-debug.log.1"), kWindowDebugRotateBytes);
  auto fresh = test::read_file(*path);
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
  EXPECT_NE(fresh.find("event=after.rotation d\n"), std::string::npos);

  // Just below the threshold: no rotation.
  std::filesystem::resize_file(*path, kWindowDebugRotateBytes - 1);
  write_window_debug_line("x", "");
  EXPECT_GT(std::filesystem::file_size(*path), kWindowDebugRotateBytes - 1);
}

// What the renderer sends stays on its one line: no forged entry, no escape code for a terminal.
TEST(WindowDebugLog, RendererTextIsEscapedOntoOneLine) {
  test::TempDir dir;
  reset_window_debug_log_for_tests();
  auto path = init_window_debug_log(dir.path());
  ASSERT_TRUE(path);
  log_window_debug_event("boot\n2026-01-01T00:00:00+00:00 pid=1 event=forged",
                         "a\r\nb\x1b[31mred\tc\xe2\x80\xa8" "d ş");
  auto text = test::read_file(*path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;  // log.init and this one
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("event=renderer.boot\\n2026-01-01T00:00:00+00:00 pid=1 event=forged "
                      "a\\r\\nb\\x1b[31mred\\tc\\u2028d ş\n"),
            std::string::npos)
      << text;
}

TEST(WindowDebugLog, StateTextAndFlags) {
  test::FakeShell shell;
  platform::WindowOptions o;
  o.label = "main";
  o.visible = false;
  ASSERT_TRUE(shell.build_window(o));
  shell.fail("is_minimized", "window gone");
  EXPECT_EQ(describe_window_state(*shell.window("main")), "label=main visible=false minimized=error:window gone");
  EXPECT_EQ(format_window_flag(true), "true");
}

TEST(WindowDebugLog, TimestampFractionDigits) {
  test::ScopedTimeZone tz("Europe/Istanbul");
  auto base = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours(6);
  using namespace std::chrono;
  EXPECT_EQ(local_rfc3339(base), "2026-12-15T09:00:00+03:00");
  EXPECT_EQ(local_rfc3339(base + milliseconds(5)), "2026-12-15T09:00:00.005+03:00");
  EXPECT_EQ(local_rfc3339(base + microseconds(1500)), "2026-12-15T09:00:00.001500+03:00");
  EXPECT_EQ(local_rfc3339(base + nanoseconds(7)), "2026-12-15T09:00:00.000000007+03:00");
}

TEST(WindowDebugLog, StartupSnapshotsAfterEachDelay) {
  test::TempDir dir;
  reset_window_debug_log_for_tests();
  ASSERT_TRUE(init_window_debug_log(dir.path()));
  auto clock = std::make_shared<runtime::ManualClock>();
  auto shell = platform::make_headless_shell();
  runtime::Runtime rt(1);
  auto h = runtime::spawn(rt.executor(), log_startup_window_snapshot(shell, clock));
  auto snapshots = [&] {
    auto t = test::read_file(dir / "window-debug.log");
    std::size_t n = 0;
    for (auto p = t.find("startup.window_snapshot"); p != std::string::npos; p = t.find("startup.window_snapshot", p + 1)) ++n;
    return n;
  };
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(test::eventually([&] { return snapshots() == i && clock->sleepers() == 1; }));
    clock->advance(std::chrono::seconds(10));
  }
  ASSERT_TRUE(test::eventually([&] { return h.is_finished(); }));
  auto text = test::read_file(dir / "window-debug.log");
  std::vector<std::string> delays;
  std::regex re("after_ms=(\\d+) missing=true");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) delays.push_back((*it)[1]);
  EXPECT_EQ(delays, (std::vector<std::string>{"250", "1000", "3000", "10000"}));
}
