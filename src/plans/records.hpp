// The request bodies of the plan and day routes (the desktop commands take the same values as
// separate camelCase arguments), and the records of plan refusals and imported lessons.
#pragma once

#include "db/queries/return_mode.hpp"
#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorel::plans {

// The day a route works on, "%Y-%m-%d".
struct DateBody {
  util::RequestDate date;
};
QUOREL_WIRE_RECORD(DateBody);

// One student's pick-up and drop-off choice for a lesson; each key also in its camelCase
// spelling ("serviceNote" for note). Written with the five snake_case keys.
struct StudentServicePick {
  std::optional<std::int64_t> service_id;
  std::optional<std::string> note;
  db::ReturnServiceMode return_service_mode = db::ReturnServiceMode::same;
  std::optional<std::int64_t> return_service_id;
  std::optional<std::string> return_note;
  bool operator==(const StudentServicePick&) const = default;
};
QUOREL_WIRE_RECORD(StudentServicePick);

// A new manual plan. Without a kind the plan gets kind 1; without service picks each student's
// own preferences apply. The times are judged by the plan service, after the references.
struct CreatePlanBody {
  util::GivenInstant start_at;
  util::GivenInstant end_at;
  std::string educator_zuv_uuid;
  std::vector<std::string> student_zuv_uuids;
  std::optional<std::int64_t> lesson_kind_id;
  std::optional<std::vector<StudentServicePick>> student_services;
};
QUOREL_WIRE_RECORD(CreatePlanBody);

// The new educator, students, times and kind of a manual plan (no kind: the plan keeps its own).
struct UpdatePlanBody {
  std::int64_t plan_id = 0;
  std::string educator_zuv_uuid;
  std::vector<std::string> student_zuv_uuids;
  util::GivenInstant start_at;
  util::GivenInstant end_at;
  std::optional<std::int64_t> lesson_kind_id;
  std::optional<std::vector<StudentServicePick>> student_services;
};
QUOREL_WIRE_RECORD(UpdatePlanBody);

// The five service values of one student of a plan, set together (a value not given is empty;
// no mode is "same").
struct SetPlanStudentServiceBody {
  std::int64_t plan_id = 0;
  std::string student_zuv_uuid;
  std::optional<std::int64_t> service_id;
  std::optional<std::string> service_note;
  std::optional<db::ReturnServiceMode> return_service_mode;
  std::optional<std::int64_t> return_service_id;
  std::optional<std::string> return_note;
};
QUOREL_WIRE_RECORD(SetPlanStudentServiceBody);

struct DeletePlanBody {
  std::int64_t plan_id = 0;
};
QUOREL_WIRE_RECORD(DeletePlanBody);

// A day's own tolerances, judged by the step: the minutes first (0 to 120), then the date.
struct RecomputeBody {
  util::GivenDate date;
  std::int64_t max_forward_minutes = 0;
  std::int64_t max_backward_minutes = 0;
  bool early_finish_ignore_educator_exit = false;
  std::int64_t max_early_start_minutes = 0;
};
QUOREL_WIRE_RECORD(RecomputeBody);

// A lesson that is not stored, previewed against the day's activities.
struct LessonPreviewBody {
  util::RequestDate date;
  std::string educator_uuid;
  std::vector<std::string> student_uuids;
  util::GivenInstant start_at;  // judged by the preview
  util::GivenInstant end_at;
  std::optional<std::int64_t> lesson_kind_id;
};
QUOREL_WIRE_RECORD(LessonPreviewBody);

// ---- plan refusals ------------------------------------------------------------------------------

