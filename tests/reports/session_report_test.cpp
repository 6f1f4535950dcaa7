// The session report's outcome and counting rules on fixed instants, and the report and one
// person's detail over a real database.
#include "comparison/fixture.hpp"
#include "reports/session_report.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;
using attendance::LessonOutcome;

util::TimePoint at(const std::string& text) {
  auto t = util::parse_rfc3339(day_time(text));
  if (!t) throw std::runtime_error("bad time " + text);
  return t->instant;
}

reports::ReportLesson lesson(const std::string& start, std::optional<std::string> educator,
                             std::vector<std::optional<std::string>> students, bool camera_less = false) {
  reports::ReportLesson l;
  l.start = *util::parse_rfc3339(day_time(start));
  l.end = l.start.instant + reports::kLessonLength;
  if (educator) l.educator = reports::ReportParticipant{educator, "Ad " + *educator};
  for (auto& s : students) l.students.push_back(reports::ReportParticipant{s, s ? "Ad " + *s : "—"});
  l.camera_less = camera_less;
  return l;
}

// (person, time) sightings of 2025-03-10.
reports::PresenceByDate presence(std::vector<std::pair<std::string, std::string>> seen) {
  std::vector<db::KeyedTimeRow> rows;
  for (auto& [who, when] : seen) rows.push_back({who, "entry", day_time(when)});
  reports::PresenceByDate p;
  if (!rows.empty()) p.emplace("2025-03-10", db::group_rows_by_key(std::move(rows)));
  return p;
}

TEST(SessionOutcome, FollowsEntryAndExitAgainstTheFortyMinuteWindow) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> seen;
    bool camera_less;
    LessonOutcome outcome;
    std::optional<std::int64_t> delay, shortfall;
  };
  const std::vector<Case> cases = {
      {"entry at start, exit at end", {{"p", "10:00"}, {"p", "10:40"}}, false, LessonOutcome::on_time, {}, {}},
      {"entry within the first minute", {{"p", "10:00:40"}, {"p", "10:45"}}, false, LessonOutcome::on_time, {}, {}},
      {"entry long before", {{"p", "09:30"}, {"p", "11:00"}}, false, LessonOutcome::on_time, {}, {}},
      {"entry at 10:01:59", {{"p", "10:01:59"}, {"p", "10:45"}}, false, LessonOutcome::late, 1, {}},
      {"exit a second early", {{"p", "09:50"}, {"p", "10:39:59"}}, false, LessonOutcome::incomplete, {}, 0},
      {"late and leaves early", {{"p", "10:03"}, {"p", "10:30"}}, false, LessonOutcome::incomplete, {}, 10},
      {"one sighting", {{"p", "09:50"}}, false, LessonOutcome::incomplete, {}, {}},
      {"two sightings under a minute apart", {{"p", "09:50"}, {"p", "09:50:59"}}, false, LessonOutcome::incomplete, {}, {}},
      {"nobody seen", {}, false, LessonOutcome::absent, {}, {}},
      {"camera-less, nobody seen", {}, true, LessonOutcome::exempt, {}, {}},
      {"camera-less, late", {{"p", "10:20"}, {"p", "10:45"}}, true, LessonOutcome::exempt, {}, {}},
  };
  for (const auto& c : cases) {
    auto l = lesson("10:00", std::nullopt, {"p"}, c.camera_less);
    auto p = presence(c.seen);
    auto day = p.find("2025-03-10");
    auto v = reports::classify_participant(l, day == p.end() ? nullptr : &day->second, "p");
    EXPECT_EQ(v.outcome, c.outcome) << c.name;
    EXPECT_EQ(v.delay_minutes, c.delay) << c.name;
    EXPECT_EQ(v.short_minutes, c.shortfall) << c.name;
  }
}

TEST(SessionReportCounts, UpcomingLessonsAreCountedOnlyAsUpcoming) {
  // Ends exactly now: counted. Ends a nanosecond after now: upcoming, even without students.
  std::vector<reports::ReportLesson> lessons = {lesson("10:00", "e1", {"s1"}), lesson("10:00", "e1", {}),
                                                lesson("10:30", "e1", {"s1"})};
  lessons[1].start.instant += 1ns;
  lessons[1].end += 1ns;
  auto report = reports::build_session_report(lessons, {}, at("10:40"), "2025-03-10", "2025-03-10");
  EXPECT_EQ(report.upcoming_excluded, 2u);
  ASSERT_EQ(report.educators.size(), 1u);
  EXPECT_EQ(report.educators[0].individual.planned, 1u);
  EXPECT_EQ(report.educators[0].individual.absent, 1u);
}

