#include "desktop/main_window.hpp"
#include "desktop/window_debug_log.hpp"
#include "fakes/fake_shell.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quorel;
using namespace quorel::core;
using namespace quorel::desktop;

namespace {


// Event names of the window debug log, in order.
std::vector<std::string> events_in(const std::filesystem::path& log) {
  std::vector<std::string> out;
  std::istringstream lines(test::read_file(log));
  for (std::string l; std::getline(lines, l);) {
    auto p = l.find(" event=");
    auto e = l.find(' ', p + 7);
    out.push_back(l.substr(p + 7, e - p - 7));
  }
  return out;
}

struct WindowFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<test::FakeShell> shell = std::make_shared<test::FakeShell>();
  std::shared_ptr<test::FakeWindow> main;

  void SetUp() override {
    reset_window_debug_log_for_tests();
    ASSERT_TRUE(init_window_debug_log(dir.path()));
    ASSERT_TRUE(build_main_window(*shell));
    main = shell->window("main");
  }
  std::string log() { return test::read_file(dir / "window-debug.log"); }
};

}  // namespace

TEST_F(WindowFixture, CloseGuardAt2999And3000) {
  platform::WindowEvent early{platform::WindowEvent::Kind::close_requested};
  ASSERT_TRUE(main->hide());
  handle_main_close_request(*main, early, 2999);
  EXPECT_TRUE(early.prevent_close);
  EXPECT_TRUE(*main->is_visible());
  EXPECT_NE(log().find("event=window.close_requested elapsed_ms=2999 label=main visible=false minimized=false"),
            std::string::npos);
  EXPECT_NE(log().find("event=window.close_requested.startup_guard action=show_unminimize_focus"), std::string::npos);
  EXPECT_NE(log().find("event=window.show.after_startup_guard.ok label=main visible=true"), std::string::npos);
  auto calls = shell->calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"show:main", "unminimize:main", "set_focus:main"}));

  platform::WindowEvent late{platform::WindowEvent::Kind::close_requested};
  handle_main_close_request(*main, late, 3000);
  EXPECT_TRUE(late.prevent_close);
  EXPECT_FALSE(*main->is_visible());
  EXPECT_NE(log().find("event=window.close_requested.user_close action=hide_to_tray"), std::string::npos);
  EXPECT_NE(log().find("event=window.hide.after_close_requested.ok label=main visible=false"), std::string::npos);

  shell->fail("hide", "gone");
  platform::WindowEvent failing{platform::WindowEvent::Kind::close_requested};
  handle_main_close_request(*main, failing, 5000);
  EXPECT_NE(log().find("event=window.hide.after_close_requested.error error=gone label=main"), std::string::npos);
}

TEST_F(WindowFixture, CloseWithoutStartInstantCountsAsZeroOtherWindowsClose) {
  auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(elapsed_since_start_ms(std::nullopt, now), 0u);
  EXPECT_EQ(elapsed_since_start_ms(now - std::chrono::milliseconds(3000), now), 3000u);

  platform::WindowOptions o;
  o.label = "other";
  ASSERT_TRUE(shell->build_window(o));
  platform::WindowEvent close{platform::WindowEvent::Kind::close_requested};
  on_main_window_event(*shell, *shell->window("other"), close);
  EXPECT_FALSE(close.prevent_close);
  platform::WindowEvent moved{platform::WindowEvent::Kind::other};
  on_main_window_event(*shell, *main, moved);
  EXPECT_FALSE(moved.prevent_close);
}

TEST_F(WindowFixture, MainWindowOptionsAndDataFolder) {
  auto o = shell->last_window_options();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->title, "Quorel");
  EXPECT_EQ(std::vector<double>({o->width, o->height, o->min_width, o->min_height}),
            (std::vector<double>{1280, 800, 1024, 600}));
  EXPECT_TRUE(o->resizable && o->visible);

  test::ScopedEnv folder("WEBVIEW2_USER_DATA_FOLDER", "/x/webview");
  ASSERT_TRUE(main->destroy());
  ASSERT_TRUE(build_main_window(*shell));
  EXPECT_EQ(shell->last_window_options()->data_directory, "/x/webview");
  EXPECT_NE(log().find("event=setup.main_window.data_dir path=/x/webview"), std::string::npos);
}

