#include "commands/settings.hpp"

#include "accounts/settings.hpp"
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
std::expected<std::shared_ptr<db::Pool>, std::string> settings_pool(const core::AppState& state) {
  auto pool = core::held_pool(state);
  if (!pool) return std::unexpected(std::string(kSettingsNoPool));
  return pool;
}

template <class T>
std::expected<T, std::string> settings_arg(const wire::CommandArgs& a, std::string_view key) {
  return a.required<T>(key);
}

}  // namespace

runtime::awaitable<CommandReply> get_tenant_config_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(
      *app.state,
      [](db::Pool& p) -> CommandReply {
        auto config = accounts::load_app_settings(p);
        if (!config) return std::unexpected(config.error().to_string());
        return wire::write(*config);
      },
      kSettingsNoPool);
}

runtime::awaitable<CommandReply> set_planning_config_command(core::AppHandle app, nlohmann::json args) {
  auto pool = settings_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  wire::CommandArgs a("set_planning_config", args);
  auto start = settings_arg<std::string>(a, "workingHoursStart");
  if (!start) co_return std::unexpected(start.error());
  auto end = settings_arg<std::string>(a, "workingHoursEnd");
  if (!end) co_return std::unexpected(end.error());
  auto weekdays = settings_arg<std::uint8_t>(a, "workingWeekdays");
  if (!weekdays) co_return std::unexpected(weekdays.error());
  auto grid = settings_arg<std::uint8_t>(a, "gridMinutes");
  if (!grid) co_return std::unexpected(grid.error());
  accounts::SetPlanningConfigBody body{*start, *end, *weekdays, *grid};
  auto saved_job = run_on(*pool, [body](db::Pool& p) { return accounts::set_planning_config(p, body); });
  auto saved = co_await std::move(saved_job);
  if (!saved) co_return std::unexpected(saved.error());
  core::emit_app_event(app, core::event::TenantConfigUpdated{});
  core::record_local_audit(*app.state, "settings.planning_config_update",
                           nlohmann::json{{"working_hours_start", *start},
                                          {"working_hours_end", *end},
                                          {"working_weekdays", *weekdays},
                                          {"grid_minutes", *grid}});
  co_return wire::write(*saved);
}

runtime::awaitable<CommandReply> set_attendance_correction_command(core::AppHandle app, nlohmann::json args) {
  auto pool = settings_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  wire::CommandArgs a("set_attendance_correction", args);
  accounts::SetAttendanceCorrectionBody body;
  auto late = settings_arg<bool>(a, "lateStartEnabled");
  if (!late) co_return std::unexpected(late.error());
  auto late_max = settings_arg<std::uint8_t>(a, "lateStartMaxMinutes");
  if (!late_max) co_return std::unexpected(late_max.error());
  auto finish = settings_arg<bool>(a, "earlyFinishEnabled");
  if (!finish) co_return std::unexpected(finish.error());
  auto finish_max = settings_arg<std::uint8_t>(a, "earlyFinishMaxMinutes");
  if (!finish_max) co_return std::unexpected(finish_max.error());
  auto ignore_exit = settings_arg<bool>(a, "earlyFinishIgnoreEducatorExit");
  if (!ignore_exit) co_return std::unexpected(ignore_exit.error());
  auto early = settings_arg<bool>(a, "earlyStartEnabled");
  if (!early) co_return std::unexpected(early.error());
  auto early_max = settings_arg<std::uint8_t>(a, "earlyStartMaxMinutes");
  if (!early_max) co_return std::unexpected(early_max.error());
  body.late_start_enabled = *late;
  body.late_start_max_minutes = *late_max;
  body.early_finish_enabled = *finish;
  body.early_finish_max_minutes = *finish_max;
  body.early_finish_ignore_educator_exit = *ignore_exit;
  body.early_start_enabled = *early;
  body.early_start_max_minutes = *early_max;
  auto saved_job = run_on(*pool, [body](db::Pool& p) { return accounts::set_attendance_correction(p, body); });
  auto saved = co_await std::move(saved_job);
  if (!saved) co_return std::unexpected(saved.error());
  core::emit_app_event(app, core::event::TenantConfigUpdated{});
  core::record_local_audit(*app.state, "settings.attendance_correction_update",
                           nlohmann::json{{"late_start_enabled", body.late_start_enabled},
                                          {"late_start_max_minutes", body.late_start_max_minutes},
                                          {"early_finish_enabled", body.early_finish_enabled},
                                          {"early_finish_max_minutes", body.early_finish_max_minutes},
                                          {"early_finish_ignore_educator_exit", body.early_finish_ignore_educator_exit},
                                          {"early_start_enabled", body.early_start_enabled},
                                          {"early_start_max_minutes", body.early_start_max_minutes}});
  co_return wire::write(*saved);
}

