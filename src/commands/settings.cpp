#include "commands/settings.hpp"

#include "accounts/records.hpp"
#include "accounts/settings.hpp"
#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "platform/power.hpp"
#include "pollers/activity_poller.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

namespace quorel::commands {

namespace {

// The calendar and notification commands' own wording of a missing database.
constexpr const char* kSettingsNoPool = "pool not ready";
Outcome<std::shared_ptr<db::Pool>> settings_pool(const core::AppState& state, CommandError no_pool = kSettingsNoPool) {
  auto pool = core::held_pool(state);
  if (!pool) return std::unexpected(std::move(no_pool));
  return std::move(*pool);
}
Outcome<std::shared_ptr<db::Pool>> held_settings_pool(const core::AppState& state) {
  auto pool = core::held_pool(state);
  if (!pool) return std::unexpected(CommandError(std::move(pool.error())));
  return std::move(*pool);
}

runtime::awaitable<Outcome<accounts::TenantConfig>> get_tenant_config(core::AppHandle app, NoArgs) {
  auto pool = settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto job = run_on(*pool, [](db::Pool& p) -> std::expected<accounts::TenantConfig, std::string> {
    auto config = accounts::load_app_settings(p);
    if (!config) return std::unexpected(config.error().to_string());
    return std::move(*config);
  });
  co_return co_await std::move(job);
}

runtime::awaitable<Outcome<Changed<accounts::TenantConfig>>> set_planning_config(core::AppHandle app,
                                                                                 accounts::SetPlanningConfigBody body) {
  auto pool = settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto saved_job = run_on(*pool, [body](db::Pool& p) { return accounts::set_planning_config(p, body); });
  auto saved = co_await std::move(saved_job);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return Changed<accounts::TenantConfig>{
      std::move(*saved), {}, AuditNote{"settings.planning_config_update", accounts::planning_config_audit_data(body)}};
}

runtime::awaitable<Outcome<Changed<accounts::TenantConfig>>> set_attendance_correction(
    core::AppHandle app, accounts::SetAttendanceCorrectionBody body) {
  auto pool = settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto saved_job = run_on(*pool, [body](db::Pool& p) { return accounts::set_attendance_correction(p, body); });
  auto saved = co_await std::move(saved_job);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return Changed<accounts::TenantConfig>{std::move(*saved),
                                           {},
                                           AuditNote{"settings.attendance_correction_update",
                                                     accounts::attendance_correction_audit_data(body)}};
}

runtime::awaitable<Outcome<accounts::NotificationPrefs>> get_notification_prefs(core::AppHandle app, NoArgs) {
  auto pool = settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto job = run_on(*pool, [](db::Pool& p) -> std::expected<accounts::NotificationPrefs, std::string> {
    auto mode = accounts::load_notification_mode(p);
    if (!mode) return std::unexpected(mode.error());
    return accounts::NotificationPrefs{*mode};
  });
  co_return co_await std::move(job);
}

runtime::awaitable<Outcome<accounts::NotificationPrefs>> set_notification_prefs(core::AppHandle app,
                                                                                accounts::SetNotificationPrefsArgs body) {
  auto pool = settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto mode_job = run_on(*pool, [m = body.prefs.mode](db::Pool& p) { return accounts::set_notification_mode(p, m); });
  auto mode = co_await std::move(mode_job);
  if (!mode) co_return std::unexpected(std::move(mode.error()));
  core::record_local_audit(*app.state, "settings.notification_prefs_update", nlohmann::json{{"mode", *mode}});
  co_return accounts::NotificationPrefs{*mode};
}

runtime::awaitable<Outcome<accounts::PlanFilterPrefs>> get_plan_filter_prefs(core::AppHandle app, NoArgs) {
  auto pool = held_settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto job = run_on(*pool, [](db::Pool& p) -> std::expected<accounts::PlanFilterPrefs, std::string> {
    return accounts::load_plan_filter_prefs(p);
  });
  co_return co_await std::move(job);
}

runtime::awaitable<Outcome<void>> set_plan_filter_prefs(core::AppHandle app, accounts::SetPlanFilterPrefsBody body) {
  auto pool = held_settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto done_job = run_on(*pool, [prefs = accounts::PlanFilterPrefs{body.only_entry, body.only_planned}](db::Pool& p) {
    return accounts::set_plan_filter_prefs(p, prefs);
  });
  co_return co_await std::move(done_job);
}

runtime::awaitable<Outcome<bool>> get_keep_awake(core::AppHandle app, NoArgs) {
  auto pool = held_settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto job = run_on(*pool, [](db::Pool& p) -> std::expected<bool, std::string> { return accounts::load_keep_awake(p); });
  co_return co_await std::move(job);
}

runtime::awaitable<Outcome<void>> set_keep_awake(core::AppHandle app, accounts::SetKeepAwakeBody body) {
  auto pool = held_settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto stored_job = run_on(*pool, [on = body.enabled](db::Pool& p) { return accounts::store_keep_awake(p, on); });
  auto stored = co_await std::move(stored_job);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (auto applied = platform::apply_keep_awake(body.enabled); !applied) {
    co_return std::unexpected(CommandError(std::move(applied.error())));
  }
  core::record_local_audit(*app.state, "settings.keep_awake_update", nlohmann::json{{"enabled", body.enabled}});
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<std::uint64_t>> get_polling_interval(core::AppHandle app, NoArgs) {
  auto pool = held_settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto job = run_on(*pool, [](db::Pool& p) -> std::expected<std::uint64_t, std::string> {
    return accounts::load_polling_interval(p);
  });
  co_return co_await std::move(job);
}

runtime::awaitable<Outcome<void>> set_polling_interval(core::AppHandle app, accounts::SetPollingIntervalBody body) {
  auto pool = held_settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto change_job = run_on(*pool, [s = body.seconds](db::Pool& p) { return accounts::store_polling_interval(p, s); });
  auto change = co_await std::move(change_job);
  if (!change) co_return std::unexpected(std::move(change.error()));
  // The running poller takes the new interval for its next wait; no restart.
  if (auto handle = app.state->poller->get(); handle && *handle) pollers::send_polling_interval(*handle, change->after);
  core::record_local_audit(*app.state, "settings.polling_interval_update",
                           nlohmann::json{{"before", change->before ? nlohmann::json(*change->before) : nlohmann::json()},
                                          {"after", change->after}});
  co_return Outcome<void>{};
}

constexpr CommandEntry kSettingsCommands[] = {
    declared<GetTenantConfig, get_tenant_config>(),
    declared<SetPlanningConfig, set_planning_config>(),
    declared<SetAttendanceCorrection, set_attendance_correction>(),
    declared<GetNotificationPrefs, get_notification_prefs>(),
    declared<SetNotificationPrefs, set_notification_prefs>(),
    declared<GetPlanFilterPrefs, get_plan_filter_prefs>(),
    declared<SetPlanFilterPrefs, set_plan_filter_prefs>(),
    declared<GetKeepAwake, get_keep_awake>(),
    declared<SetKeepAwake, set_keep_awake>(),
    declared<GetPollingInterval, get_polling_interval>(),
    declared<SetPollingInterval, set_polling_interval>(),
};

}  // namespace

std::span<const CommandEntry> settings_commands() { return kSettingsCommands; }

}  // namespace quorel::commands
