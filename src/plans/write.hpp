// Manual plans: the students' service choices, the validation of a proposed lesson against the
// stored data and the rules, and the guarded writes that create or rewrite a lesson with its
// students. Blocking: coroutines call these through runtime::spawn_blocking.
#pragma once

#include "db/connection.hpp"
#include "db/queries/error.hpp"
#include "db/queries/return_mode.hpp"
#include "plans/records.hpp"
#include "plans/rules.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::db {
class Pool;
class Connection;
}  // namespace quorel::db

namespace quorel::plans {

using ServicePick = db::StudentServicePick;
using SaveResult = std::expected<void, PlanSaveError>;

PlanSaveError conflicts_error(std::vector<PlanIssue> issues);
PlanSaveError internal_error(std::string message);
// A value the caller sent that cannot be taken, refused with `message`.
PlanSaveError refusal_error(std::string message);

// One choice per student, in the student order. Picks given: each normalised, no query (a length
// other than the students' fails). Without picks: the lesson's stored choice, else the student's
// default on an active service, else no service.
std::expected<std::vector<ServicePick>, PlanSaveError> load_student_services(
    db::Pool& pool, std::optional<std::int64_t> plan_id, const std::vector<std::string>& students,
    const std::optional<std::vector<ServicePick>>& picks);
std::expected<std::vector<ServicePick>, PlanSaveError> load_student_services(
    db::Connection& c, std::optional<std::int64_t> plan_id, const std::vector<std::string>& students,
    const std::optional<std::vector<ServicePick>>& picks);

// What a passed validation rests on: the rule inputs, so a write can test the overlaps again
// under its lock.
struct ValidatedPlan {
  PlanCandidate candidate;
  WorkingRules rules;
  std::chrono::year_month_day date;  // of the start at its own offset
  // The day's other lessons as the rules saw them, and the connection's data version before they
  // were read: a write on the same connection that finds the version unchanged knows no other
  // connection has committed since, so these are still the day's lessons.
  std::vector<DaySlot> slots;
  std::optional<std::int64_t> data_version;
};

struct PlanProposal {
  std::optional<std::int64_t> exclude_plan_id;
  util::GivenInstant start_at;  // judged after the references
  std::string educator_uuid;
  std::vector<std::string> student_uuids;
  std::vector<ServicePick> picks;
  std::int64_t lesson_kind_id = 1;
  bool ignore_conflicts = false;
};

// References first (each alone ends it), then the rules over the day's other lessons; conflicts
// are dropped under ignore_conflicts.
std::expected<ValidatedPlan, PlanSaveError> validate_plan_details(db::Pool& pool, const PlanProposal& proposal);
std::expected<ValidatedPlan, PlanSaveError> validate_plan_details(db::Connection& c, const PlanProposal& proposal);
// What validate_plan_details rests on, with the references checked (each alone ends it) but the
// rules not applied: a caller may try the same lesson at other starts (candidate.start) with
// evaluate_plan_rules.
std::expected<ValidatedPlan, PlanSaveError> plan_rule_inputs(db::Connection& c, const PlanProposal& proposal);
SaveResult validate_plan(db::Pool& pool, std::optional<std::int64_t> exclude_plan_id, const util::GivenInstant& start,
                         std::string_view educator_uuid, const std::vector<std::string>& student_uuids,
                         const std::vector<ServicePick>& picks, std::int64_t lesson_kind_id, bool ignore_conflicts);

// The other lessons of a date as the rules see them, in start then id order; a start that does not
// read falls back to `fallback`.
db::Result<std::vector<DaySlot>> select_day_slots(db::Connection& c, std::chrono::year_month_day date,
                                                 const util::OffsetInstant& fallback);

// A guard refusal as one-issue Conflicts; any other error as Internal with its display text.
PlanSaveError plan_guard_error_to_save_error(const db::DbError& error);

// The times as given: the start is judged in the validation's turn, the end after it; each is
// stored as given.
struct ManualPlanRequest {
  util::GivenInstant start_at;
  util::GivenInstant end_at;
  std::string educator_uuid;
  std::vector<std::string> student_uuids;
  std::optional<std::int64_t> lesson_kind_id;
  std::optional<std::vector<ServicePick>> picks;
  bool ignore_conflicts = false;
};

// Creates a manual lesson and its students; answers the new id. Nothing is written on a refusal.
std::expected<std::int64_t, PlanSaveError> create_manual_plan_service(db::Pool& pool, ManualPlanRequest request);
// The plan import's name for the same creation.
inline std::expected<std::int64_t, PlanSaveError> create_plan_with_students(db::Pool& pool, ManualPlanRequest request) {
  return create_manual_plan_service(pool, std::move(request));
}

// Rewrites a manual lesson and its students, clearing what the day computation stored for it.
// Answers the lesson's {start_at, end_at, educator_zuv_uuid} as they were, when they could be read.
std::expected<std::optional<nlohmann::json>, PlanSaveError> update_plan_with_students(db::Pool& pool,
                                                                                     std::int64_t plan_id,
                                                                                     ManualPlanRequest request);

// What a deleted manual lesson was: its start (for the recompute of its day) and its
// {id, start_at, end_at, educator_zuv_uuid} for the audit record.
struct DeletedPlan {
  std::optional<util::StoredInstant> start_at;  // none when the stored text does not read
  std::optional<nlohmann::json> snapshot;
};
// Deletes a manual lesson, its students and its provider links in one transaction; the lesson's
// start and snapshot are read by the delete itself, so they are the deleted row's. No manual
// lesson of that id: "not found: manual plan not found".
std::expected<DeletedPlan, std::string> delete_manual_plan(db::Pool& pool, std::int64_t plan_id);

// Deletes every lesson of the date, whatever its source, with its provider links; answers the
// count.
std::expected<std::int64_t, std::string> delete_plans_for_date(db::Pool& pool, std::chrono::year_month_day date);

// Sets one student's service choice on one lesson: "invalid_note" or "service_not_found" for a
// refused choice, "plan_student_not_found" when the lesson has no such student.
std::expected<void, std::string> set_plan_student_service(db::Pool& pool, std::int64_t plan_id,
                                                          std::string_view student_uuid, const ServicePick& pick);

}  // namespace quorel::plans
