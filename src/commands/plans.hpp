// The plan and day commands and their shared frame: the readiness guards, the client-mode guards
// and the stop of the mobile side.
#pragma once

#include "client_runtime/fwd.hpp"
#include "attendance/day_views.hpp"  // the aliases attendance::DayRows and PlanDraft are declared only here
#include "commands/follow_up.hpp"
#include "commands/reply.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::plans {
struct CreatePlanBody;
struct DateBody;
struct DeletePlanBody;
struct LessonPreviewBody;
struct RecomputeBody;
struct SetPlanStudentServiceBody;
struct UpdatePlanBody;
}  // namespace quorel::plans

namespace quorel::commands {

struct CommandEntry;

// Queues the day of a plan time for the auto-compute worker.
void recompute_days_of_plans(const core::AppState& state, std::string_view text);

// Outside client mode: none. In client mode: the runtime, or "client_not_ready" without one.
std::expected<std::optional<std::shared_ptr<client_runtime::ClientRuntime>>, std::string>
client_runtime_if_client_mode(const core::AppState& state);
// The runtime in client mode, else "client_not_ready".
std::expected<std::shared_ptr<client_runtime::ClientRuntime>, std::string> require_client_runtime(
    const core::AppState& state);

// The plan and day commands, declared once (commands/declare.hpp): the desktop's entries and the
// web routes are made from these, and both run the follow-up steps they name (commands/follow_up.hpp).
struct ComputeActualPlansForDate {
  static constexpr std::string_view name = "compute_actual_plans_for_date";
  using Body = plans::DateBody;
  using Answer = attendance::DayRows;
  static constexpr FollowUp follow_up = kPlansChanged;
};
struct ComputeActualPlansForDateWithOverrides {
  static constexpr std::string_view name = "compute_actual_plans_for_date_with_overrides";
  using Body = plans::RecomputeBody;
  using Answer = attendance::DayRows;
  static constexpr FollowUp follow_up = kPlansChanged;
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
  static constexpr FollowUp follow_up = kPlansChanged;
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
  static constexpr FollowUp follow_up = kPlanDaysChanged;
};
struct UpdateManualPlan {
  static constexpr std::string_view name = "update_manual_plan";
  using Body = plans::UpdatePlanBody;
  using Answer = void;
  static constexpr FollowUp follow_up = kPlanDaysChanged;
};
struct DeleteManualPlan {
  static constexpr std::string_view name = "delete_manual_plan";
  using Body = plans::DeletePlanBody;
  using Answer = void;
  static constexpr FollowUp follow_up = kPlanDaysChanged;
};
struct DeletePlansForDate {
  static constexpr std::string_view name = "delete_plans_for_date";
  using Body = plans::DateBody;
  using Answer = std::int64_t;
  static constexpr FollowUp follow_up = kPlansChanged;
};
struct SetPlanStudentService {
  static constexpr std::string_view name = "set_plan_student_service";
  using Body = plans::SetPlanStudentServiceBody;
  using Answer = void;
  static constexpr FollowUp follow_up = kPlansChanged;
};

// The desktop entries of the commands above.
std::span<const CommandEntry> plan_commands();

}  // namespace quorel::commands
