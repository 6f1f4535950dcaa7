#include "reports/session_report.hpp"

#include "db/queries/activities.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <algorithm>

namespace quorel::reports {

namespace {

using attendance::LessonOutcome;

std::int64_t whole_minutes(util::TimePoint::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count() / 60;
}

const util::OffsetInstant* find_time(const std::unordered_map<std::string, util::OffsetInstant>& map,
                                    const std::string& uuid) {
  auto it = map.find(uuid);
  return it == map.end() ? nullptr : &it->second;
}

// The presence is keyed by the first ten bytes of the activity times, which are the date's text.
const DayPresence* presence_of(const PresenceByDate& presence, std::chrono::year_month_day date) {
  auto it = presence.find(util::date_text(date));
  return it == presence.end() ? nullptr : &it->second;
}

void count_outcome(SessionCounts& counts, LessonOutcome outcome) {
  ++counts.planned;
  switch (outcome) {
    case LessonOutcome::absent: ++counts.absent; break;
    case LessonOutcome::incomplete: ++counts.incomplete; break;
    case LessonOutcome::on_time: ++counts.on_time; ++counts.delivered; break;
    case LessonOutcome::late: ++counts.late; ++counts.delivered; break;
    case LessonOutcome::exempt: ++counts.exempt; ++counts.delivered; break;
  }
}

// People in the order first met, so that equal names keep a stable order between calls.
class PersonTally {
 public:
  void count(const ReportParticipant& who, bool individual, LessonOutcome outcome) {
    auto [it, fresh] = index_.try_emplace(*who.uuid, rows_.size());
    if (fresh) {
      SessionReportRow row;
      row.zuv_uuid = *who.uuid;
      row.display_name = who.display_name;
      rows_.push_back(std::move(row));
    }
    auto& row = rows_[it->second];
    count_outcome(individual ? row.individual : row.group, outcome);
  }

  std::vector<SessionReportRow> take_sorted() {
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const SessionReportRow& a, const SessionReportRow& b) { return a.display_name < b.display_name; });
    return std::move(rows_);
  }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<SessionReportRow> rows_;
};

// The people of the plans, sorted by bytes, without duplicates.
std::vector<std::string> participants_of(const std::vector<db::PlanStudentRow>& plans) {
  std::vector<std::string> uuids;
  for (const auto& plan : plans) {
    if (plan.educator_zuv_uuid) uuids.push_back(*plan.educator_zuv_uuid);
    for (const auto& s : plan.students) {
      if (s.student_zuv_uuid) uuids.push_back(*s.student_zuv_uuid);
    }
  }
  std::sort(uuids.begin(), uuids.end());
  uuids.erase(std::unique(uuids.begin(), uuids.end()), uuids.end());
  return uuids;
}

// One activity query for all the people of the plans, grouped by date and person.
db::Result<PresenceByDate> load_presence(db::Pool& pool, const std::vector<db::PlanStudentRow>& plans,
                                         const std::string& start, const std::string& end) {
  auto uuids = participants_of(plans);
  const auto [from, to] = util::local_day_bounds(start, end);
  auto points = db::select_activities_for_people(pool, uuids, from, to);
  if (!points) return std::unexpected(points.error());
  std::unordered_map<std::string, std::vector<db::KeyedTimeRow>> by_date;
  for (auto& p : *points) {
    by_date[activity_date_key(p.activity_time.text())].push_back(
        db::KeyedTimeRow{std::move(p.individual_uuid), std::move(p.activity_type), std::move(p.activity_time)});
  }
  PresenceByDate presence;
  presence.reserve(by_date.size());
  for (auto& [date, rows] : by_date) presence.emplace(date, db::group_rows_by_key(std::move(rows)));
  return presence;
}

}  // namespace

std::optional<ReportLesson> report_lesson_from_plan(const db::PlanStudentRow& plan) {
  const auto& start = plan.start_at.value();
  if (!start) return std::nullopt;
  ReportLesson lesson;
  lesson.plan_id = plan.id;
  lesson.start = *start;
  lesson.end = start->instant + kLessonLength;
  if (plan.educator_zuv_uuid) lesson.educator = ReportParticipant{plan.educator_zuv_uuid, plan.educator_display};
  lesson.students.reserve(plan.students.size());
  for (const auto& s : plan.students) lesson.students.push_back(ReportParticipant{s.student_zuv_uuid, s.student_display});
  lesson.camera_less = !plan.lesson_kind.lesson_kind_camera;
  return lesson;
}

bool plan_has_participant(const db::PlanStudentRow& plan, std::string_view role, std::string_view uuid) {
  if (role == "student") {
    return std::any_of(plan.students.begin(), plan.students.end(),
                       [&](const db::PlanStudentEntry& s) { return s.student_zuv_uuid && *s.student_zuv_uuid == uuid; });
  }
  if (role == "educator") return plan.educator_zuv_uuid && *plan.educator_zuv_uuid == uuid;
  return false;
}

std::string activity_date_key(std::string_view time) { return std::string(util::date_part(time).value_or("")); }

std::chrono::year_month_day lesson_date(const ReportLesson& lesson) {
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(lesson.start.instant + lesson.start.offset)};
}

