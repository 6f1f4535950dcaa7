// A small plain-text log of what happens to the main window, the tray and the webview.
// Off unless QUOREL_WINDOW_DEBUG is on; while off a write costs one check.
#pragma once

#include "platform/shell.hpp"
#include "runtime/clock.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::desktop {

inline constexpr std::uintmax_t kWindowDebugRotateBytes = 5242880;

// Whether QUOREL_WINDOW_DEBUG is exactly "true", "TRUE" or "1".
bool window_debug_enabled();

// Creates the folder, switches the log on (the first path set stays) and writes "log.init".
std::expected<std::filesystem::path, std::string> init_window_debug_log(const std::filesystem::path& folder);
// Switches the log off and forgets its path. The program never calls it (its log stays where it was
// first set); tests that share one process call it so that each case starts with the log off.
void reset_window_debug_log_for_tests();
// One line; line breaks and other control characters in either text are written as escapes.
void write_window_debug_line(std::string_view event, std::string_view detail);

std::string format_window_flag(const std::expected<bool, std::string>& answer);
std::string describe_window_state(const platform::Window& window);
void append_renderer_debug_line(std::string_view event, std::optional<std::string_view> detail);

// One line as written, without the line feed.
std::string format_window_debug_line(std::chrono::system_clock::time_point at, long pid, std::string_view event,
                                     std::string_view detail);
// Local time in RFC 3339 with the UTC offset; fraction of 3, 6 or 9 digits as needed, none when zero.
std::string local_rfc3339(std::chrono::system_clock::time_point at);

// Four snapshots of the main window after 250, 1000, 3000 and 10000 ms.
runtime::awaitable<void> log_startup_window_snapshot(std::shared_ptr<platform::Shell> shell,
                                                     std::shared_ptr<runtime::Clock> clock);

}  // namespace quorel::desktop
