// The pure rules a proposed lesson must keep: at least one student, a working weekday, inside the
// working window, and a minimum break from the other lessons of its educator and of its students.
// No database and no clock: validate_plan gathers the inputs.
#pragma once

#include "db/queries/activity_times.hpp"
#include "plans/records.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorel::plans {


// Every lesson is taken to last this long from its start, whatever end the row stores.
inline constexpr std::chrono::minutes kRuleLessonLength{40};
inline constexpr std::uint8_t kStandardBreakMinutes = 10;

struct PlanCandidate {
  std::optional<std::int64_t> exclude_plan_id;
  std::string educator_uuid;
  std::vector<std::string> student_uuids;
  util::OffsetInstant start;
  bool flexible = false;
  std::uint8_t kind_break_minutes = kStandardBreakMinutes;
};

struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

struct WorkingRules {
  ClockTime work_start;
  ClockTime work_end;
  std::uint8_t working_weekdays = 127;  // bit 0 Monday … bit 6 Sunday
  std::uint8_t grid_minutes = 0;
  std::uint8_t educator_min_break_minutes = kStandardBreakMinutes;
  std::uint8_t student_min_break_minutes = kStandardBreakMinutes;
};

// Another lesson of the same day.
struct DaySlot {
  std::string educator_uuid;  // empty without an educator
  std::vector<std::string> student_uuids;
  util::OffsetInstant start;  // the real start when one is recorded
  std::int64_t plan_id = 0;
  bool flexible = false;
  std::uint8_t kind_break_minutes = kStandardBreakMinutes;
};

// Every broken rule, in this order: the student count, the weekday, the window, then per slot its
// educator conflict followed by its student conflicts.
std::vector<PlanIssue> evaluate_plan_rules(const PlanCandidate& candidate, const WorkingRules& rules,
                                           std::span<const DaySlot> slots);

// Seconds and fractions dropped at the time's own offset.
util::OffsetInstant truncate_to_minute(const util::OffsetInstant& t);

struct TimeSpan {
  std::chrono::sys_time<std::chrono::nanoseconds> start;
  std::chrono::sys_time<std::chrono::nanoseconds> end;
};
// a.start - break < b.end and b.start < a.end + break.
bool overlaps_with_break(const TimeSpan& a, const TimeSpan& b, std::uint8_t break_minutes);

}  // namespace quorel::plans