TEST(SessionReportCounts, KindsRowsWithoutUuidAndSorting) {
  std::vector<reports::ReportLesson> lessons = {
      lesson("08:00", "e1", {}),                           // no students: nobody counted
      lesson("09:00", "e1", {std::nullopt}),               // individual, only the educator counts
      lesson("10:00", "e1", {"s1", std::nullopt}),         // group
      lesson("11:00", "s1", {"e1"}, true),                 // roles swapped, camera-less
  };
  lessons[3].educator->display_name = "Çağla";
  lessons[3].students[0].display_name = "Başka ad";
  auto p = presence({{"e1", "08:55"}, {"e1", "12:00"}, {"s1", "10:05"}, {"s1", "10:50"}});
  auto report = reports::build_session_report(lessons, p, at("18:00"), "a", "b");
  EXPECT_EQ(report.range_start, "a");
  EXPECT_EQ(report.upcoming_excluded, 0u);
  ASSERT_EQ(report.educators.size(), 2u);
  // Byte order: "Ad e1" before "Çağla".
  EXPECT_EQ(report.educators[0].zuv_uuid, "e1");
  EXPECT_EQ(report.educators[0].individual, (reports::SessionCounts{1, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(report.educators[0].group, (reports::SessionCounts{1, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(report.educators[1].display_name, "Çağla");
  EXPECT_EQ(report.educators[1].individual, (reports::SessionCounts{1, 0, 0, 0, 0, 1, 1}));
  ASSERT_EQ(report.students.size(), 2u);
  EXPECT_EQ(report.students[0].display_name, "Ad s1");
  EXPECT_EQ(report.students[0].group, (reports::SessionCounts{1, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(report.students[0].individual.planned, 0u);
  EXPECT_EQ(report.students[1].display_name, "Başka ad");  // e1 as a student keeps its own row
  EXPECT_EQ(report.students[1].zuv_uuid, "e1");
}

TEST(SessionReportCounts, DateKeysAndPersonFilter) {
  EXPECT_EQ(reports::activity_date_key("2025-03-10T09:00:00+03:00"), "2025-03-10");
  EXPECT_EQ(reports::activity_date_key("2025-03"), "");
  EXPECT_EQ(reports::activity_date_key("2025-03-1\xC3\xA7"), "");  // byte ten starts a character
  db::PlanStudentRow plan;
  plan.start_at = "2025-03-10T10:00:00+03:00";
  plan.end_at = "2025-03-10T11:30:00+03:00";
  plan.educator_display = "—";
  plan.students.push_back(db::PlanStudentEntry{.student_zuv_uuid = "s1", .student_display = "Bora"});
  EXPECT_TRUE(reports::plan_has_participant(plan, "student", "s1"));
  EXPECT_FALSE(reports::plan_has_participant(plan, "Student", "s1"));
  EXPECT_FALSE(reports::plan_has_participant(plan, "educator", "—"));
  auto l = reports::report_lesson_from_plan(plan);
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->educator);
  EXPECT_EQ(l->end, at("10:40"));
  plan.start_at = "10:00";
  EXPECT_FALSE(reports::report_lesson_from_plan(plan));
}

class SessionReportDb : public DayDb {
 protected:
  // Ayşe teaches Bora at 10:00; Ayşe is on time, Bora seven minutes late.
  void seed() { one_lesson("10:00", "Ayşe", "Bora", {"09:55", "10:45", "10:07:30", "10:50"}); }
  util::TimePoint noon = std::chrono::time_point_cast<std::chrono::nanoseconds>(local_noon());
};

TEST_F(SessionReportDb, ReportOfTheSeededDay) {
  seed();
  plan("11:50", "e1", {"s1"});  // ends 12:30: upcoming at noon
  activity("s1", "2025-03-09T10:00:00+03:00");  // another day, outside the range
  auto report = reports::compute_session_report(*pool_, "2025-03-10", "2025-03-10", noon);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(wire::write(*report),
            R"({"range_start":"2025-03-10","range_end":"2025-03-10","upcoming_excluded":1,"educators":[)"
            R"({"zuv_uuid":"e1","display_name":"Ayşe","individual":{"planned":1,"on_time":1,"late":0,"incomplete":0,)"
            R"("absent":0,"exempt":0,"delivered":1},"group":{"planned":0,"on_time":0,"late":0,"incomplete":0,"absent":0,)"
            R"("exempt":0,"delivered":0}}],"students":[{"zuv_uuid":"s1","display_name":"Bora","individual":{"planned":1,)"
            R"("on_time":0,"late":1,"incomplete":0,"absent":0,"exempt":0,"delivered":1},"group":{"planned":0,"on_time":0,)"
            R"("late":0,"incomplete":0,"absent":0,"exempt":0,"delivered":0}}]})");
  auto empty = reports::compute_session_report(*pool_, "2025-13-45", "2025-03-10", noon);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->educators.empty());
  EXPECT_EQ(empty->upcoming_excluded, 0u);
}

TEST_F(SessionReportDb, DetailOfStudentAndEducator) {
  seed();
  auto student = reports::get_person_session_detail(*pool_, "student", "s1", "2025-03-10", "2025-03-10", noon);
  ASSERT_TRUE(student) << student.error();
  EXPECT_EQ(wire::write(*student),
            R"({"zuv_uuid":"s1","display_name":"Bora","role":"student","lessons":[{"plan_id":1,"date":"2025-03-10",)"
            R"("planned_start":"2025-03-10T10:00:00+03:00","planned_end":"2025-03-10T10:40:00+03:00",)"
            R"("lesson_type":"individual","status":"late","entry_at":"2025-03-10T10:07:00+03:00",)"
            R"("exit_at":"2025-03-10T10:50:00+03:00","delay_minutes":7,"short_minutes":null,"co_late":[]}]})");
  auto educator = reports::get_person_session_detail(*pool_, "educator", "e1", "2025-03-10", "2025-03-10", noon);
  ASSERT_TRUE(educator);
  ASSERT_EQ(educator->lessons.size(), 1u);
  EXPECT_EQ(educator->lessons[0].status, LessonOutcome::on_time);
  EXPECT_EQ(educator->lessons[0].co_late, (std::vector<reports::CoLateEntry>{{"Bora", 7}}));
  auto nobody = reports::get_person_session_detail(*pool_, "Student", "s1", "2025-03-10", "2025-03-10", noon);
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->display_name, "s1");
  EXPECT_TRUE(nobody->lessons.empty());
}

TEST_F(SessionReportDb, DetailSortsByStartAndListsLateCoParticipantsEducatorFirst) {
  person("e1", 2, "Ayşe");
  person("s1", 1, "Bora");
  person("s2", 1, "Cem");
  person("s3", 1, "Derya");
  plan("2025-03-11T09:00:00+03:00", "e1", {"s1"});
  plan("14:00", "e1", {"s1", "s2", "s3"});
  plan("11:45", "e1", {"s1"});
  activity("e1", "14:05");
  activity("e1", "15:00", "exit");
  activity("s1", "09:00");
  activity("s1", "16:00", "exit");
  activity("s2", "14:02");
  activity("s2", "14:30", "exit");  // leaves early: incomplete, not late
  activity("s3", "14:03");
  activity("s3", "14:55", "exit");
  util::TimePoint later = noon + 36h;  // the 12th at 00:00 local
  auto detail = reports::get_person_session_detail(*pool_, "student", "s1", "2025-03-10", "2025-03-11", later);
  ASSERT_TRUE(detail) << detail.error();
  ASSERT_EQ(detail->lessons.size(), 3u);
  EXPECT_EQ(util::rfc3339(detail->lessons[0].planned_start), "2025-03-10T11:45:00+03:00");
  EXPECT_EQ(util::rfc3339(detail->lessons[1].planned_start), "2025-03-10T14:00:00+03:00");
  EXPECT_EQ(util::rfc3339(detail->lessons[2].planned_start), "2025-03-11T09:00:00+03:00");
  EXPECT_EQ(detail->lessons[1].status, LessonOutcome::on_time);
  EXPECT_EQ(detail->lessons[1].lesson_type, "group");
  EXPECT_EQ(detail->lessons[1].co_late, (std::vector<reports::CoLateEntry>{{"Ayşe", 5}, {"Derya", 3}}));
  EXPECT_EQ(detail->lessons[2].status, LessonOutcome::absent);
  EXPECT_FALSE(detail->lessons[2].entry_at);
  // The same range before the 14:00 lesson ended: it is not listed.
  auto early = reports::get_person_session_detail(*pool_, "student", "s1", "2025-03-10", "2025-03-10", at("14:39"));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->lessons.size(), 1u);
}

TEST_F(SessionReportDb, DetailSendsTimesStoredAtUtcAtTheLocalOffset) {
  person("e1", 2, "Ayşe");
  person("s1", 1, "Bora");
  plan("2025-03-10T07:00:00Z", "e1", {"s1"});
  activity("s1", "2025-03-10T07:05:00Z");
  activity("s1", "2025-03-10T07:50:00.250Z", "exit");
  auto detail = reports::get_person_session_detail(*pool_, "student", "s1", "2025-03-10", "2025-03-10", noon);
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ(wire::write(detail->lessons),
            R"([{"plan_id":1,"date":"2025-03-10","planned_start":"2025-03-10T10:00:00+03:00",)"
            R"("planned_end":"2025-03-10T10:40:00+03:00","lesson_type":"individual","status":"late",)"
            R"("entry_at":"2025-03-10T10:05:00+03:00","exit_at":"2025-03-10T10:50:00.250+03:00",)"
            R"("delay_minutes":5,"short_minutes":null,"co_late":[]}])");
}

}  // namespace
}  // namespace quorel::test
