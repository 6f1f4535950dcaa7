// The plan check's day checks: pure summaries, and completion and coverage over a real migrated
// SQLCipher file.
#include "db/stored_time.hpp"
#include "plan_check/checks.hpp"

#include "comparison/fixture.hpp"
#include "wire/json.hpp"
#include "util/calendar.hpp"

namespace quorel::test {
namespace {

using namespace std::chrono;
using plan_check::check_completion_day;
using plan_check::check_failure_from_error;
using plan_check::plan_check_dates;

constexpr year_month_day ymd(int y, unsigned m, unsigned d) { return year_month_day{year{y}, month{m}, day{d}}; }

TEST(PlanCheckDates, RangesUpTo92DatesAreWalkedDayByDay) {
  struct Case {
    year_month_day start, end;
    std::size_t dates;
    std::string error;
  };
  const std::vector<Case> cases{
      {ymd(2025, 3, 10), ymd(2025, 3, 10), 1, ""},
      {ymd(2025, 2, 27), ymd(2025, 3, 2), 4, ""},      // across the end of February
      {ymd(2025, 1, 1), ymd(2025, 4, 2), 92, ""},      // 92 dates: the longest range
      {ymd(2025, 1, 1), ymd(2025, 4, 3), 0, "range_too_long"},
      {ymd(2025, 3, 10), ymd(2025, 3, 9), 0, "range_invalid"},
  };
  for (const auto& c : cases) {
    auto dates = plan_check_dates(c.start, c.end);
    if (!c.error.empty()) {
      ASSERT_FALSE(dates) << util::date_text(c.start);
      EXPECT_EQ(dates.error(), c.error);
      continue;
    }
    ASSERT_TRUE(dates) << dates.error();
    ASSERT_EQ(dates->size(), c.dates);
    EXPECT_EQ(dates->front(), c.start);
    EXPECT_EQ(dates->back(), c.end);
    for (std::size_t i = 1; i < dates->size(); ++i) {
      EXPECT_EQ(sys_days{(*dates)[i]} - sys_days{(*dates)[i - 1]}, days{1});
    }
  }
}

TEST(PlanCheckFailure, KnownCodesStandAndOtherTextsAreProviderErrors) {
  for (std::string code : {"no_provider", "login_failed", "future_range", "no_credentials", "unknown_provider",
                           "credentials_error", "person_unavailable"}) {
    EXPECT_EQ(check_failure_from_error(code), (plan_check::FailureCause{code, std::nullopt}));
  }
  EXPECT_EQ(check_failure_from_error("connection refused"),
            (plan_check::FailureCause{"provider_error", "connection refused"}));
  // Only the exact code counts.
  EXPECT_EQ(check_failure_from_error("login_failed: bad password"),
            (plan_check::FailureCause{"provider_error", "login_failed: bad password"}));
}

TEST(PlanCheckSaat, PreviewRowsAreCountedByActionAndOnlyUpdatesListed) {
  auto row = [](std::string id, std::string action, bool low) {
    return lesson_hours::SaatPreviewRow{id, "ref-" + id, "10.03.2025", "1", "Öğrenci " + id, "Eğitimci", "09:00",
                                        "09:10", action, low};
  };
  auto day = plan_check::build_saat_check_day({row("1", "update", false), row("2", "same", false),
                                               row("3", "update", true), row("4", "no_actual", false),
                                               row("5", "low_confidence", false), row("6", "locked", false),
                                               row("7", "conflict", false), row("8", "partial", false),
                                               row("9", "unmatched", false)});
  EXPECT_EQ(wire::write(day),
            R"({"update":1,"low_confidence":1,"same":1,"unmatched":1,"no_actual":1,"partial":1,"locked":1,)"
            R"("conflict":1,"other":1,"rows":[)"
            R"({"id":"1","tarih":"10.03.2025","slot":"1","ogrenci_ad":"Öğrenci 1","personel_ad":"Eğitimci",)"
            R"("current":"09:00","proposed":"09:10","low_confidence":false},)"
            R"({"id":"3","tarih":"10.03.2025","slot":"1","ogrenci_ad":"Öğrenci 3","personel_ad":"Eğitimci",)"
            R"("current":"09:00","proposed":"09:10","low_confidence":true}],"error":null})");
  EXPECT_EQ(wire::write(plan_check::saat_error_day("timeout")),
            R"({"update":0,"low_confidence":0,"same":0,"unmatched":0,"no_actual":0,"partial":0,"locked":0,)"
            R"("conflict":0,"other":0,"rows":[],"error":"timeout"})");
}

attendance::PlanDraft draft(std::int64_t id, const std::string& start, const std::string& effective_end,
                            attendance::AttendanceCellStatus cell,
                            std::vector<std::pair<std::optional<std::string>, attendance::LessonOutcome>> students,
                            bool camera = true) {
  attendance::PlanDraft d;
  d.plan_id = id;
  d.start_at = *util::parse_rfc3339(start);
  d.end_at = d.start_at;
  d.effective_start_at = d.start_at;
  d.effective_end_at = *util::parse_rfc3339(effective_end);
  d.cell_status = cell;
  d.lesson_kind.camera_check = camera;
  for (auto& [uuid, status] : students) {
    attendance::DayBoundsRow s;
    s.zuv_uuid = uuid;
    s.status = status;
    d.students.push_back(s);
  }
  return d;
}

TEST(PlanCheckCompletion, LessonsAreClassifiedTodayAndOnAPastDay) {
  using enum attendance::AttendanceCellStatus;
  constexpr auto absent = attendance::LessonOutcome::absent;
  constexpr auto incomplete = attendance::LessonOutcome::incomplete;
  constexpr auto on_time = attendance::LessonOutcome::on_time;
  constexpr auto late = attendance::LessonOutcome::late;
  const std::unordered_set<std::string> local{"loc"};
  // 2025-03-10 12:00 at +03:00.
  const util::TimePoint now = sys_days{kDay} + hours(9);
  const std::vector<attendance::PlanDraft> drafts{
      draft(1, day_time("13:00"), day_time("13:40"), no_activity, {{"s1", absent}}, false),  // exempt, future end
      draft(2, day_time("11:30"), day_time("12:10"), no_activity, {{"s1", absent}}),          // ends in 10 minutes
      draft(3, day_time("10:00"), day_time("10:40"), partial, {{"s1", incomplete}, {"s2", on_time}}),
      draft(4, day_time("09:00"), day_time("09:40"), no_activity, {{"loc", absent}, {std::nullopt, absent}}),
      draft(5, day_time("08:00"), day_time("08:40"), partial, {{"s1", on_time}, {"s2", late}}),
      draft(6, day_time("07:00"), day_time("07:40"), attended_on_time, {{"s1", on_time}}),
      draft(7, day_time("11:00"), day_time("11:40"), no_activity, {{"s1", absent}, {"s2", incomplete}}),  // ended
      draft(8, day_time("06:00"), day_time("06:40"), partial, {{"s2", incomplete}, {"s3", absent}}),
  };
  auto today = check_completion_day(drafts, local, kDay, now);
  EXPECT_EQ(std::tuple(today.checked, today.pending, today.provisional, today.camera_less, today.exempt),
            std::tuple(3U, 1U, 1U, 2U, 1U));
  std::vector<std::int64_t> ids;
  for (const auto& r : today.rows) ids.push_back(r.plan_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{8, 7}));  // by start

