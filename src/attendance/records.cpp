#include "attendance/records.hpp"

#include "wire/define.hpp"
#include "wire/json.hpp"

namespace quorel::attendance {

using wire::field;

QUOREL_WIRE_DEFINE(StudentServiceRef, "StudentServiceRef",
    field<&StudentServiceRef::id>("id"),
    field<&StudentServiceRef::name>("name"),
    field<&StudentServiceRef::color>("color"),
    field<&StudentServiceRef::active>("active"))

QUOREL_WIRE_DEFINE(StudentReturnRef, "StudentReturnRef",
    field<&StudentReturnRef::mode>("mode"),
    field<&StudentReturnRef::service>("service"),
    field<&StudentReturnRef::note>("note"))

QUOREL_WIRE_DEFINE(LessonKindRef, "LessonKindRef",
    field<&LessonKindRef::id>("id"),
    field<&LessonKindRef::name>("name"),
    field<&LessonKindRef::camera_check>("camera_check"),
    field<&LessonKindRef::flexible>("flexible"),
    field<&LessonKindRef::color>("color"),
    field<&LessonKindRef::color_on_time>("color_on_time"),
    field<&LessonKindRef::color_incomplete>("color_incomplete"),
    field<&LessonKindRef::color_absent>("color_absent"),
    field<&LessonKindRef::active>("active"))

QUOREL_WIRE_DEFINE(ShiftReason, "ShiftReason",
    field<&ShiftReason::participant_name>("participant_name"),
    field<&ShiftReason::cause_start_at>("cause_start_at"))

QUOREL_WIRE_DEFINE(DayBoundsRow, "DayBoundsRow",
    field<&DayBoundsRow::zuv_uuid>("zuv_uuid"),
    field<&DayBoundsRow::display_name>("display_name"),
    field<&DayBoundsRow::status>("status"),
    field<&DayBoundsRow::first_entry_at>("first_entry_at"),
    field<&DayBoundsRow::last_exit_at>("last_exit_at"),
    field<&DayBoundsRow::service>("service"),
    field<&DayBoundsRow::service_note>("service_note"),
    field<&DayBoundsRow::return_service>("return_service"))

QUOREL_WIRE_DEFINE(PlanActualsRow, "PlanActualsRow",
    field<&PlanActualsRow::plan_id>("plan_id"),
    field<&PlanActualsRow::start_at>("start_at"),
    field<&PlanActualsRow::end_at>("end_at"),
    field<&PlanActualsRow::actual_start_at>("actual_start_at"),
    field<&PlanActualsRow::actual_end_at>("actual_end_at"),
    field<&PlanActualsRow::actual_computed_at>("actual_computed_at"),
    field<&PlanActualsRow::actual_source>("actual_source"),
    field<&PlanActualsRow::effective_start_at>("effective_start_at"),
    field<&PlanActualsRow::effective_end_at>("effective_end_at"),
    field<&PlanActualsRow::cell_status>("cell_status"),
    field<&PlanActualsRow::educator>("educator"),
    field<&PlanActualsRow::students>("students"),
    field<&PlanActualsRow::shift_reason>("shift_reason"),
    field<&PlanActualsRow::lesson_kind>("lesson_kind"))

std::string write_plan_rows(const std::vector<PlanActualsRow>& rows) { return wire::write(rows); }

}  // namespace quorel::attendance
