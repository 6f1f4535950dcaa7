#include "plans/records.hpp"

#include "wire/define.hpp"
#include "wire/json.hpp"

#include <fmt/format.h>

namespace quorel::plans {

using wire::field;

QUOREL_WIRE_DEFINE(DateBody, "DateBody", field<&DateBody::date>("date"))

QUOREL_WIRE_DEFINE(StudentServicePick, "StudentServicePick",
    field<&StudentServicePick::service_id>("service_id", wire::kLeaveOff, "serviceId"),
    field<&StudentServicePick::note>("note", wire::kLeaveOff, "serviceNote"),
    field<&StudentServicePick::return_service_mode>("return_service_mode", wire::kDefault, "returnServiceMode"),
    field<&StudentServicePick::return_service_id>("return_service_id", wire::kLeaveOff, "returnServiceId"),
    field<&StudentServicePick::return_note>("return_note", wire::kLeaveOff, "returnNote"))

QUOREL_WIRE_DEFINE(CreatePlanBody, "CreatePlanBody",
    field<&CreatePlanBody::start_at>("start_at"),
    field<&CreatePlanBody::end_at>("end_at"),
    field<&CreatePlanBody::educator_zuv_uuid>("educator_zuv_uuid"),
    field<&CreatePlanBody::student_zuv_uuids>("student_zuv_uuids"),
    field<&CreatePlanBody::lesson_kind_id>("lesson_kind_id", wire::kLeaveOff),
    field<&CreatePlanBody::student_services>("student_services", wire::kLeaveOff))

QUOREL_WIRE_DEFINE(UpdatePlanBody, "UpdatePlanBody",
    field<&UpdatePlanBody::plan_id>("plan_id"),
    field<&UpdatePlanBody::educator_zuv_uuid>("educator_zuv_uuid"),
    field<&UpdatePlanBody::student_zuv_uuids>("student_zuv_uuids"),
    field<&UpdatePlanBody::start_at>("start_at"),
    field<&UpdatePlanBody::end_at>("end_at"),
    field<&UpdatePlanBody::lesson_kind_id>("lesson_kind_id", wire::kLeaveOff),
    field<&UpdatePlanBody::student_services>("student_services", wire::kLeaveOff))

QUOREL_WIRE_DEFINE(SetPlanStudentServiceBody, "SetPlanStudentServiceBody",
    field<&SetPlanStudentServiceBody::plan_id>("plan_id"),
    field<&SetPlanStudentServiceBody::student_zuv_uuid>("student_zuv_uuid"),
    field<&SetPlanStudentServiceBody::service_id>("service_id", wire::kLeaveOff),
    field<&SetPlanStudentServiceBody::service_note>("service_note", wire::kLeaveOff),
    field<&SetPlanStudentServiceBody::return_service_mode>("return_service_mode", wire::kLeaveOff),
    field<&SetPlanStudentServiceBody::return_service_id>("return_service_id", wire::kLeaveOff),
    field<&SetPlanStudentServiceBody::return_note>("return_note", wire::kLeaveOff))

QUOREL_WIRE_DEFINE(DeletePlanBody, "DeletePlanBody", field<&DeletePlanBody::plan_id>("plan_id"))

QUOREL_WIRE_DEFINE(RecomputeBody, "RecomputeBody",
    field<&RecomputeBody::date>("date"),
    field<&RecomputeBody::max_forward_minutes>("max_forward_minutes"),
    field<&RecomputeBody::max_backward_minutes>("max_backward_minutes"),
    field<&RecomputeBody::early_finish_ignore_educator_exit>("early_finish_ignore_educator_exit"),
    field<&RecomputeBody::max_early_start_minutes>("max_early_start_minutes"))

QUOREL_WIRE_DEFINE(LessonPreviewBody, "LessonPreviewBody",
    field<&LessonPreviewBody::date>("date"),
    field<&LessonPreviewBody::educator_uuid>("educator_uuid"),
    field<&LessonPreviewBody::student_uuids>("student_uuids"),
    field<&LessonPreviewBody::start_at>("start_at"),
    field<&LessonPreviewBody::end_at>("end_at"),
    field<&LessonPreviewBody::lesson_kind_id>("lesson_kind_id", wire::kLeaveOff))

namespace issue {
QUOREL_WIRE_DEFINE(OutsideWorkingHours, "OutsideWorkingHours",
    field<&OutsideWorkingHours::start_hhmm>("start_hhmm"),
    field<&OutsideWorkingHours::window_start>("window_start"),
    field<&OutsideWorkingHours::window_end>("window_end"))
QUOREL_WIRE_DEFINE(NotWorkingDay, "NotWorkingDay", field<&NotWorkingDay::iso_weekday>("iso_weekday"))
QUOREL_WIRE_DEFINE(EducatorConflict, "EducatorConflict",
    field<&EducatorConflict::other_plan_id>("other_plan_id"),
    field<&EducatorConflict::gap_minutes>("gap_minutes"),
    field<&EducatorConflict::min_break_minutes>("min_break_minutes"))
QUOREL_WIRE_DEFINE(StudentConflict, "StudentConflict",
    field<&StudentConflict::student_uuid>("student_uuid"),
    field<&StudentConflict::other_plan_id>("other_plan_id"),
    field<&StudentConflict::gap_minutes>("gap_minutes"))
QUOREL_WIRE_DEFINE(InvalidStudentCount, "InvalidStudentCount")
QUOREL_WIRE_DEFINE(LessonKindNotFound, "LessonKindNotFound")
QUOREL_WIRE_DEFINE(ServiceNotFound, "ServiceNotFound")
QUOREL_WIRE_DEFINE(PersonNotFound, "PersonNotFound", field<&PersonNotFound::person_uuid>("person_uuid"))
QUOREL_WIRE_DEFINE(PersonDeleted, "PersonDeleted", field<&PersonDeleted::person_uuid>("person_uuid"))
QUOREL_WIRE_DEFINE(PersonMerged, "PersonMerged",
    field<&PersonMerged::person_uuid>("person_uuid"),
    field<&PersonMerged::target_uuid>("target_uuid"))
QUOREL_WIRE_DEFINE(EducatorRoleInvalid, "EducatorRoleInvalid", field<&EducatorRoleInvalid::person_uuid>("person_uuid"))
QUOREL_WIRE_DEFINE(StudentRoleInvalid, "StudentRoleInvalid", field<&StudentRoleInvalid::person_uuid>("person_uuid"))
}  // namespace issue

QUOREL_WIRE_DEFINE_TAGGED(PlanIssue, "PlanIssue", "kind", &PlanIssue::kind, "outside_working_hours",
                          "not_working_day", "educator_conflict", "student_conflict", "invalid_student_count",
                          "lesson_kind_not_found", "service_not_found", "person_not_found", "person_deleted",
                          "person_merged", "educator_role_invalid", "student_role_invalid")

namespace save_error {
QUOREL_WIRE_DEFINE(Conflicts, "Conflicts", field<&Conflicts::issues>("issues"))
QUOREL_WIRE_DEFINE(Internal, "Internal", field<&Internal::message>("message"))
}  // namespace save_error
QUOREL_WIRE_DEFINE_TAGGED(PlanSaveError, "PlanSaveError", "kind", &PlanSaveError::kind, "conflicts", "internal")

namespace import_result {
QUOREL_WIRE_DEFINE(Applied, "Applied")
QUOREL_WIRE_DEFINE(SkippedUnchanged, "SkippedUnchanged")
QUOREL_WIRE_DEFINE(TimeChanged, "TimeChanged",
    field<&TimeChanged::stored_start>("stored_start"),
    field<&TimeChanged::stored_end>("stored_end"))
QUOREL_WIRE_DEFINE(Conflict, "Conflict", field<&Conflict::issues>("issues"))
}  // namespace import_result
QUOREL_WIRE_DEFINE_TAGGED(ImportPlanResult, "ImportPlanResult", "status", &ImportPlanResult::kind, "applied",
                          "skipped_unchanged", "time_changed", "conflict")

nlohmann::json plan_issues_generic(const std::vector<PlanIssue>& issues) { return wire::to_generic(issues); }

namespace {

struct DiagnosticVisitor {
  std::string operator()(const issue::OutsideWorkingHours& i) const {
    return fmt::format("OutsideWorkingHours {{ start_hhmm: \"{}\", window_start: \"{}\", window_end: \"{}\" }}",
                       i.start_hhmm, i.window_start, i.window_end);
  }
  std::string operator()(const issue::NotWorkingDay& i) const {
    return fmt::format("NotWorkingDay {{ iso_weekday: {} }}", static_cast<unsigned>(i.iso_weekday));
  }
  std::string operator()(const issue::EducatorConflict& i) const {
    return fmt::format("EducatorConflict {{ other_plan_id: {}, gap_minutes: {}, min_break_minutes: {} }}",
                       i.other_plan_id, i.gap_minutes, static_cast<unsigned>(i.min_break_minutes));
  }
  std::string operator()(const issue::StudentConflict& i) const {
    return fmt::format("StudentConflict {{ student_uuid: \"{}\", other_plan_id: {}, gap_minutes: {} }}",
                       i.student_uuid, i.other_plan_id, i.gap_minutes);
  }
  std::string operator()(const issue::InvalidStudentCount&) const { return "InvalidStudentCount"; }
  std::string operator()(const issue::LessonKindNotFound&) const { return "LessonKindNotFound"; }
  std::string operator()(const issue::ServiceNotFound&) const { return "ServiceNotFound"; }
  std::string operator()(const issue::PersonNotFound& i) const {
    return fmt::format("PersonNotFound {{ person_uuid: \"{}\" }}", i.person_uuid);
  }
  std::string operator()(const issue::PersonDeleted& i) const {
    return fmt::format("PersonDeleted {{ person_uuid: \"{}\" }}", i.person_uuid);
  }
  std::string operator()(const issue::PersonMerged& i) const {
    return fmt::format("PersonMerged {{ person_uuid: \"{}\", target_uuid: \"{}\" }}", i.person_uuid, i.target_uuid);
  }
  std::string operator()(const issue::EducatorRoleInvalid& i) const {
    return fmt::format("EducatorRoleInvalid {{ person_uuid: \"{}\" }}", i.person_uuid);
  }
  std::string operator()(const issue::StudentRoleInvalid& i) const {
    return fmt::format("StudentRoleInvalid {{ person_uuid: \"{}\" }}", i.person_uuid);
  }
};

}  // namespace

std::string plan_issues_diagnostic(const std::vector<PlanIssue>& issues) {
  std::string out = "[";
  for (std::size_t i = 0; i < issues.size(); ++i) {
    if (i) out += ", ";
    out += std::visit(DiagnosticVisitor{}, issues[i].kind);
  }
  return out + "]";
}

}  // namespace quorel::plans