  // The same lessons judged a day later: nothing is pending, an incomplete student is final.
  auto past = check_completion_day(drafts, local, kDay, now + days(1));
  EXPECT_EQ(std::tuple(past.checked, past.pending, past.provisional, past.camera_less, past.exempt),
            std::tuple(5U, 0U, 0U, 2U, 1U));
  ids.clear();
  for (const auto& r : past.rows) ids.push_back(r.plan_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{8, 3, 7, 2}));
}

class PlanCheckDay : public DayDb {
 protected:
  void SetUp() override {
    DayDb::SetUp();
    exec("INSERT INTO lesson_kinds (id, name, camera_check) VALUES (50, 'Kamerasız', 0)");
  }
  plan_check::PeopleSets people() {
    auto sets = plan_check::load_people_sets(*pool_);
    if (!sets) throw std::runtime_error(sets.error());
    return *sets;
  }
};

TEST_F(PlanCheckDay, CoverageListsLongStaysOfActiveStudentsOutsideCameraLessons) {
  for (const auto* s : {"short", "m39", "z40", "a-exempt", "cam", "hidden", "merged", "deleted"}) person(s, 1);
  person("e1", 2);
  exec("INSERT INTO individuals (uuid, full_name, individual_type, source) VALUES ('loc', 'Yerel', 1, 'local')");
  exec("UPDATE individuals SET show_in_planning = 0 WHERE uuid = 'hidden'");
  exec("UPDATE individuals SET merged_into_uuid = 'cam' WHERE uuid = 'merged'");
  exec("UPDATE individuals SET deleted_at = '2025-03-01T00:00:00+03:00' WHERE uuid = 'deleted'");
  plan("09:00", "e1", {"cam"});
  plan("10:00", "e1", {"a-exempt"}, 50);
  for (const auto* s : {"short", "m39", "z40", "a-exempt", "cam", "e1", "loc", "hidden", "merged", "deleted"}) {
    activity(s, std::string(s) == "a-exempt" ? "08:10" : "08:00");
  }
  activity("short", "08:00:30", "exit");
  activity("m39", "08:39", "exit");
  activity("z40", "08:40", "exit");
  activity("a-exempt", "11:00", "exit");
  activity("a-exempt", "11:30");  // came back in: the last read is an entry
  for (const auto* s : {"cam", "e1", "loc", "hidden", "merged", "deleted"}) activity(s, "15:00", "exit");
  // Another day's reads do not count.
  activity("m39", day_time("18:00", "2025-03-11"), "exit");

  auto sets = people();
  EXPECT_TRUE(sets.local_people.contains("loc"));
  auto day = plan_check::coverage_for_day(*pool_, kDay, sets.active_students);
  ASSERT_TRUE(day) << day.error();
  EXPECT_EQ(wire::write(*day),
            R"({"present":5,"rows":[)"
            R"({"uuid":"z40","first_entry":"08:00","last_exit":"08:40","exit_read":true,"exempt_lessons":0},)"
            R"({"uuid":"a-exempt","first_entry":"08:10","last_exit":"11:30","exit_read":false,"exempt_lessons":1}]})");
}

