// Webview recovery: when the main window's browser process dies the window is built again, when
// its render process dies the page is reloaded; every failure is reported. At most 5 recoveries
// per window within 300 s.
#pragma once

#include "core/app.hpp"
#include "platform/shell.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::desktop::webview_recovery {

inline constexpr std::size_t kMaxRecoveries = 5;
inline constexpr std::chrono::seconds kRecoveryWindow{300};

struct RecoveryLimiter {
  std::mutex mu;
  std::deque<std::chrono::steady_clock::time_point> accepted;
};

// What the handler of one window owns. The shell is held weakly: the shell owns the window,
// which owns the handler.
struct RecoveryContext {
  std::weak_ptr<platform::Shell> shell;
  boost::asio::any_io_executor executor;
  std::shared_ptr<runtime::Clock> clock;
  std::string label;
  std::shared_ptr<RecoveryLimiter> limiter = std::make_shared<RecoveryLimiter>();
};

// Drops entries 300 or more whole seconds old; refuses while 5 remain, else records `now`.
bool allow_recovery(RecoveryLimiter& limiter, std::chrono::steady_clock::time_point now);

// A log record (WARN), a window debug line and a warning message to the crash reporter.
void report_recovery_event(std::string_view event, std::string_view detail);

void arm_webview_recovery(const core::AppHandle& app, platform::Window& window);

void on_webview_process_failed(const RecoveryContext& context, std::optional<std::uint32_t> kind,
                               std::shared_ptr<platform::Webview> sender);

// Destroys the window, waits up to 50 x 100 ms for it to be gone, builds and arms a new one.
runtime::awaitable<void> recreate_main_window(RecoveryContext context);

}  // namespace quorel::desktop::webview_recovery
