// The session report of a date range and the session detail of one person, judged straight from
// the entry and exit activities: every lesson lasts 40 minutes from its planned start, and each
// person is judged against their first and last sighting of the lesson's date.
#pragma once

#include "db/queries/activity_times.hpp"
#include "db/queries/plans.hpp"
#include "reports/records.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::reports {

inline constexpr std::chrono::seconds kLessonLength{2400};

struct ReportParticipant {
  std::optional<std::string> uuid;
  std::string display_name;
};

// One planned lesson as the report sees it.
struct ReportLesson {
  std::int64_t plan_id = 0;
  util::OffsetInstant start;
  util::TimePoint end;  // start + 40 minutes; the stored end plays no part
  std::optional<ReportParticipant> educator;  // only when the plan has an educator uuid
  std::vector<ReportParticipant> students;    // in plan order, uuid-less rows included
  bool camera_less = false;
};

// Nothing when the plan's start does not read as RFC 3339.
std::optional<ReportLesson> report_lesson_from_plan(const db::PlanStudentRow& plan);

// Whether the uuid takes part in the plan in the role "student" or "educator" (exact bytes); any
// other role matches nothing.
bool plan_has_participant(const db::PlanStudentRow& plan, std::string_view role, std::string_view uuid);

// Each person's first sighting of a day (to the whole minute) and last one (only when at least
// 60 s after the first).
using DayPresence = db::FirstLastTimes;
// By date text ("%Y-%m-%d"); days without activities have no entry.
using PresenceByDate = std::unordered_map<std::string, DayPresence>;

// The date key of an activity time: its first ten bytes, or "" when it is shorter or the tenth
// byte ends inside a character.
std::string activity_date_key(std::string_view time);

// The outcome of one person in one finished lesson, with the whole minutes late (late only) and
// short (incomplete with an exit only).
struct LessonVerdict {
  attendance::LessonOutcome outcome = attendance::LessonOutcome::absent;
  std::optional<std::int64_t> delay_minutes;
  std::optional<std::int64_t> short_minutes;
};
LessonVerdict classify_participant(const ReportLesson& lesson, const DayPresence* day, const std::string& uuid);

// The start's date in its own offset.
std::chrono::year_month_day lesson_date(const ReportLesson& lesson);

// Counts the lessons that ended at or before now; later ones only count as upcoming.
SessionReport build_session_report(const std::vector<ReportLesson>& lessons, const PresenceByDate& presence,
                                   util::TimePoint now, std::string range_start, std::string range_end);

// The report of the plans starting from `start` to `end` (both dates included, used as text).
std::expected<SessionReport, std::string> compute_session_report(db::Pool& pool, std::string start, std::string end,
                                                                 util::TimePoint now);

// One person's finished lessons of the range in the given role, ordered by planned start.
std::expected<SessionReportPerson, std::string> get_person_session_detail(db::Pool& pool, const std::string& role,
                                                                          const std::string& uuid,
                                                                          const std::string& start,
                                                                          const std::string& end, util::TimePoint now);

}  // namespace quorel::reports