LessonVerdict classify_participant(const ReportLesson& lesson, const DayPresence* day, const std::string& uuid) {
  if (lesson.camera_less) return {LessonOutcome::exempt, std::nullopt, std::nullopt};
  const util::OffsetInstant* entry = day ? find_time(day->first_times, uuid) : nullptr;
  if (!entry) return {LessonOutcome::absent, std::nullopt, std::nullopt};
  const util::OffsetInstant* exit = find_time(day->last_times, uuid);
  if (!exit) return {LessonOutcome::incomplete, std::nullopt, std::nullopt};
  if (exit->instant < lesson.end) {
    return {LessonOutcome::incomplete, std::nullopt, whole_minutes(lesson.end - exit->instant)};
  }
  if (entry->instant > lesson.start.instant) {
    return {LessonOutcome::late, whole_minutes(entry->instant - lesson.start.instant), std::nullopt};
  }
  return {LessonOutcome::on_time, std::nullopt, std::nullopt};
}

SessionReport build_session_report(const std::vector<ReportLesson>& lessons, const PresenceByDate& presence,
                                   util::TimePoint now, std::string range_start, std::string range_end) {
  SessionReport report;
  PersonTally educators;
  PersonTally students;
  for (const auto& lesson : lessons) {
    if (lesson.end > now) {
      ++report.upcoming_excluded;
      continue;
    }
    if (lesson.students.empty()) continue;
    const DayPresence* day = presence_of(presence, lesson_date(lesson));
    bool individual = lesson.students.size() == 1;
    if (lesson.educator) {
      educators.count(*lesson.educator, individual, classify_participant(lesson, day, *lesson.educator->uuid).outcome);
    }
    for (const auto& s : lesson.students) {
      if (!s.uuid) continue;
      students.count(s, individual, classify_participant(lesson, day, *s.uuid).outcome);
    }
  }
  report.range_start = std::move(range_start);
  report.range_end = std::move(range_end);
  report.educators = educators.take_sorted();
  report.students = students.take_sorted();
  return report;
}

std::expected<SessionReport, std::string> compute_session_report(db::Pool& pool, std::string start, std::string end,
                                                                 util::TimePoint now) {
  auto plans = db::select_plans_for_range(pool, start, end);
  if (!plans) return std::unexpected(plans.error());
  auto presence = load_presence(pool, *plans, start, end);
  if (!presence) return std::unexpected(presence.error());
  std::vector<ReportLesson> lessons;
  lessons.reserve(plans->size());
  for (const auto& plan : *plans) {
    if (auto lesson = report_lesson_from_plan(plan)) lessons.push_back(std::move(*lesson));
  }
  return build_session_report(lessons, *presence, now, std::move(start), std::move(end));
}

std::expected<SessionReportPerson, std::string> get_person_session_detail(db::Pool& pool, const std::string& role,
                                                                          const std::string& uuid,
                                                                          const std::string& start,
                                                                          const std::string& end, util::TimePoint now) {
  auto plans = db::select_plans_for_range(pool, start, end);
  if (!plans) return std::unexpected(plans.error());
  std::vector<db::PlanStudentRow> kept;
  for (auto& plan : *plans) {
    if (plan_has_participant(plan, role, uuid)) kept.push_back(std::move(plan));
  }

  SessionReportPerson person;
  person.zuv_uuid = uuid;
  person.role = role;
  person.display_name = uuid;
  if (!kept.empty()) {
    const auto& first = kept.front();
    if (role == "educator") {
      person.display_name = first.educator_display;
    } else {
      for (const auto& s : first.students) {
        if (s.student_zuv_uuid && *s.student_zuv_uuid == uuid) {
          person.display_name = s.student_display;
          break;
        }
      }
    }
  }

  auto presence = load_presence(pool, kept, start, end);
  if (!presence) return std::unexpected(presence.error());

  for (const auto& plan : kept) {
    auto lesson = report_lesson_from_plan(plan);
    if (!lesson || now < lesson->end || lesson->students.empty()) continue;
    SessionReportLesson row;
    row.plan_id = plan.id;
    row.date = lesson_date(*lesson);
    row.planned_start = util::at_local(lesson->start.instant);
    row.planned_end = util::at_local(lesson->end);
    row.lesson_type = lesson->students.size() == 1 ? "individual" : "group";
    const DayPresence* day = presence_of(*presence, row.date);
    if (day) {
      if (auto* e = find_time(day->first_times, uuid)) row.entry_at = util::at_local(e->instant);
      if (auto* x = find_time(day->last_times, uuid)) row.exit_at = util::at_local(x->instant);
    }
    auto verdict = classify_participant(*lesson, day, uuid);
    row.status = verdict.outcome;
    row.delay_minutes = verdict.delay_minutes;
    row.short_minutes = verdict.short_minutes;
    if (!lesson->camera_less) {
      auto push_co_late = [&](const ReportParticipant& other) {
        if (!other.uuid || *other.uuid == uuid) return;
        auto theirs = classify_participant(*lesson, day, *other.uuid);
        if (theirs.outcome == LessonOutcome::late) {
          row.co_late.push_back(CoLateEntry{other.display_name, *theirs.delay_minutes});
        }
      };
      if (lesson->educator) push_co_late(*lesson->educator);
      for (const auto& s : lesson->students) push_co_late(s);
    }
    person.lessons.push_back(std::move(row));
  }
  std::stable_sort(person.lessons.begin(), person.lessons.end(),
                   [](const SessionReportLesson& a, const SessionReportLesson& b) {
                     return a.planned_start.instant < b.planned_start.instant;
                   });
  return person;
}

}  // namespace quorel::reports
