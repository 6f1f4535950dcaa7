#include "commands/settings.hpp"

#include "accounts/records.hpp"
#include "accounts/settings.hpp"
#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "platform/power.hpp"
#include "pollers/activity_poller.hpp"
#include "runtime/runtime.hpp"
#include "runtime/slot.hpp"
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

// A change's step on `pool`, on the blocking pool.
template <class T, class Body>
runtime::awaitable<Outcome<Changed<T>>> settings_step(std::shared_ptr<db::Pool> pool, Body body,
                                                     std::expected<Changed<T>, std::string> (*step)(db::Pool&,
                                                                                                    const Body&)) {
  auto job = run_on(std::move(pool), [b = std::move(body), step](db::Pool& p) { return step(p, b); });
  co_return co_await std::move(job);
}

runtime::awaitable<Outcome<Changed<accounts::TenantConfig>>> set_planning_config(core::AppHandle app,
                                                                                 accounts::SetPlanningConfigBody body) {
  auto pool = settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  co_return co_await settings_step<accounts::TenantConfig>(*pool, std::move(body), &settings_steps::set_planning_config);
}

runtime::awaitable<Outcome<Changed<accounts::TenantConfig>>> set_attendance_correction(
    core::AppHandle app, accounts::SetAttendanceCorrectionBody body) {
  auto pool = settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  co_return co_await settings_step<accounts::TenantConfig>(*pool, std::move(body),
                                                           &settings_steps::set_attendance_correction);
}

runtime::awaitable<Outcome<Changed<accounts::NotificationPrefs>>> set_notification_prefs(
    core::AppHandle app, accounts::SetNotificationPrefsArgs body) {
  auto pool = settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  co_return co_await settings_step<accounts::NotificationPrefs>(*pool, std::move(body),
                                                                &settings_steps::set_notification_prefs);
}

runtime::awaitable<Outcome<Changed<void>>> set_keep_awake(core::AppHandle app, accounts::SetKeepAwakeBody body) {
  auto pool = held_settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  co_return co_await settings_step<void>(*pool, body, &settings_steps::set_keep_awake);
}

runtime::awaitable<Outcome<Changed<void>>> set_polling_interval(core::AppHandle app,
                                                                 accounts::SetPollingIntervalBody body) {
  auto pool = held_settings_pool(*app.state);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto job = run_on(*pool, [poller = app.state->poller, body](db::Pool& p) {
    return settings_steps::set_polling_interval(p, *poller, body);
  });
  co_return co_await std::move(job);
}

constexpr CommandEntry kSettingsCommands[] = {
    declared_on_pool<GetTenantConfig, &settings_steps::tenant_config>(),
    declared<SetPlanningConfig, set_planning_config>(),
    declared<SetAttendanceCorrection, set_attendance_correction>(),
    declared_on_pool<GetNotificationPrefs, &settings_steps::notification_prefs>(),
    declared<SetNotificationPrefs, set_notification_prefs>(),
    declared_on_pool<GetPlanFilterPrefs, &accounts::load_plan_filter_prefs>(),
    declared_on_pool<SetPlanFilterPrefs, &settings_steps::set_plan_filter_prefs>(),
    declared_on_pool<GetKeepAwake, &accounts::load_keep_awake>(),
    declared<SetKeepAwake, set_keep_awake>(),
    declared_on_pool<GetPollingInterval, &accounts::load_polling_interval>(),
    declared<SetPollingInterval, set_polling_interval>(),
};

}  // namespace

namespace settings_steps {

std::expected<accounts::TenantConfig, std::string> tenant_config(db::Pool& pool) {
  auto config = accounts::load_app_settings(pool);
  if (!config) return std::unexpected(config.error().to_string());
  return std::move(*config);
}

std::expected<accounts::NotificationPrefs, std::string> notification_prefs(db::Pool& pool) {
  auto mode = accounts::load_notification_mode(pool);
  if (!mode) return std::unexpected(std::move(mode.error()));
  return accounts::NotificationPrefs{std::move(*mode)};
}

std::expected<void, std::string> set_plan_filter_prefs(db::Pool& pool, const accounts::SetPlanFilterPrefsBody& body) {
  return accounts::set_plan_filter_prefs(pool, accounts::PlanFilterPrefs{body.only_entry, body.only_planned});
}

std::expected<Changed<accounts::TenantConfig>, std::string> set_planning_config(db::Pool& pool,
                                                                               const accounts::SetPlanningConfigBody& body) {
  auto saved = accounts::set_planning_config(pool, body);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return Changed<accounts::TenantConfig>{
      std::move(*saved), {}, AuditNote{"settings.planning_config_update", accounts::planning_config_audit_data(body)}};
}

std::expected<Changed<accounts::TenantConfig>, std::string> set_attendance_correction(
    db::Pool& pool, const accounts::SetAttendanceCorrectionBody& body) {
  auto saved = accounts::set_attendance_correction(pool, body);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return Changed<accounts::TenantConfig>{std::move(*saved),
                                         {},
                                         AuditNote{"settings.attendance_correction_update",
                                                   accounts::attendance_correction_audit_data(body)}};
}

std::expected<Changed<accounts::NotificationPrefs>, std::string> set_notification_prefs(
    db::Pool& pool, const accounts::SetNotificationPrefsArgs& body) {
  auto mode = accounts::set_notification_mode(pool, body.prefs.mode);
  if (!mode) return std::unexpected(std::move(mode.error()));
  return Changed<accounts::NotificationPrefs>{
      accounts::NotificationPrefs{*mode}, {}, AuditNote{"settings.notification_prefs_update", nlohmann::json{{"mode", *mode}}}};
}

std::expected<Changed<void>, std::string> set_keep_awake(db::Pool& pool, const accounts::SetKeepAwakeBody& body) {
  if (auto stored = accounts::store_keep_awake(pool, body.enabled); !stored) return std::unexpected(std::move(stored.error()));
  if (auto applied = platform::apply_keep_awake(body.enabled); !applied) return std::unexpected(std::move(applied.error()));
  return Changed<void>{{}, AuditNote{"settings.keep_awake_update", nlohmann::json{{"enabled", body.enabled}}}};
}

std::expected<Changed<void>, std::string> set_polling_interval(
    db::Pool& pool, const runtime::Slot<std::shared_ptr<runtime::StoppableTask>>& poller,
    const accounts::SetPollingIntervalBody& body) {
  auto change = accounts::store_polling_interval(pool, body.seconds);
  if (!change) return std::unexpected(std::move(change.error()));
  if (auto handle = poller.get(); handle && *handle) pollers::send_polling_interval(*handle, change->after);
  return Changed<void>{{},
                       AuditNote{"settings.polling_interval_update",
                                 nlohmann::json{{"before", change->before ? nlohmann::json(*change->before) : nlohmann::json()},
                                                {"after", change->after}}}};
}

}  // namespace settings_steps

std::span<const CommandEntry> settings_commands() { return kSettingsCommands; }

}  // namespace quorel::commands
