// The settings commands: the institution's calendar and tolerances, and the small preferences
// of the settings row (notifications, plan filter, keep-awake, polling interval).
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "db/fwd.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quorel::runtime {
template <class T>
class Slot;
struct StoppableTask;
}  // namespace quorel::runtime

// The records are named, not used: their headers come with the units that read them.
namespace quorel::accounts {
struct NotificationPrefs;
struct PlanFilterPrefs;
struct SetAttendanceCorrectionBody;
struct SetKeepAwakeBody;
struct SetNotificationPrefsArgs;
struct SetPlanFilterPrefsBody;
struct SetPlanningConfigBody;
struct SetPollingIntervalBody;
struct TenantConfig;
}  // namespace quorel::accounts

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;

// The settings commands, declared once (commands/declare.hpp). Those of the calendar and the
// notifications refuse with "pool not ready" without a database, the others with the pool's own
// refusal; each looks for the database before it reads its arguments. The changes' web routes run
// the same steps (`settings_steps` below); the web answers {"ok":true} for a null, and logs any
// failure before its 500 under the wording of its old answer.
inline constexpr std::string_view kSettingsReadFailure = "api iç hata: ";
inline constexpr std::string_view kSettingsWriteFailure = "api yazma hatası: ";
struct GetTenantConfig : Command<"get_tenant_config", NoArgs, accounts::TenantConfig>, PoolMissing<"pool not ready"> {};
struct SetPlanningConfig
    : Command<"set_planning_config", accounts::SetPlanningConfigBody,
              accounts::TenantConfig, kTenantConfigChanged>, PoolFirstRefusing<"pool not ready"> {
  static constexpr WebForm web{.failure_log = kSettingsReadFailure};
};
struct SetAttendanceCorrection
    : Command<"set_attendance_correction", accounts::SetAttendanceCorrectionBody,
              accounts::TenantConfig, kTenantConfigChanged>, PoolFirstRefusing<"pool not ready"> {
  static constexpr WebForm web{.failure_log = kSettingsReadFailure};
};
struct GetNotificationPrefs : Command<"get_notification_prefs", NoArgs, accounts::NotificationPrefs>, PoolMissing<"pool not ready"> {};
// The web route also takes the preferences record itself as its body (web_api/settings.cpp).
struct SetNotificationPrefs
    : Command<"set_notification_prefs", accounts::SetNotificationPrefsArgs,
              accounts::NotificationPrefs, kAudited>, PoolFirstRefusing<"pool not ready"> {
  static constexpr WebForm web{.failure_log = kSettingsReadFailure};
};
struct GetPlanFilterPrefs : Command<"get_plan_filter_prefs", NoArgs, accounts::PlanFilterPrefs> {};
struct SetPlanFilterPrefs : Command<"set_plan_filter_prefs", accounts::SetPlanFilterPrefsBody, void>, PoolFirst {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct GetKeepAwake : Command<"get_keep_awake", NoArgs, bool> {};
struct SetKeepAwake : Command<"set_keep_awake", accounts::SetKeepAwakeBody, void, kAudited>, PoolFirst {
  static constexpr WebForm web{.answer = WebAnswer::done, .failure_log = kSettingsWriteFailure};
};
struct GetPollingInterval : Command<"get_polling_interval", NoArgs, std::uint64_t> {};
struct SetPollingInterval : Command<"set_polling_interval", accounts::SetPollingIntervalBody, void, kAudited>, PoolFirst {
  static constexpr WebForm web{.answer = WebAnswer::done, .failure_log = kSettingsWriteFailure};
};

// The steps of the settings' reads and changes, written once: the desktop runs them with the held
// pool on the blocking pool, the web route with its own on its thread. Each change answers its
// value and its audit record, or the failure's text.
namespace settings_steps {
std::expected<accounts::TenantConfig, std::string> tenant_config(db::Pool& pool);
std::expected<accounts::NotificationPrefs, std::string> notification_prefs(db::Pool& pool);
std::expected<void, std::string> set_plan_filter_prefs(db::Pool& pool, const accounts::SetPlanFilterPrefsBody& body);
std::expected<Changed<accounts::TenantConfig>, std::string> set_planning_config(db::Pool& pool,
                                                                               const accounts::SetPlanningConfigBody& body);
std::expected<Changed<accounts::TenantConfig>, std::string> set_attendance_correction(
    db::Pool& pool, const accounts::SetAttendanceCorrectionBody& body);
std::expected<Changed<accounts::NotificationPrefs>, std::string> set_notification_prefs(
    db::Pool& pool, const accounts::SetNotificationPrefsArgs& body);
// Stored, then applied to this computer.
std::expected<Changed<void>, std::string> set_keep_awake(db::Pool& pool, const accounts::SetKeepAwakeBody& body);
// Stored, then taken by the running poller (the slot's) for its next wait; no restart.
std::expected<Changed<void>, std::string> set_polling_interval(
    db::Pool& pool, const runtime::Slot<std::shared_ptr<runtime::StoppableTask>>& poller,
    const accounts::SetPollingIntervalBody& body);
}  // namespace settings_steps

std::span<const CommandEntry> settings_commands();

}  // namespace quorel::commands
