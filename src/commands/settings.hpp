// The settings commands: the institution's calendar and tolerances, and the small preferences
// of the settings row (notifications, plan filter, keep-awake, polling interval).
#pragma once

#include "commands/reply.hpp"

namespace quorel::commands {

// "pool not ready" without a database.
runtime::awaitable<CommandReply> get_tenant_config_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_planning_config_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_attendance_correction_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> get_notification_prefs_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_notification_prefs_command(core::AppHandle app, nlohmann::json args);

// "pool_unavailable" without a database.
runtime::awaitable<CommandReply> get_plan_filter_prefs_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_plan_filter_prefs_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> get_keep_awake_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_keep_awake_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> get_polling_interval_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_polling_interval_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
