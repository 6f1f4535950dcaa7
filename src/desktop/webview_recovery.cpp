#include "desktop/webview_recovery.hpp"

#include "desktop/main_window.hpp"
#include "desktop/window_debug_log.hpp"
#include "log/log.hpp"
#include "runtime/task.hpp"
#include "telemetry/crash_reporter.hpp"

#include <fmt/format.h>

namespace quorel::desktop::webview_recovery {

namespace {

void arm(RecoveryContext context, platform::Window& window) {
  auto ctx = std::make_shared<const RecoveryContext>(std::move(context));
  auto handler = [ctx](std::optional<std::uint32_t> kind, std::shared_ptr<platform::Webview> sender) {
    on_webview_process_failed(*ctx, kind, std::move(sender));
  };
  if (auto r = window.on_process_failed(std::move(handler)); !r) {
    report_recovery_event("webview.recovery.attach_failed", fmt::format("label={} error={}", ctx->label, r.error()));
    return;
  }
  write_window_debug_line("webview.recovery.armed", fmt::format("label={}", ctx->label));
}

}  // namespace

bool allow_recovery(RecoveryLimiter& limiter, std::chrono::steady_clock::time_point now) {
  std::lock_guard lk(limiter.mu);
  std::erase_if(limiter.accepted, [&](auto t) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - t) >= kRecoveryWindow;
  });
  if (limiter.accepted.size() >= kMaxRecoveries) return false;
  limiter.accepted.push_back(now);
  return true;
}

void report_recovery_event(std::string_view event, std::string_view detail) {
  log::warn(log::target("webview_recovery"), "webview recovery",
            {{"event", std::string(event)}, {"detail", std::string(detail)}});
  write_window_debug_line(event, detail);
  telemetry::capture_message(fmt::format("{}: {}", event, detail), telemetry::Level::warning);
}

void arm_webview_recovery(const core::AppHandle& app, platform::Window& window) {
  RecoveryContext ctx;
  ctx.shell = app.shell;
  ctx.executor = app.executor;
  ctx.clock = app.clock;
  ctx.label = window.label();
  arm(std::move(ctx), window);
}

void on_webview_process_failed(const RecoveryContext& context, std::optional<std::uint32_t> kind,
                               std::shared_ptr<platform::Webview> sender) {
  const auto& label = context.label;
  // A failure whose kind cannot be read is taken as the worst: the browser process is gone.
  std::uint32_t k = kind.value_or(0);
  switch (k) {
    case 0:
      if (!allow_recovery(*context.limiter, context.clock->steady_now())) {
        report_recovery_event("webview.recovery.rate_limited", fmt::format("label={} kind=browser_exited", label));
        break;
      }
      report_recovery_event("webview.recovery.browser_exited", fmt::format("label={} action=recreate", label));
      runtime::spawn(context.executor, recreate_main_window(context));
      break;
    case 1:
      if (!allow_recovery(*context.limiter, context.clock->steady_now())) {
        report_recovery_event("webview.recovery.rate_limited", fmt::format("label={} kind=render_exited", label));
        break;
      }
      report_recovery_event("webview.recovery.render_exited", fmt::format("label={} action=reload", label));
      if (!sender) {
        report_recovery_event("webview.recovery.reload_failed", fmt::format("label={} error=no_sender", label));
      } else if (auto r = sender->reload(); !r) {
        report_recovery_event("webview.recovery.reload_failed", fmt::format("label={} error={}", label, r.error()));
      }
      break;
    case 2:
      report_recovery_event("webview.recovery.render_unresponsive", fmt::format("label={} action=none", label));
      break;
    default:
      report_recovery_event("webview.recovery.process_failed",
                            fmt::format("label={} kind={} action=none", label, k));
      break;
  }
}

runtime::awaitable<void> recreate_main_window(RecoveryContext context) {
  auto shell = context.shell.lock();
  if (!shell) co_return;
  if (auto old = shell->get_window(context.label)) (void)old->destroy();
  for (int checks = 0; checks < 50; ++checks) {
    if (!shell->get_window(context.label)) break;
    co_await context.clock->sleep(std::chrono::milliseconds(100));
  }
  auto built = build_main_window(*shell);
  if (!built) {
    report_recovery_event("webview.recovery.recreate_failed",
                          fmt::format("label={} error={}", context.label, built.error()));
    co_return;
  }
  report_recovery_event("webview.recovery.window_recreated", fmt::format("label={}", context.label));
  RecoveryContext fresh;
  fresh.shell = context.shell;
  fresh.executor = context.executor;
  fresh.clock = context.clock;
  fresh.label = (*built)->label();
  arm(std::move(fresh), **built);
}

}  // namespace quorel::desktop::webview_recovery
