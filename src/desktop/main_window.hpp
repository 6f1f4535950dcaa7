// The main window, the tray and the window's life: a close hides to the tray (or, right after
// start, shows the window again); the tray's "Çıkış" ends the program.
#pragma once

#include "core/app.hpp"
#include "platform/shell.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorel::desktop {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::uint64_t kStartupCloseGuardMs = 3000;

// The bootstrap task the setup hook spawns.
using BootstrapTask = std::function<runtime::awaitable<void>(core::AppHandle)>;

// The setup hook: main window, webview recovery, window snapshots, bootstrap, tray.
std::expected<void, std::string> setup_app(const core::AppHandle& app, const desktop::BootstrapTask& bootstrap);

std::expected<std::shared_ptr<platform::Window>, std::string> build_main_window(platform::Shell& shell);
std::expected<void, std::string> build_tray(platform::Shell& shell);
void show_main_window(platform::Shell& shell);

// Whole milliseconds since the start instant; 0 when none was recorded.
std::uint64_t elapsed_since_start_ms(std::optional<std::chrono::steady_clock::time_point> start,
                                     std::chrono::steady_clock::time_point now);

// The window-event handler; a close request of "main" is handled with the time since start.
void on_main_window_event(platform::Shell& shell, platform::Window& window, platform::WindowEvent& event);
void handle_main_close_request(platform::Window& window, platform::WindowEvent& event, std::uint64_t elapsed_ms);

void on_page_load(platform::Shell& shell, const platform::PageLoadEvent& event);
void on_second_instance(platform::Shell& shell, const std::vector<std::string>& args, const std::string& cwd);
void on_tray_menu_event(platform::Shell& shell, const std::string& item_id);
void on_tray_icon_event(platform::Shell& shell, const platform::TrayIconEvent& event);

}  // namespace quorel::desktop