TEST_F(WindowFixture, TrayItemsAndHandlers) {
  ASSERT_TRUE(build_tray(*shell));
  auto tray = shell->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "main");
  EXPECT_EQ(tray->tooltip, "Quorel");
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_EQ(tray->menu.size(), 3u);
  EXPECT_EQ(tray->menu[0].id + tray->menu[0].label, "tray_showGöster");
  EXPECT_EQ(tray->menu[1].id + tray->menu[1].label, "tray_hideGizle");
  EXPECT_EQ(tray->menu[2].id + tray->menu[2].label, "tray_quitÇıkış");

  shell->click_tray_item("tray_hide");
  EXPECT_FALSE(*main->is_visible());
  main->set_minimized(true);
  using E = platform::TrayIconEvent;
  shell->raise_tray_icon(E{E::Kind::click, E::Button::left, E::State::down});
  shell->raise_tray_icon(E{E::Kind::click, E::Button::right, E::State::up});
  EXPECT_FALSE(*main->is_visible());
  shell->raise_tray_icon(E{E::Kind::click, E::Button::left, E::State::up});
  EXPECT_TRUE(*main->is_visible());
  EXPECT_FALSE(*main->is_minimized());
  auto calls = shell->calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"unminimize:main", "show:main", "set_focus:main"}));

  shell->click_tray_item("tray_quit");
  EXPECT_EQ(shell->calls().back(), "exit:0");
  shell->click_tray_item("unknown");
  EXPECT_EQ(shell->calls().back(), "exit:0");

  ASSERT_TRUE(main->destroy());
  shell->click_tray_item("tray_hide");
  auto events = events_in(dir / "window-debug.log");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"tray.menu.hide", "tray.menu.hide.missing_window"}));
}

TEST_F(WindowFixture, SecondInstanceAndPageLoad) {
  ASSERT_TRUE(main->hide());
  on_second_instance(*shell, {"quorel", "--whatever"}, "/tmp");
  EXPECT_TRUE(*main->is_visible());
  EXPECT_NE(log().find("event=single_instance second_instance_requested action=show_main_window"),
            std::string::npos);
  on_page_load(*shell, platform::PageLoadEvent{"main", platform::PageLoadEvent::Phase::finished, "app://index.html"});
  EXPECT_NE(log().find("event=webview.page_load label=main event=Finished url=app://index.html"), std::string::npos);
}

TEST(Setup, OrderArmsRecoverySpawnsBootstrapThenTray) {
  test::TempDir dir;
  reset_window_debug_log_for_tests();
  test::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  test::ScopedEnv debug("QUOREL_WINDOW_DEBUG", "1");
  auto shell = std::make_shared<test::FakeShell>();
  runtime::Runtime rt(1);
  auto clock = std::make_shared<runtime::ManualClock>();
  AppHandle app{std::make_shared<AppState>(), shell, rt.executor(), clock};
  std::atomic<bool> booted{false};
  desktop::BootstrapTask boot = [&](AppHandle) -> runtime::awaitable<void> {
    booted = true;
    co_return;
  };
  ASSERT_TRUE(setup_app(app, boot));
  EXPECT_TRUE(test::eventually([&] { return booted.load(); }));
  EXPECT_EQ(shell->calls(), (std::vector<std::string>{"build_window:main", "attach:main", "build_tray"}));
  EXPECT_TRUE(shell->window("main")->armed());

  auto log = dir / "quorel" / "window-debug.log";
  auto events = events_in(log);
  std::vector<std::string> want = {"log.init",
                                   "setup.log.ready",
                                   "setup.main_window.data_dir.missing",
                                   "setup.main_window.created",
                                   "setup.main_window.initial",
                                   "webview.recovery.armed",
                                   "setup.bootstrap.spawn",
                                   "setup.tray.build.start",
                                   "tray.build.start",
                                   "tray.build.ok",
                                   "setup.tray.build.ok"};
  EXPECT_EQ(events, want);
  EXPECT_NE(test::read_file(log).find("version=1.5.0 debug_assertions="), std::string::npos);
  // The start-up snapshot task runs on the same clock; let it take its four snapshots.
  auto snapshots = [&] {
    auto events = events_in(log);
    return std::count(events.begin(), events.end(), "startup.window_snapshot");
  };
  test::eventually([&] {
    if (snapshots() >= 4) return true;
    clock->advance(std::chrono::seconds(10));
    return false;
  });
  EXPECT_EQ(snapshots(), 4);
}

TEST(Setup, ExistingWindowReusedBuildErrorsAbort) {
  auto shell = std::make_shared<test::FakeShell>();
  runtime::Runtime rt(1);
  AppHandle app{std::make_shared<AppState>(), shell, rt.executor(), runtime::system_clock()};
  platform::WindowOptions o;
  o.label = "main";
  ASSERT_TRUE(shell->build_window(o));
  ASSERT_TRUE(setup_app(app, nullptr));
  auto calls = shell->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "build_window:main"), 1);

  auto failing = std::make_shared<test::FakeShell>();
  AppHandle app2{std::make_shared<AppState>(), failing, rt.executor(), runtime::system_clock()};
  failing->fail("build_window", "no display");
  EXPECT_EQ(setup_app(app2, nullptr).error(), "no display");

  auto no_tray = std::make_shared<test::FakeShell>();
  AppHandle app3{std::make_shared<AppState>(), no_tray, rt.executor(), runtime::system_clock()};
  no_tray->fail("build_tray", "no tray host");
  EXPECT_EQ(setup_app(app3, nullptr).error(), "no tray host");
}