TEST(PlanCheckCoverage, ShortTextsAreKeptWholeAndUnreadableTimesDoNotSkipAStay) {
  const std::unordered_set<std::string> active{"s1", "s2"};
  std::vector<db::PresenceSpanRow> spans{{"s1", "08:00", std::string("12:00"), std::nullopt},
                                         {"s2", "2025-03-10T08:00:00+03:00", std::nullopt, std::nullopt}};
  auto day = plan_check::check_coverage_day(active, spans, {});
  EXPECT_EQ(day.present, 2U);
  ASSERT_EQ(day.rows.size(), 1U);  // s2 was read once
  EXPECT_EQ(day.rows[0].first_entry, "08:00");
  EXPECT_EQ(day.rows[0].last_exit, "12:00");
  EXPECT_TRUE(plan_check::check_coverage_day({}, spans, {}).rows.empty());
}

// A student whose entry does not read (an older file's text the store's doors no longer write)
// and who left three hours later is present, but the entry is never a bound beside the exit that
// reads: seen once, at the exit, the stay is not listed. Stored in the one form, it is.
TEST_F(PlanCheckDay, CoverageLeavesOutAnEntryThatDoesNotRead) {
  person("s1", 1);
  activity("s1", "2025-03-10T09:00:00");
  activity("s1", "12:00", "exit");
  auto day = plan_check::coverage_for_day(*pool_, kDay, people().active_students);
  ASSERT_TRUE(day) << day.error();
  EXPECT_EQ(wire::write(*day), R"({"present":1,"rows":[]})");

  exec("UPDATE activities SET activity_time = ?1 WHERE activity_time = '2025-03-10T09:00:00'",
       db::stored_time_text("2025-03-10T09:00:00"));
  day = plan_check::coverage_for_day(*pool_, kDay, people().active_students);
  ASSERT_TRUE(day) << day.error();
  EXPECT_EQ(wire::write(*day),
            R"({"present":1,"rows":[)"
            R"({"uuid":"s1","first_entry":"09:00","last_exit":"12:00","exit_read":true,"exempt_lessons":0}]})");
}

