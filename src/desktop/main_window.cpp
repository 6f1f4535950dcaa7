#include "desktop/main_window.hpp"

#include "platform/process.hpp"
#include "desktop/webview_recovery.hpp"
#include "desktop/window_debug_log.hpp"
#include "log/log.hpp"
#include "platform/paths.hpp"
#include "runtime/task.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace quorel::desktop {

namespace {

using platform::Shell;
using platform::Window;

constexpr bool kDebugAssertions =
#ifdef NDEBUG
    false;
#else
    true;
#endif

// Writes "{prefix}.ok" with the state, or "{prefix}.error" with the error and the state.
void outcome_line(std::string_view prefix, const std::expected<void, std::string>& r, const Window& w) {
  if (r) {
    write_window_debug_line(fmt::format("{}.ok", prefix), describe_window_state(w));
  } else {
    write_window_debug_line(fmt::format("{}.error", prefix),
                            fmt::format("error={} {}", r.error(), describe_window_state(w)));
  }
}

void open_window_debug_log() {
  auto folder = platform::app_data_dir();
  if (!folder) {
    std::fprintf(stderr, "application config dir lookup failed: %s\n", folder.error().c_str());
    return;
  }
  auto path = init_window_debug_log(*folder);
  if (!path) {
    std::fprintf(stderr, "window debug log init failed: %s\n", path.error().c_str());
    return;
  }
  write_window_debug_line("setup.log.ready", fmt::format("path={} version={} debug_assertions={}", path->string(),
                                                         QUOREL_VERSION, kDebugAssertions ? "true" : "false"));
}

}  // namespace

std::expected<std::shared_ptr<Window>, std::string> build_main_window(Shell& shell) {
  platform::WindowOptions o;
  o.label = std::string(kMainWindowLabel);
  o.title = "Quorel";
  o.width = 1280;
  o.height = 800;
  o.min_width = 1024;
  o.min_height = 600;
  o.resizable = true;
  o.visible = true;
  if (auto dir = platform::env("WEBVIEW2_USER_DATA_FOLDER")) {
    o.data_directory = *dir;
    write_window_debug_line("setup.main_window.data_dir", "path=" + *dir);
  } else {
    write_window_debug_line("setup.main_window.data_dir.missing", "");
  }
  auto w = shell.build_window(o);
  if (!w) return w;
  write_window_debug_line("setup.main_window.created", describe_window_state(**w));
  return w;
}

std::expected<void, std::string> setup_app(const core::AppHandle& app, const desktop::BootstrapTask& bootstrap) {
  bool window_debug = window_debug_enabled();
  if (window_debug) open_window_debug_log();

  if (!app.shell->get_window(kMainWindowLabel)) {
    if (auto w = build_main_window(*app.shell); !w) return std::unexpected(w.error());
  }
  if (auto w = app.shell->get_window(kMainWindowLabel)) {
    write_window_debug_line("setup.main_window.initial", describe_window_state(*w));
    webview_recovery::arm_webview_recovery(app, *w);
  } else {
    write_window_debug_line("setup.main_window.missing", "");
  }

  if (window_debug) runtime::spawn(app.executor, log_startup_window_snapshot(app.shell, app.clock));

  write_window_debug_line("setup.bootstrap.spawn", "");
  if (bootstrap) runtime::spawn(app.executor, bootstrap(app));

  write_window_debug_line("setup.tray.build.start", "");
  if (auto r = build_tray(*app.shell); !r) return r;
  write_window_debug_line("setup.tray.build.ok", "");
  return {};
}

std::uint64_t elapsed_since_start_ms(std::optional<std::chrono::steady_clock::time_point> start,
                                     std::chrono::steady_clock::time_point now) {
  if (!start || now <= *start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *start).count());
}

