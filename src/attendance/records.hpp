// The day views' rows as the interfaces receive them: one plan with its planned, stored and
// effective times, its participants with their outcome and presence, the reason it was moved and
// its lesson kind.
#pragma once

#include "db/queries/return_mode.hpp"
#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::attendance {

// A participant's outcome for one lesson. The drafts produce absent, incomplete and on_time for
// camera-checked lessons and exempt otherwise.
enum class LessonOutcome { absent, incomplete, on_time, late, exempt };
QUOREL_WIRE_ENUM(LessonOutcome, "absent", "incomplete", "on_time", "late", "exempt")

// The cell of a lesson in the daily attendance grid.
enum class AttendanceCellStatus { no_activity, partial, attended_on_time, exempt };
QUOREL_WIRE_ENUM(AttendanceCellStatus, "no_activity", "partial", "attended_on_time", "exempt")

// A participant's pick-up service (its free note is not shown in the day views).
struct StudentServiceRef {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  bool active = true;
  bool operator==(const StudentServiceRef&) const = default;
};
QUOREL_WIRE_RECORD(StudentServiceRef);

// A participant's way back; absent when the mode is "same" and there is no note.
struct StudentReturnRef {
  db::ReturnServiceMode mode = db::ReturnServiceMode::same;
  std::optional<StudentServiceRef> service;
  std::optional<std::string> note;
  bool operator==(const StudentReturnRef&) const = default;
};
QUOREL_WIRE_RECORD(StudentReturnRef);

// The lesson kind of a plan as it was loaded with the plan.
struct LessonKindRef {
  std::int64_t id = 0;
  std::string name;
  bool camera_check = true;
  bool flexible = false;
  std::optional<std::string> color;
  std::optional<std::string> color_on_time;
  std::optional<std::string> color_incomplete;
  std::optional<std::string> color_absent;
  bool active = true;
  bool operator==(const LessonKindRef&) const = default;
};
QUOREL_WIRE_RECORD(LessonKindRef);

// Who moved a lesson, and the planned start of the lesson that held them (none for a late entry).
struct ShiftReason {
  std::string participant_name;
  std::optional<util::InstantText> cause_start_at;  // the plan's start as stored
  bool operator==(const ShiftReason&) const = default;
};
QUOREL_WIRE_RECORD(ShiftReason);

// One participant of a plan.
struct DayBoundsRow {
  std::optional<std::string> zuv_uuid;
  std::string display_name;
  LessonOutcome status = LessonOutcome::absent;
  std::optional<util::OffsetInstant> first_entry_at;  // at +03:00
  std::optional<util::OffsetInstant> last_exit_at;    // at +03:00
  std::optional<StudentServiceRef> service;
  std::optional<std::string> service_note;
  std::optional<StudentReturnRef> return_service;
  bool operator==(const DayBoundsRow&) const = default;
};
QUOREL_WIRE_RECORD(DayBoundsRow);

// One plan of a day view. `end_at` is the planned start + 40 minutes, never the stored end. The
// four computed times are written at the local offset.
struct PlanActualsRow {
  std::int64_t plan_id = 0;
  util::OffsetInstant start_at;
  util::OffsetInstant end_at;
  std::optional<util::InstantText> actual_start_at;     // as stored
  std::optional<util::InstantText> actual_end_at;       // as stored
  std::optional<util::InstantText> actual_computed_at;  // as stored
  std::optional<std::string> actual_source;
  util::OffsetInstant effective_start_at;
  util::OffsetInstant effective_end_at;
  AttendanceCellStatus cell_status = AttendanceCellStatus::no_activity;
  DayBoundsRow educator;
  std::vector<DayBoundsRow> students;
  std::optional<ShiftReason> shift_reason;
  LessonKindRef lesson_kind;
  bool operator==(const PlanActualsRow&) const = default;
};
QUOREL_WIRE_RECORD(PlanActualsRow);

// A list of rows, written as a JSON array.
std::string write_plan_rows(const std::vector<PlanActualsRow>& rows);

}  // namespace quorel::attendance