TEST_F(PlanCheckDay, CompletionOfAStoredPastDay) {
  person("e1", 2);
  person("s1", 1);
  person("s2", 1);
  auto missed = plan("09:00", "e1", {"s1"});
  plan("10:00", "e1", {"s2"}, 50);
  activity("e1", "08:50");
  activity("e1", "11:00", "exit");
  auto day = plan_check::completion_for_day(*pool_, kDay, people().local_people, sys_days{kDay} + days(2));
  ASSERT_TRUE(day) << day.error();
  EXPECT_EQ(std::tuple(day->checked, day->pending, day->provisional, day->camera_less, day->exempt),
            std::tuple(1U, 0U, 0U, 0U, 1U));
  ASSERT_EQ(day->rows.size(), 1U);
  EXPECT_EQ(day->rows[0].plan_id, missed);
  EXPECT_EQ(day->rows[0].students.at(0).status, attendance::LessonOutcome::absent);
}

}  // namespace
}  // namespace quorel::test

namespace quorel::test {
namespace {

TEST(PlanCheckTotals, CountersSumTheDaysResults) {
  using plan_check::SourceIssueKind;
  plan_check::SourceCheckDay source{4, 3, 2, {}};
  for (auto k : {SourceIssueKind::missing, SourceIssueKind::missing, SourceIssueKind::moved,
                 SourceIssueKind::participants, SourceIssueKind::orphan, SourceIssueKind::manual_only,
                 SourceIssueKind::unresolved, SourceIssueKind::unresolved, SourceIssueKind::unresolved}) {
    plan_check::SourceIssueRow row;
    row.kind = k;
    source.rows.push_back(row);
  }
  plan_check::SaatCheckDay saat;
  saat.update = 2;
  saat.low_confidence = 1;
  saat.same = 7;
  saat.no_actual = 5;
  saat.unmatched = 1;
  saat.partial = 1;
  saat.locked = 1;
  saat.conflict = 1;
  saat.other = 1;
  plan_check::CompletionDay completion{3, 1, 2, 4, 9, {}};
  attendance::PlanActualsRow missed;
  missed.cell_status = attendance::AttendanceCellStatus::no_activity;
  attendance::PlanActualsRow half;
  half.cell_status = attendance::AttendanceCellStatus::partial;
  completion.rows = {missed, half, missed};
  plan_check::CoverageDay coverage{6, {{"s1", "08:00", "09:00", true, 0}, {"s2", "08:00", "09:00", false, 1}}};

  const std::vector<plan_check::PlanCheckDay> days{
      {ymd(2025, 3, 10), false, source, saat, completion, coverage},
      {ymd(2025, 3, 11), false, source, plan_check::saat_error_day("timeout"), std::nullopt, coverage},
      {ymd(2025, 3, 12), true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(wire::write(plan_check::compute_plan_check_totals(days)),
            R"({"days":2,"days_not_evaluated":1,"source_lessons":8,"quorel_plans":6,"matched":4,"missing":4,)"
            R"("moved":2,"participants":2,"orphan":2,"manual_only":2,"unresolved":6,"saat_update":2,)"
            R"("saat_low_confidence":1,"saat_unmatched":1,"saat_unwritten":5,"saat_day_errors":1,)"
            R"("completion_checked":3,"completion_pending":1,"completion_provisional":2,)"
            R"("completion_camera_less":4,"no_activity":2,"partial":1,"uncovered_students":4})");
}

}  // namespace
}  // namespace quorel::test

namespace quorel::test {
namespace {

TEST(PlanCheckRecords, AReportWritesEveryKeyInOrderWithNullsForChecksThatDidNotRun) {
  plan_check::PlanCheckReport report;
  report.start = report.end = "2025-03-10";
  report.checks.completion = true;
  report.skipped.push_back({"source", "no_provider", std::nullopt});
  plan_check::SourceIssueRow orphan;
  orphan.kind = plan_check::SourceIssueKind::orphan;
  orphan.quorel_start = "09:00";
  orphan.zuv_plan_id = 7;
  report.days.push_back({ymd(2025, 3, 10), false, plan_check::SourceCheckDay{0, 1, 0, {orphan}}, std::nullopt,
                         plan_check::CompletionDay{}, std::nullopt});
  EXPECT_EQ(wire::write(report),
            R"({"provider":"","start":"2025-03-10","end":"2025-03-10",)"
            R"("checks":{"source":false,"saat":false,"completion":true,"coverage":false},)"
            R"("skipped":[{"check":"source","reason":"no_provider","detail":null}],)"
            R"("days":[{"date":"2025-03-10","future":false,"source":{"source_lessons":0,"quorel_plans":1,"matched":0,)"
            R"("rows":[{"kind":"orphan","source_start":null,"source_end":null,"quorel_start":"09:00","quorel_end":null,)"
            R"("external_id":null,"zuv_plan_id":7,"educator_uuid":null,"student_uuids":[],"educator_name":null,)"
            R"("student_names":[],"unresolved_people":[]}]},"saat":null,)"
            R"("completion":{"checked":0,"pending":0,"provisional":0,"camera_less":0,"exempt":0,"rows":[]},)"
            R"("coverage":null}],)"
            R"("totals":{"days":0,"days_not_evaluated":0,"source_lessons":0,"quorel_plans":0,"matched":0,"missing":0,)"
            R"("moved":0,"participants":0,"orphan":0,"manual_only":0,"unresolved":0,"saat_update":0,)"
            R"("saat_low_confidence":0,"saat_unmatched":0,"saat_unwritten":0,"saat_day_errors":0,)"
            R"("completion_checked":0,"completion_pending":0,"completion_provisional":0,"completion_camera_less":0,)"
            R"("no_activity":0,"partial":0,"uncovered_students":0},)"
            R"("unmatched_people":[],"unreadable_source_rows":0,"unreadable_source_examples":[]})");
}

}  // namespace
}  // namespace quorel::test

namespace quorel::test {
namespace {

TEST(PlanCheckProgress, RunIdIsSetOnObjectsOnly) {
  using nlohmann::json;
  const std::optional<std::string> r1 = "r1";
  EXPECT_EQ(quorel::plan_check::json_insert_run_id(json{{"phase", "saat"}}, r1), (json{{"phase", "saat"}, {"run_id", "r1"}}));
  EXPECT_EQ(quorel::plan_check::json_insert_run_id(json{{"run_id", "old"}}, r1), (json{{"run_id", "r1"}}));
  EXPECT_EQ(quorel::plan_check::json_insert_run_id(json{{"phase", "saat"}}, std::nullopt), (json{{"phase", "saat"}}));
  EXPECT_EQ(quorel::plan_check::json_insert_run_id(json::array({1}), r1), json::array({1}));
}

}  // namespace
}  // namespace quorel::test
