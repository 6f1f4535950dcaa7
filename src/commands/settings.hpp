// The settings commands: the institution's calendar and tolerances, and the small preferences
// of the settings row (notifications, plan filter, keep-awake, polling interval).
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"

#include <cstdint>
#include <span>
#include <string_view>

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
// refusal; each looks for the database before it reads its arguments.
struct GetTenantConfig : Command<"get_tenant_config", NoArgs, accounts::TenantConfig> {};
struct SetPlanningConfig
    : Command<"set_planning_config", accounts::SetPlanningConfigBody,
              accounts::TenantConfig, kTenantConfigChanged>, PoolFirstRefusing<"pool not ready"> {};
struct SetAttendanceCorrection
    : Command<"set_attendance_correction", accounts::SetAttendanceCorrectionBody,
              accounts::TenantConfig, kTenantConfigChanged>, PoolFirstRefusing<"pool not ready"> {};
struct GetNotificationPrefs : Command<"get_notification_prefs", NoArgs, accounts::NotificationPrefs> {};
struct SetNotificationPrefs
    : Command<"set_notification_prefs", accounts::SetNotificationPrefsArgs,
              accounts::NotificationPrefs>, PoolFirstRefusing<"pool not ready"> {};
struct GetPlanFilterPrefs : Command<"get_plan_filter_prefs", NoArgs, accounts::PlanFilterPrefs> {};
struct SetPlanFilterPrefs : Command<"set_plan_filter_prefs", accounts::SetPlanFilterPrefsBody, void>, PoolFirst {};
struct GetKeepAwake : Command<"get_keep_awake", NoArgs, bool> {};
struct SetKeepAwake : Command<"set_keep_awake", accounts::SetKeepAwakeBody, void>, PoolFirst {};
struct GetPollingInterval : Command<"get_polling_interval", NoArgs, std::uint64_t> {};
struct SetPollingInterval : Command<"set_polling_interval", accounts::SetPollingIntervalBody, void>, PoolFirst {};

std::span<const CommandEntry> settings_commands();

}  // namespace quorel::commands
