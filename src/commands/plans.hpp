// The plan and day commands and their shared frame: the readiness guards, the client-mode guards
// and the stop of the mobile side.
#pragma once

#include "client_runtime/fwd.hpp"
#include "attendance/day_views.hpp"  // the aliases attendance::DayRows and PlanDraft are declared only here
#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "db/fwd.hpp"

#include <chrono>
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
struct PlanSaveError;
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
struct ComputeActualPlansForDate
    : Command<"compute_actual_plans_for_date", plans::DateBody, attendance::DayRows, kPlansChanged> {};
struct ComputeActualPlansForDateWithOverrides
    : Command<"compute_actual_plans_for_date_with_overrides", plans::RecomputeBody,
              attendance::DayRows, kPlansChanged> {
  static constexpr WebForm web{.refusals = {{{attendance::kInvalidRange, 400}}},
                               .failure_log = "plan api recompute hatası: "};
};
struct GetDayComputeOverride
    : Command<"get_day_compute_override", plans::DateBody, std::optional<db::DayComputeRules>> {};
struct ResetDayComputeOverride
    : Command<"reset_day_compute_override", plans::DateBody, attendance::DayRows, kPlansChanged> {
  static constexpr WebForm web{.failure_log = "plan api gün kuralı sıfırlama hatası: "};
};
struct ComputeComparisonForDate : Command<"compute_comparison_for_date", plans::DateBody, attendance::DayRows> {};
struct GetPresenceForDate
    : Command<"get_presence_for_date", plans::DateBody, std::vector<attendance::PresenceWindow>> {};
struct ComputeLessonPreview : Command<"compute_lesson_preview", plans::LessonPreviewBody, attendance::PlanDraft> {};

// The steps of the day commands on the database, written once: the desktop runs them with the
// held pool on the blocking pool at its clock's time, the web route with the server's pool at the
// server's. The record reader refuses a date that is none before they run, but for the override's,
// which is judged after its minutes; the changes answer the day's stored rows, their follow-up
// computes no day again.
namespace day_steps {
using Now = std::chrono::system_clock::time_point;
// An override's failure: its text, and whether it is the caller's date that is none, which the web
// refuses 400 with the text as the reader refuses the other days' dates.
struct OverrideFailure {
  std::string text;
  bool date_refused = false;
  const std::string& to_string() const { return text; }
};
std::expected<Changed<attendance::DayRows>, std::string> compute_and_store(db::Pool& pool, const plans::DateBody& body,
                                                                           Now now);
std::expected<Changed<attendance::DayRows>, OverrideFailure> compute_with_overrides(db::Pool& pool,
                                                                                    const plans::RecomputeBody& body,
                                                                                    Now now);
std::expected<Changed<attendance::DayRows>, std::string> reset_override(db::Pool& pool, const plans::DateBody& body,
                                                                        Now now);
std::expected<std::optional<db::DayComputeRules>, std::string> day_override(db::Pool& pool,
                                                                            const plans::DateBody& body);
std::expected<attendance::DayRows, std::string> comparison(db::Pool& pool, const plans::DateBody& body, Now now);
std::expected<std::vector<attendance::PresenceWindow>, std::string> presence(db::Pool& pool,
                                                                             const plans::DateBody& body);
// A preview's start that does not read is the caller's refusal (attendance::LessonPreviewFailure).
std::expected<attendance::PlanDraft, attendance::LessonPreviewFailure> lesson_preview(
    db::Pool& pool, const plans::LessonPreviewBody& body, Now now);
}  // namespace day_steps

// The manual-plan commands' web routes run the same steps (`plan_steps` below); a refused save is
// answered by the web's reading of a plan-save error (web_api/plans.cpp).
struct CreateManualPlan : Command<"create_manual_plan", plans::CreatePlanBody, std::int64_t, kPlanDaysChanged> {
  static constexpr WebForm web{.answer = WebAnswer::field, .field = "plan_id"};
};
struct UpdateManualPlan : Command<"update_manual_plan", plans::UpdatePlanBody, void, kPlanDaysChanged> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct DeleteManualPlan : Command<"delete_manual_plan", plans::DeletePlanBody, void, kPlanDaysChanged> {
  static constexpr WebForm web{.answer = WebAnswer::done, .failure_log = "plan api silme hatası: "};
};
struct DeletePlansForDate : Command<"delete_plans_for_date", plans::DateBody, std::int64_t, kPlansChanged> {
  static constexpr WebForm web{.failure_log = "gün planlarını silme hatası: "};
};
struct SetPlanStudentService
    : Command<"set_plan_student_service", plans::SetPlanStudentServiceBody, void, kPlansChanged> {
  static constexpr WebForm web{.answer = WebAnswer::done,
                               .refusals = {{{"invalid_note", 400}, {"service_not_found", 400},
                                             {"plan_student_not_found", 404}}},
                               .failure_log = "öğrenci servisi api hatası: "};
};

// The steps of the manual-plan commands on the database, written once: the desktop runs them on
// the blocking pool, the web route on its own thread. Each answers its value, the days to compute
// again and its audit record, or the refusal as the plan services give it.
namespace plan_steps {
// The actions of their audit records, as the audit log stores them.
inline constexpr char kCreateAudit[] = "plan.create";
inline constexpr char kUpdateAudit[] = "plan.update";
inline constexpr char kDeleteAudit[] = "plan.delete";
inline constexpr char kDeleteDayAudit[] = "plan.delete_day";
std::expected<Changed<std::int64_t>, plans::PlanSaveError> create_manual_plan(db::Pool& pool,
                                                                            const plans::CreatePlanBody& body);
std::expected<Changed<void>, plans::PlanSaveError> update_manual_plan(db::Pool& pool, const plans::UpdatePlanBody& body);
std::expected<Changed<void>, std::string> delete_manual_plan(db::Pool& pool, const plans::DeletePlanBody& body);
std::expected<Changed<std::int64_t>, std::string> delete_plans_for_date(db::Pool& pool, const plans::DateBody& body);
std::expected<Changed<void>, std::string> set_plan_student_service(db::Pool& pool,
                                                                   const plans::SetPlanStudentServiceBody& body);
}  // namespace plan_steps

// The desktop entries of the commands above.
std::span<const CommandEntry> plan_commands();

}  // namespace quorel::commands
