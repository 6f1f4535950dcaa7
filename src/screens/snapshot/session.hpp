// Session timing and status helpers of the educator session and plan control screens: lessons
// grouped into sessions, the educator's day scenario, lesson states and their labels, the
// plan-control lesson status, the students' next lessons and the notes about them.
#pragma once

#include "db/connection.hpp"
#include "screens/records.hpp"
#include "screens/snapshot/common.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::screens {

// A lesson counts 40 minutes from its effective start, whatever its stored end.
inline constexpr std::int64_t kLessonSeconds = 2400;

struct SessionLesson {
  std::int64_t plan_id = 0;
  util::OffsetInstant start{};
  std::string kind_name;
  std::vector<std::string> student_uuids;
  std::vector<std::string> student_names;
  bool has_actual_start = false;
};

struct Session {
  std::vector<SessionLesson> lessons;  // never empty, in start order
  std::vector<std::string> student_uuids;
  std::vector<std::string> student_names;

  const util::OffsetInstant& start() const { return lessons.front().start; }
  // The last lesson's start plus 40 minutes.
  util::OffsetInstant planned_end() const;
  // The planned end plus the grace minutes.
  util::OffsetInstant effective_end(std::int64_t exit_extra_min) const;
};

// Stable by start; a lesson joins the last session when its sorted students equal those of that
// session's last lesson and it starts at most 10 minutes after that lesson's 40 minutes.
std::vector<Session> group_sessions(std::vector<SessionLesson> lessons);

enum class SessionScenario {
  no_plans_today,
  educator_entry_late,
  educator_entry_pending,
  session_active,
  session_completed,
  between_short,
  between_long,
  educator_exit_pending,
  day_done,
};
std::string_view scenario_name(SessionScenario s);

struct ScenarioDecision {
  SessionScenario scenario = SessionScenario::no_plans_today;
  std::optional<std::size_t> current;
  std::optional<std::size_t> next;
};
ScenarioDecision educator_scenario(util::TimePoint now, const std::vector<Session>& sessions,
                                   std::int64_t exit_extra_min, bool entry_recorded, bool exit_recorded);

// (state 0..9, whole minutes, never negative).
std::pair<int, std::int64_t> lesson_line_state(util::TimePoint now, util::TimePoint start, util::TimePoint end,
                                               std::optional<util::TimePoint> entry, std::optional<util::TimePoint> exit);
std::string lesson_line_label(int state, std::int64_t minutes);
// The weight of a state when a session shows one label for all its students.
int lesson_line_priority(int state);

// (status, minutes early for "early_exit" and "done_early").
std::pair<std::string, std::optional<std::int64_t>> plan_lesson_status(util::TimePoint now, util::TimePoint start,
                                                                       util::TimePoint end,
                                                                       std::optional<util::TimePoint> entry,
                                                                       std::optional<util::TimePoint> exit,
                                                                       bool keep_in_progress);

struct NextLessonInfo {
  util::OffsetInstant start{};
  std::optional<std::string> educator_uuid;
  bool same_educator = false;
  std::string educator_display;
  bool camera = true;
};

struct NextLesson {
  std::string uuid;
  std::string name;
  std::optional<NextLessonInfo> next;
};

// Each student's first lesson of the day that starts after the session's 40 minutes. Every value
// is bound; only the number of placeholders follows the number of students.
db::Result<std::vector<NextLesson>> load_next_lessons(db::Connection& c, const Session& session,
                                                      const std::string& today, const std::string& educator_uuid,
                                                      NameDisplay name_display);

// Long form, one note per student, and the code of the first student's case ("x", "y", "z"; empty
// without notes).
std::pair<std::string, std::vector<std::string>> next_lesson_notes(const Session& session,
                                                                   const std::vector<NextLesson>& next);
// Short form for the students [first, last); compact leaves the name out.
std::vector<std::string> next_lesson_note_lines(const std::vector<std::string>& names,
                                                const std::vector<NextLesson>& next, std::size_t first,
                                                std::size_t last, bool compact);

// "45 dk", "2 sa", "2 sa 15 dk".
std::string format_gap_minutes(std::int64_t minutes);

// (first's start + 40 min, second's start) for each pair of consecutive lessons.
std::vector<std::pair<util::OffsetInstant, util::OffsetInstant>> lesson_breaks(const std::vector<SessionLesson>& lessons);
// The breaks as the session card sends them: [start, end] at +03:00.
std::vector<std::vector<util::OffsetInstant>> format_breaks(
    const std::vector<std::pair<util::OffsetInstant, util::OffsetInstant>>& breaks);

std::optional<util::OffsetInstant> activity_instant(const std::optional<ActivityRef>& activity);

// The payload of a screen whose educator cannot be shown: code "educator_not_found" or
// "educator_role_invalid".
EducatorSessionSnapshot educator_session_error_payload(util::TimePoint now, std::string educator_uuid,
                                                       std::string error_code);

// The end of the window after the last of a run of entries: its time plus 40 minutes plus
// `minutes`, in that entry's offset. The list must not be empty.
util::OffsetInstant screen_access_expiry(const std::vector<util::OffsetInstant>& entries, std::int64_t minutes);

// Replaces each "{key}" of the template by its value.
std::string fill_text(std::string_view tpl, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace quorel::screens
