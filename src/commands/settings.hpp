// The settings commands: the institution's calendar and tolerances, and the small preferences
// of the settings row (notifications, plan filter, keep-awake, polling interval).
#pragma once

#include "commands/follow_up.hpp"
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
struct GetTenantConfig {
  static constexpr std::string_view name = "get_tenant_config";
  using Body = NoArgs;
  using Answer = accounts::TenantConfig;
};
struct SetPlanningConfig {
  static constexpr std::string_view name = "set_planning_config";
  using Body = accounts::SetPlanningConfigBody;
  using Answer = accounts::TenantConfig;
  static constexpr bool pool_first = true;
  static constexpr std::string_view pool_missing = "pool not ready";
  static constexpr FollowUp follow_up = kTenantConfigChanged;
};
struct SetAttendanceCorrection {
  static constexpr std::string_view name = "set_attendance_correction";
  using Body = accounts::SetAttendanceCorrectionBody;
  using Answer = accounts::TenantConfig;
  static constexpr bool pool_first = true;
  static constexpr std::string_view pool_missing = "pool not ready";
  static constexpr FollowUp follow_up = kTenantConfigChanged;
};
struct GetNotificationPrefs {
  static constexpr std::string_view name = "get_notification_prefs";
  using Body = NoArgs;
  using Answer = accounts::NotificationPrefs;
};
struct SetNotificationPrefs {
  static constexpr std::string_view name = "set_notification_prefs";
  using Body = accounts::SetNotificationPrefsArgs;
  using Answer = accounts::NotificationPrefs;
  static constexpr bool pool_first = true;
  static constexpr std::string_view pool_missing = "pool not ready";
};
struct GetPlanFilterPrefs {
  static constexpr std::string_view name = "get_plan_filter_prefs";
  using Body = NoArgs;
  using Answer = accounts::PlanFilterPrefs;
};
struct SetPlanFilterPrefs {
  static constexpr std::string_view name = "set_plan_filter_prefs";
  using Body = accounts::SetPlanFilterPrefsBody;
  using Answer = void;
  static constexpr bool pool_first = true;
};
struct GetKeepAwake {
  static constexpr std::string_view name = "get_keep_awake";
  using Body = NoArgs;
  using Answer = bool;
};
struct SetKeepAwake {
  static constexpr std::string_view name = "set_keep_awake";
  using Body = accounts::SetKeepAwakeBody;
  using Answer = void;
  static constexpr bool pool_first = true;
};
struct GetPollingInterval {
  static constexpr std::string_view name = "get_polling_interval";
  using Body = NoArgs;
  using Answer = std::uint64_t;
};
struct SetPollingInterval {
  static constexpr std::string_view name = "set_polling_interval";
  using Body = accounts::SetPollingIntervalBody;
  using Answer = void;
  static constexpr bool pool_first = true;
};

std::span<const CommandEntry> settings_commands();

}  // namespace quorel::commands
