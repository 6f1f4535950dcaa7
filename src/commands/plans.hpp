// The plan and day commands and their shared frame: the readiness guards, the immediate recompute
// after a plan change, the client-mode guards and the stop of the mobile side.
#pragma once

#include "client_runtime/fwd.hpp"
#include "attendance/day_views.hpp"
#include "commands/records.hpp"
#include "commands/reply.hpp"
#include "plans/records.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

namespace quorel::commands {

struct CommandEntry;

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

// The plan and day commands, declared once (commands/declare.hpp): the desktop's entries and the
// web routes are made from these.
struct ComputeActualPlansForDate {
  static constexpr std::string_view name = "compute_actual_plans_for_date";
  using Body = plans::DateBody;
  using Answer = attendance::DayRows;
};
struct ComputeActualPlansForDateWithOverrides {
  static constexpr std::string_view name = "compute_actual_plans_for_date_with_overrides";
  using Body = plans::RecomputeBody;
  using Answer = attendance::DayRows;
};
struct GetDayComputeOverride {
  static constexpr std::string_view name = "get_day_compute_override";
  using Body = plans::DateBody;
  using Answer = std::optional<db::DayComputeRules>;
};
struct ResetDayComputeOverride {
  static constexpr std::string_view name = "reset_day_compute_override";
  using Body = plans::DateBody;
  using Answer = attendance::DayRows;
};
struct ComputeComparisonForDate {
  static constexpr std::string_view name = "compute_comparison_for_date";
  using Body = plans::DateBody;
  using Answer = attendance::DayRows;
};
struct GetPresenceForDate {
  static constexpr std::string_view name = "get_presence_for_date";
  using Body = plans::DateBody;
  using Answer = std::vector<attendance::PresenceWindow>;
};
struct ComputeLessonPreview {
  static constexpr std::string_view name = "compute_lesson_preview";
  using Body = plans::LessonPreviewBody;
  using Answer = attendance::PlanDraft;
};
struct CreateManualPlan {
  static constexpr std::string_view name = "create_manual_plan";
  using Body = plans::CreatePlanBody;
  using Answer = std::int64_t;
};
struct UpdateManualPlan {
  static constexpr std::string_view name = "update_manual_plan";
  using Body = plans::UpdatePlanBody;
  using Answer = void;
};
struct DeleteManualPlan {
  static constexpr std::string_view name = "delete_manual_plan";
  using Body = plans::DeletePlanBody;
  using Answer = void;
};
struct DeletePlansForDate {
  static constexpr std::string_view name = "delete_plans_for_date";
  using Body = plans::DateBody;
  using Answer = std::int64_t;
};
struct SetPlanStudentService {
  static constexpr std::string_view name = "set_plan_student_service";
  using Body = plans::SetPlanStudentServiceBody;
  using Answer = void;
};

// The desktop entries of the commands above.
std::span<const CommandEntry> plan_commands();

}  // namespace quorel::commands