void handle_main_close_request(Window& window, platform::WindowEvent& event, std::uint64_t elapsed_ms) {
  const std::string lib(log::kRoot);
  write_window_debug_line("window.close_requested",
                          fmt::format("elapsed_ms={} {}", elapsed_ms, describe_window_state(window)));
  event.prevent_close = true;
  if (elapsed_ms < kStartupCloseGuardMs) {
    // Some desktops send a close while the window first maps; the user never asked for it.
    log::warn(lib, "spurious close during startup; re-showing", {{"elapsed_ms", std::to_string(elapsed_ms)}});
    write_window_debug_line("window.close_requested.startup_guard", "action=show_unminimize_focus");
    outcome_line("window.show.after_startup_guard", window.show(), window);
    (void)window.unminimize();
    (void)window.set_focus();
    return;
  }
  log::info(lib, "user close — hiding to tray", {{"elapsed_ms", std::to_string(elapsed_ms)}});
  write_window_debug_line("window.close_requested.user_close", "action=hide_to_tray");
  outcome_line("window.hide.after_close_requested", window.hide(), window);
}

void on_main_window_event(Shell&, Window& window, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::close_requested || window.label() != kMainWindowLabel) return;
  handle_main_close_request(window, event,
                            elapsed_since_start_ms(platform::recorded_start_instant(), std::chrono::steady_clock::now()));
}

void show_main_window(Shell& shell) {
  auto w = shell.get_window(kMainWindowLabel);
  if (!w) {
    write_window_debug_line("window.show_main.missing_window", "");
    return;
  }
  write_window_debug_line("window.show_main.before", describe_window_state(*w));
  outcome_line("window.unminimize", w->unminimize(), *w);
  outcome_line("window.show", w->show(), *w);
  outcome_line("window.set_focus", w->set_focus(), *w);
}

std::expected<void, std::string> build_tray(Shell& shell) {
  write_window_debug_line("tray.build.start", "");
  platform::TrayOptions t;
  t.id = "main";
  t.tooltip = "Quorel";
  t.menu = {
      {"tray_show", "Göster", true, std::nullopt},
      {"tray_hide", "Gizle", true, std::nullopt},
      {"tray_quit", "Çıkış", true, std::nullopt},
  };
  t.menu_on_left_click = false;
  t.default_window_icon = true;
  t.on_menu = on_tray_menu_event;
  t.on_icon = on_tray_icon_event;
  if (auto r = shell.build_tray(std::move(t)); !r) return r;
  write_window_debug_line("tray.build.ok", "");
  return {};
}

void on_tray_menu_event(Shell& shell, const std::string& item_id) {
  if (item_id == "tray_show") {
    write_window_debug_line("tray.menu.show", "action=show_main_window");
    show_main_window(shell);
  } else if (item_id == "tray_hide") {
    write_window_debug_line("tray.menu.hide", "action=hide_main_window");
    auto w = shell.get_window(kMainWindowLabel);
    if (!w) {
      write_window_debug_line("tray.menu.hide.missing_window", "");
      return;
    }
    write_window_debug_line("tray.menu.hide.before", describe_window_state(*w));
    outcome_line("tray.menu.hide", w->hide(), *w);
  } else if (item_id == "tray_quit") {
    write_window_debug_line("tray.menu.quit", "action=exit");
    shell.exit(0);
  }
}

void on_tray_icon_event(Shell& shell, const platform::TrayIconEvent& event) {
  using E = platform::TrayIconEvent;
  if (event.kind != E::Kind::click || event.button != E::Button::left || event.state != E::State::up) return;
  write_window_debug_line("tray.icon.left_click", "action=show_main_window");
  show_main_window(shell);
}

void on_second_instance(Shell& shell, const std::vector<std::string>&, const std::string&) {
  write_window_debug_line("single_instance", "second_instance_requested action=show_main_window");
  show_main_window(shell);
}

void on_page_load(Shell&, const platform::PageLoadEvent& event) {
  write_window_debug_line("webview.page_load",
                          fmt::format("label={} event={} url={}", event.label,
                                      event.phase == platform::PageLoadEvent::Phase::started ? "Started" : "Finished",
                                      event.url));
}

}  // namespace quorel::desktop