runtime::awaitable<CommandReply> get_notification_prefs_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(
      *app.state,
      [](db::Pool& p) -> CommandReply {
        auto mode = accounts::load_notification_mode(p);
        if (!mode) return std::unexpected(mode.error());
        return wire::write(accounts::NotificationPrefs{*mode});
      },
      kSettingsNoPool);
}

runtime::awaitable<CommandReply> set_notification_prefs_command(core::AppHandle app, nlohmann::json args) {
  auto pool = settings_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  wire::CommandArgs a("set_notification_prefs", args);
  auto prefs = a.required<accounts::NotificationPrefs>("prefs");
  if (!prefs) co_return std::unexpected(prefs.error());
  auto mode_job = run_on(*pool, [m = prefs->mode](db::Pool& p) { return accounts::set_notification_mode(p, m); });
  auto mode = co_await std::move(mode_job);
  if (!mode) co_return std::unexpected(mode.error());
  core::record_local_audit(*app.state, "settings.notification_prefs_update", nlohmann::json{{"mode", *mode}});
  co_return wire::write(accounts::NotificationPrefs{*mode});
}

runtime::awaitable<CommandReply> get_plan_filter_prefs_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(*app.state, [](db::Pool& p) -> CommandReply { return wire::write(accounts::load_plan_filter_prefs(p)); });
}

runtime::awaitable<CommandReply> set_plan_filter_prefs_command(core::AppHandle app, nlohmann::json args) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  wire::CommandArgs a("set_plan_filter_prefs", args);
  auto entry = a.required<bool>("onlyEntry");
  if (!entry) co_return std::unexpected(entry.error());
  auto planned = a.required<bool>("onlyPlanned");
  if (!planned) co_return std::unexpected(planned.error());
  auto done_job = run_on(*pool, [prefs = accounts::PlanFilterPrefs{*entry, *planned}](db::Pool& p) { return accounts::set_plan_filter_prefs(p, prefs); });
  auto done = co_await std::move(done_job);
  if (!done) co_return std::unexpected(done.error());
  co_return std::string("null");
}

runtime::awaitable<CommandReply> get_keep_awake_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(*app.state,
                             [](db::Pool& p) -> CommandReply { return std::string(accounts::load_keep_awake(p) ? "true" : "false"); });
}

runtime::awaitable<CommandReply> set_keep_awake_command(core::AppHandle app, nlohmann::json args) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  wire::CommandArgs a("set_keep_awake", args);
  auto enabled = a.required<bool>("enabled");
  if (!enabled) co_return std::unexpected(enabled.error());
  auto stored_job = run_on(*pool, [on = *enabled](db::Pool& p) { return accounts::store_keep_awake(p, on); });
  auto stored = co_await std::move(stored_job);
  if (!stored) co_return std::unexpected(stored.error());
  if (auto applied = platform::apply_keep_awake(*enabled); !applied) co_return std::unexpected(applied.error());
  core::record_local_audit(*app.state, "settings.keep_awake_update", nlohmann::json{{"enabled", *enabled}});
  co_return std::string("null");
}

runtime::awaitable<CommandReply> get_polling_interval_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(*app.state,
                             [](db::Pool& p) -> CommandReply { return std::to_string(accounts::load_polling_interval(p)); });
}

runtime::awaitable<CommandReply> set_polling_interval_command(core::AppHandle app, nlohmann::json args) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  wire::CommandArgs a("set_polling_interval", args);
  auto seconds = a.required<std::uint64_t>("seconds");
  if (!seconds) co_return std::unexpected(seconds.error());
  auto change_job = run_on(*pool, [s = *seconds](db::Pool& p) { return accounts::store_polling_interval(p, s); });
  auto change = co_await std::move(change_job);
  if (!change) co_return std::unexpected(change.error());
  // The running poller takes the new interval for its next wait; no restart.
  if (auto handle = app.state->poller->get(); handle && *handle) pollers::send_polling_interval(*handle, change->after);
  core::record_local_audit(*app.state, "settings.polling_interval_update",
                           nlohmann::json{{"before", change->before ? nlohmann::json(*change->before) : nlohmann::json()},
                                          {"after", change->after}});
  co_return std::string("null");
}

}  // namespace quorel::commands