namespace issue {
struct OutsideWorkingHours {
  std::string start_hhmm;
  std::string window_start;
  std::string window_end;
  bool operator==(const OutsideWorkingHours&) const = default;
};
struct NotWorkingDay {
  std::uint8_t iso_weekday = 1;
  bool operator==(const NotWorkingDay&) const = default;
};
struct EducatorConflict {
  std::int64_t other_plan_id = 0;
  std::int64_t gap_minutes = 0;
  std::uint8_t min_break_minutes = 0;
  bool operator==(const EducatorConflict&) const = default;
};
struct StudentConflict {
  std::string student_uuid;
  std::int64_t other_plan_id = 0;
  std::int64_t gap_minutes = 0;
  bool operator==(const StudentConflict&) const = default;
};
struct InvalidStudentCount {
  bool operator==(const InvalidStudentCount&) const = default;
};
struct LessonKindNotFound {
  bool operator==(const LessonKindNotFound&) const = default;
};
struct ServiceNotFound {
  bool operator==(const ServiceNotFound&) const = default;
};
struct PersonNotFound {
  std::string person_uuid;
  bool operator==(const PersonNotFound&) const = default;
};
struct PersonDeleted {
  std::string person_uuid;
  bool operator==(const PersonDeleted&) const = default;
};
struct PersonMerged {
  std::string person_uuid;
  std::string target_uuid;
  bool operator==(const PersonMerged&) const = default;
};
struct EducatorRoleInvalid {
  std::string person_uuid;
  bool operator==(const EducatorRoleInvalid&) const = default;
};
struct StudentRoleInvalid {
  std::string person_uuid;
  bool operator==(const StudentRoleInvalid&) const = default;
};
QUOREL_WIRE_RECORD(OutsideWorkingHours);
QUOREL_WIRE_RECORD(NotWorkingDay);
QUOREL_WIRE_RECORD(EducatorConflict);
QUOREL_WIRE_RECORD(StudentConflict);
QUOREL_WIRE_RECORD(InvalidStudentCount);
QUOREL_WIRE_RECORD(LessonKindNotFound);
QUOREL_WIRE_RECORD(ServiceNotFound);
QUOREL_WIRE_RECORD(PersonNotFound);
QUOREL_WIRE_RECORD(PersonDeleted);
QUOREL_WIRE_RECORD(PersonMerged);
QUOREL_WIRE_RECORD(EducatorRoleInvalid);
QUOREL_WIRE_RECORD(StudentRoleInvalid);
}  // namespace issue

// One reason why a lesson may not be saved, tagged by "kind".
struct PlanIssue {
  std::variant<issue::OutsideWorkingHours, issue::NotWorkingDay, issue::EducatorConflict, issue::StudentConflict,
               issue::InvalidStudentCount, issue::LessonKindNotFound, issue::ServiceNotFound, issue::PersonNotFound,
               issue::PersonDeleted, issue::PersonMerged, issue::EducatorRoleInvalid, issue::StudentRoleInvalid>
      kind;
  bool operator==(const PlanIssue&) const = default;
};
QUOREL_WIRE_TAGGED_RECORD(PlanIssue);

// The issues as a generic value: each object's keys sorted (the web conflict answer, audit data).
nlohmann::json plan_issues_generic(const std::vector<PlanIssue>& issues);
// The log form: "[EducatorConflict { other_plan_id: 41, gap_minutes: 5, min_break_minutes: 10 }, …]".
std::string plan_issues_diagnostic(const std::vector<PlanIssue>& issues);

// The failure of a plan save, tagged by "kind".
namespace save_error {
struct Conflicts {
  std::vector<PlanIssue> issues;
  bool operator==(const Conflicts&) const = default;
};
struct Internal {
  std::string message;
  // A value the caller sent that cannot be taken (a lesson start or end that does not read): the web
  // answers it as a refusal with the message. Its written form is any failure's.
  bool refusal = false;
  bool operator==(const Internal&) const = default;
};
QUOREL_WIRE_RECORD(Conflicts);
QUOREL_WIRE_RECORD(Internal);
}  // namespace save_error
struct PlanSaveError {
  std::variant<save_error::Conflicts, save_error::Internal> kind;
  bool operator==(const PlanSaveError&) const = default;
};
QUOREL_WIRE_TAGGED_RECORD(PlanSaveError);

// The result of applying one imported lesson, tagged by "status".
namespace import_result {
struct Applied {
  bool operator==(const Applied&) const = default;
};
struct SkippedUnchanged {
  bool operator==(const SkippedUnchanged&) const = default;
};
struct TimeChanged {
  std::string stored_start;
  std::string stored_end;
  bool operator==(const TimeChanged&) const = default;
};
struct Conflict {
  std::vector<PlanIssue> issues;
  bool operator==(const Conflict&) const = default;
};
QUOREL_WIRE_RECORD(Applied);
QUOREL_WIRE_RECORD(SkippedUnchanged);
QUOREL_WIRE_RECORD(TimeChanged);
QUOREL_WIRE_RECORD(Conflict);
}  // namespace import_result
struct ImportPlanResult {
  std::variant<import_result::Applied, import_result::SkippedUnchanged, import_result::TimeChanged,
               import_result::Conflict>
      kind;
  bool operator==(const ImportPlanResult&) const = default;
};
QUOREL_WIRE_TAGGED_RECORD(ImportPlanResult);

}  // namespace quorel::plans
