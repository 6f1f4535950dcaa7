// The plan and day commands and their shared frame: the readiness guards, the immediate recompute
// after a plan change, the client-mode guards and the stop of the mobile side.
#pragma once

#include "client_runtime/fwd.hpp"
#include "commands/reply.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::commands {

// Recomputes the day of a plan time at once; no pool does nothing, a failure is only logged.
runtime::awaitable<void> recompute_after_manual_plan(core::AppHandle app, std::string iso);

// What follows a committed plan change, in this order: the immediate recompute of the plan's day,
// the audit record, plans_updated and the screens' refresh. None of them can fail the command.
runtime::awaitable<void> after_plan_change(core::AppHandle app, std::string iso, std::string action,
                                           nlohmann::json audit_data);

// Queues the day of a plan time for the auto-compute worker.
void recompute_days_of_plans(const core::AppState& state, std::string_view text);

// Outside client mode: none. In client mode: the runtime, or "client_not_ready" without one.
std::expected<std::optional<std::shared_ptr<client_runtime::ClientRuntime>>, std::string>
client_runtime_if_client_mode(const core::AppState& state);
// The runtime in client mode, else "client_not_ready".
std::expected<std::shared_ptr<client_runtime::ClientRuntime>, std::string> require_client_runtime(
    const core::AppState& state);

// The handlers.
runtime::awaitable<CommandReply> compute_actual_plans_for_date_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> compute_actual_plans_for_date_with_overrides_command(core::AppHandle app,
                                                                                     nlohmann::json args);
runtime::awaitable<CommandReply> get_day_compute_override_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> reset_day_compute_override_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> compute_comparison_for_date_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> get_presence_for_date_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> compute_lesson_preview_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> create_manual_plan_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> update_manual_plan_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> delete_manual_plan_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> delete_plans_for_date_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_plan_student_service_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
