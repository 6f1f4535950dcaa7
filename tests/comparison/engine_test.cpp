// The actual-time engine over fixtures written as JSON: the day's plans, who was seen when, the
// rules, and the results expected, all times on 2025-03-10 at +03:00 ("HH:MM" or "HH:MM:SS").
#include "attendance/drafts.hpp"
#include "attendance/engine.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace quorel::attendance {
namespace {

std::string at(const std::string& hhmm) {
  return "2025-03-10T" + hhmm + (hhmm.size() == 5 ? ":00" : "") + "+03:00";
}

util::OffsetInstant t(const std::string& hhmm) { return *util::parse_rfc3339(at(hhmm)); }

std::string hhmmss(const util::OffsetInstant& v) { return util::rfc3339_local(v.instant).substr(11, 8); }

struct Day {
  std::vector<db::DayPlan> plans;
  PresenceMap first, last;
  db::DayComputeRules rules;
};

// {"rules": {"late": m|null, "finish": m|null, "start": m|null, "ignore": bool},
//  "plans": [{"id", "start", "edu"?, "students"?, "camera"?, "flexible"?}],
//  "first": {uuid: time}, "last": {uuid: time}}; a null rule is off (with 20 minutes).
Day day_of(const nlohmann::json& j) {
  Day d;
  const auto& r = j.at("rules");
  auto rule = [&](const char* key, bool& on, std::int64_t& minutes) {
    on = r.contains(key) && !r[key].is_null();
    minutes = on ? r[key].get<std::int64_t>() : 20;
  };
  rule("late", d.rules.late_start_enabled, d.rules.late_start_max_minutes);
  rule("finish", d.rules.early_finish_enabled, d.rules.early_finish_max_minutes);
  rule("start", d.rules.early_start_enabled, d.rules.early_start_max_minutes);
  d.rules.early_finish_ignore_educator_exit = r.value("ignore", false);
  for (const auto& p : j.at("plans")) {
    db::DayPlan plan;
    plan.id = p.at("id");
    plan.start_at = p.at("start").get<std::string>().size() <= 8 ? at(p.at("start")) : p.at("start").get<std::string>();
    plan.end_at = plan.start_at;
    if (p.contains("edu")) plan.educator_zuv_uuid = p["edu"].get<std::string>();
    plan.educator_display = "E";
    for (const auto& s : p.value("students", nlohmann::json::array())) {
      db::PlanStudentEntry st;
      st.student_zuv_uuid = s.get<std::string>();
      st.student_display = s.get<std::string>();
      plan.students.push_back(st);
    }
    plan.lesson_kind.lesson_kind_camera = p.value("camera", true);
    plan.lesson_kind.lesson_kind_flexible = p.value("flexible", false);
    d.plans.push_back(plan);
  }
  const auto first = j.value("first", nlohmann::json::object());
  const auto last = j.value("last", nlohmann::json::object());
  for (auto& [k, v] : first.items()) d.first.emplace(k, t(v));
  for (auto& [k, v] : last.items()) d.last.emplace(k, t(v));
  return d;
}

// One result as "id start source [by plan/uuid] [pending a-b] [incomplete]".
std::string describe(const ComputedActual& c) {
  std::string s = fmt::format("{} {} {}", c.plan_id, hhmmss(c.start), actual_source_text(c.source));
  if (c.shifted_by_plan_id || c.shifted_by_uuid)
    s += fmt::format(" by {}/{}", c.shifted_by_plan_id ? std::to_string(*c.shifted_by_plan_id) : "-",
                     c.shifted_by_uuid.value_or("-"));
  if (c.pending_start) s += fmt::format(" pending {}-{}", hhmmss(*c.pending_start), hhmmss(*c.pending_end));
  if (c.incomplete) s += " incomplete";
  return s;
}

struct Case {
  const char* name;
  const char* day;
  std::vector<std::string> expected;
};

const Case kCases[] = {
    {"busy educator holds the next lesson back 50 minutes",
     R"({"rules":{"late":20},"plans":[{"id":1,"start":"09:00","edu":"e","students":["a"]},
        {"id":2,"start":"09:30","edu":"e","students":["b"]}],"first":{"e":"08:55","a":"08:55","b":"08:55"}})",
     {"1 09:00:00 computed", "2 09:50:00 computed by 1/e"}},
    {"two lessons at the same time: the first in day order goes first",
     R"({"rules":{"late":20},"plans":[{"id":7,"start":"10:00","edu":"e","students":["a"]},
        {"id":3,"start":"10:00","edu":"e","students":["b"]}],"first":{"e":"09:00","a":"09:00","b":"09:00"}})",
     {"7 10:00:00 computed", "3 10:50:00 computed by 7/e"}},
    {"late entry within the window",
     R"({"rules":{"late":20},"plans":[{"id":1,"start":"10:00","edu":"e","students":["s"]}],
        "first":{"e":"09:50","s":"10:15"}})",
     {"1 10:15:00 computed by -/s"}},
    {"late entry exactly at the end of the window still counts",
     R"({"rules":{"late":20},"plans":[{"id":1,"start":"10:00","edu":"e","students":["s"]}],
        "first":{"e":"09:50","s":"10:20"}})",
     {"1 10:20:00 computed by -/s"}},
    {"late entry beyond the window leaves the planned start",
     R"({"rules":{"late":20},"plans":[{"id":1,"start":"10:00","edu":"e","students":["s"]}],
        "first":{"e":"09:50","s":"10:25"}})",
     {"1 10:00:00 computed"}},
    {"equal latest entries: the last participant in order is named",
     R"({"rules":{"late":20},"plans":[{"id":1,"start":"10:00","edu":"a","students":["c","b"]}],
        "first":{"a":"09:00","b":"10:05","c":"10:05"}})",
     {"1 10:05:00 computed by -/c"}},
    {"late start off: never later, busy people do not hold back",
     R"({"rules":{},"plans":[{"id":1,"start":"09:00","edu":"e","students":["a"]},
        {"id":2,"start":"09:30","edu":"e","students":["b"]}],"first":{"e":"09:10","a":"09:10","b":"09:35"}})",
     {"1 09:00:00 computed", "2 09:30:00 computed"}},
    {"early finish recovers to the first exit minus 40 minutes",
     R"({"rules":{"late":20,"finish":20},"plans":[{"id":1,"start":"10:00","edu":"e","students":["s"]}],
        "first":{"e":"09:45","s":"09:45"},"last":{"e":"10:35","s":"10:30"}})",
     {"1 09:50:00 auto_early_exit_recovery"}},
    {"early finish without a recovery target stays pending",
     R"({"rules":{"late":20,"finish":20},"plans":[{"id":1,"start":"10:00","edu":"e","students":["s"]}],
        "first":{"e":"09:45","s":"09:45"},"last":{"e":"10:35","s":"10:20"}})",
     {"1 10:00:00 computed pending 09:45:00-10:25:00"}},
    {"the educator's exit ignored: the students' exits decide",
     R"({"rules":{"late":20,"finish":20,"ignore":true},"plans":[{"id":1,"start":"10:00","edu":"e","students":["s"]}],
        "first":{"e":"09:45","s":"09:45"},"last":{"e":"10:05","s":"10:50"}})",
     {"1 10:00:00 computed pending 09:45:00-10:25:00"}},
    {"early start confirmed by the exits",
     R"({"rules":{"late":20,"start":15},"plans":[{"id":1,"start":"10:00","edu":"e","students":["s"]}],
        "first":{"e":"09:40","s":"09:40"},"last":{"e":"10:30","s":"10:30"}})",
     {"1 09:45:00 auto_early_entry_start"}},
    {"early start exit exactly 40 minutes later confirms",
     R"({"rules":{"late":20,"start":15},"plans":[{"id":1,"start":"10:00","edu":"e","students":["s"]}],
        "first":{"e":"09:40","s":"09:40"},"last":{"e":"10:25","s":"10:25"}})",
     {"1 09:45:00 auto_early_entry_start"}},
    {"early start without exits is pending",
     R"({"rules":{"late":20,"start":15},"plans":[{"id":1,"start":"10:00","edu":"e","students":["s"]}],
        "first":{"e":"09:40","s":"09:40"}})",
     {"1 09:45:00 auto_early_entry_start pending 09:45:00-10:25:00"}},
    {"a kind without camera check is assumed, held back only by busy people",
     R"({"rules":{"late":20},"plans":[{"id":1,"start":"09:00","edu":"e","students":["a"]},
        {"id":2,"start":"09:30","edu":"e","students":["b"],"camera":false}],"first":{"e":"08:00","a":"08:00"}})",
     {"1 09:00:00 computed", "2 09:50:00 assumed by 1/e"}},
    {"flexible kinds neither hold back nor are held back",
     R"({"rules":{"late":20},"plans":[{"id":1,"start":"09:00","edu":"e","students":["a"],"flexible":true},
        {"id":2,"start":"09:10","edu":"e","students":["b"]},{"id":3,"start":"09:20","edu":"e","students":["c"],"flexible":true}],
        "first":{"e":"08:00","a":"08:00","b":"08:00","c":"08:00"}})",
     {"1 09:00:00 computed", "2 09:10:00 computed", "3 09:20:00 computed"}},
    {"someone not seen: incomplete, no early rules, late start from the others",
     R"({"rules":{"late":20,"finish":20,"start":15},"plans":[{"id":1,"start":"10:00","edu":"e","students":["s","x"]}],
        "first":{"e":"09:30","s":"10:10"},"last":{"e":"10:20","s":"10:20"}})",
     {"1 10:10:00 computed by -/s incomplete"}},
    {"a plan without participants is incomplete at its planned start",
     R"({"rules":{"late":20},"plans":[{"id":1,"start":"10:00"}]})", {"1 10:00:00 computed incomplete"}},
    {"negative windows admit nothing",
     R"({"rules":{"late":-5,"finish":-5,"start":-5},"plans":[{"id":1,"start":"10:00","edu":"e","students":["s"]}],
        "first":{"e":"09:00","s":"10:03"},"last":{"e":"10:30","s":"10:30"}})",
     {"1 10:00:00 computed"}},
    {"chained early finish: the earlier lesson is pulled forward when that resolves the later one",
     R"({"rules":{"late":20,"finish":20},"plans":[{"id":1,"start":"09:00","edu":"e","students":["s"]},
        {"id":2,"start":"10:00","edu":"e","students":["s"]}],"first":{"e":"08:50","s":"08:50"},
        "last":{"e":"10:20","s":"10:20"}})",
     {"1 08:50:00 auto_early_exit_recovery", "2 09:40:00 auto_early_exit_recovery"}},
};

TEST(Engine, FixturesGiveTheExpectedResults) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto d = day_of(nlohmann::json::parse(c.day));
    auto r = compute_day_actuals(d.plans, d.first, d.last, d.rules);
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> got;
    for (const auto& a : *r) got.push_back(describe(a));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Engine, TheChainIsFoundByATrialAndNotByTheFirstPass) {
  auto d = day_of(nlohmann::json::parse(kCases[18].day));
  auto first = compute_plan_actuals_pass(d.plans, d.first, d.last, {}, d.rules);
  ASSERT_TRUE(first);
  EXPECT_EQ(describe((*first)[0]), "1 09:00:00 computed pending 08:50:00-09:30:00");
  EXPECT_EQ(describe((*first)[1]), "2 10:00:00 computed pending 09:50:00-10:30:00");
}

TEST(Engine, AnUnreadablePlanStartFailsTheWholeDay) {
  auto d = day_of(nlohmann::json::parse(
      R"({"rules":{"late":20},"plans":[{"id":1,"start":"09:00","edu":"e"},{"id":2,"start":"2025-03-10 9:00","edu":"f"}]})"));
  auto r = compute_day_actuals(d.plans, d.first, d.last, d.rules);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid plan start_at 2025-03-10 9:00: ")) << r.error();
}

// Whatever offset the plan's and the readings' texts carry, the times the day code writes are the
// same instants at +03:00: the screens read their clock digits as Turkish time.
TEST(Engine, ResultsAreWrittenAtTheLocalOffsetAndParticipantsAreSortedOnce) {
  auto d = day_of(nlohmann::json::parse(
      R"({"rules":{"late":20},"plans":[{"id":1,"start":"2025-03-10T06:00:00Z","edu":"b","students":["a","b","a"]}]})"));
  auto r = compute_day_actuals(d.plans, d.first, d.last, d.rules);
  ASSERT_TRUE(r);
  EXPECT_EQ(util::rfc3339_local((*r)[0].start.instant), "2025-03-10T09:00:00+03:00");
  EXPECT_EQ((*r)[0].participants, (std::vector<std::string>{"a", "b"}));
  for (const char* text : {"2025-03-10T06:20:00.5Z", "2025-03-10T01:20:00.500-05:00", "2025-03-10T09:20:00.5+03:00"})
    EXPECT_EQ(util::rfc3339_local(util::parse_rfc3339(text)->instant), "2025-03-10T09:20:00.500+03:00") << text;
}

TEST(Engine, PeopleAreNumberedInTheOrderOfTheirWholeTexts) {
  using namespace std::string_literals;
  // Texts alike in their first eight bytes, shorter than eight, a prefix of another, with a zero
  // byte, with bytes over 0x7f, and repeated: each person's number is its place among the
  // distinct texts in byte order.
  const std::vector<std::string> texts{"0f3c2a9e-1b7d-4c11-9a2e-000000000002",
                                       "0f3c2a9e-1b7d-4c11-9a2e-000000000001",
                                       "0f3c2a9e",
                                       "0f3c2a9",
                                       "0f3c2a9e\x01",
                                       "ab\0c"s,
                                       "ab"s,
                                       "ab\0"s,
                                       "\xc3\xbcmit",
                                       "a\xc3\xa7ik",
                                       "b",
                                       "zeynep",
                                       "0f3c2a9e-1b7d-4c11-9a2e-000000000001",
                                       ""};
  std::vector<std::pair<std::string_view, std::uint32_t>> named;
  for (std::uint32_t i = 0; i < texts.size(); ++i) named.emplace_back(texts[i], i);
  std::vector<std::optional<std::uint32_t>> numbers(texts.size());
  NumberedDay day;
  day.number_people(named, numbers);

  std::vector<std::string> distinct = texts;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(day.people, distinct);
  for (std::uint32_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(numbers[i]) << i;
    EXPECT_EQ(day.people[*numbers[i]], texts[i]) << i;
    EXPECT_EQ(day.number_of(texts[i]), numbers[i]) << i;
  }
}

// ---- back-to-back shifts -------------------------------------------------------------------

struct ShiftCase {
  const char* name;
  std::vector<std::string> planned;   // one educator's lessons
  std::vector<std::string> computed;  // the engine's starts
  std::vector<std::string> expected;
  std::vector<bool> attribution_kept;
};

TEST(Shifts, AnEducatorsEarlierLessonEndsWhenTheNextStarts) {
  const ShiftCase cases[] = {
      {"back to the planned start", {"09:00", "09:40"}, {"09:10", "09:40"}, {"09:00:00", "09:40:00"}, {false, true}},
      {"moved but not to the planned start", {"09:00", "09:40"}, {"09:10", "09:45"}, {"09:05:00", "09:45:00"}, {true, true}},
      {"never before the planned start", {"09:00", "09:20"}, {"08:50", "09:20"}, {"08:50:00", "09:20:00"}, {true, true}},
      {"a chain of three", {"10:00", "10:40", "11:20"}, {"10:15", "10:50", "11:20"},
       {"10:00:00", "10:40:00", "11:20:00"}, {false, false, true}},
      {"equal starts", {"09:00", "09:00"}, {"09:30", "09:30"}, {"09:00:00", "09:30:00"}, {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<db::DayPlan> plans;
    std::vector<ComputedActual> results;
    for (std::size_t i = 0; i < c.planned.size(); ++i) {
      db::DayPlan p;
      p.id = static_cast<std::int64_t>(i + 1);
      p.start_at = at(c.planned[i]);
      p.educator_zuv_uuid = "e";
      plans.push_back(p);
      ComputedActual r;
      r.plan_id = p.id;
      r.educator_uuid = "e";
      r.start = t(c.computed[i]);
      r.shifted_by_uuid = "s";
      r.shifted_by_plan_id = 99;
      results.push_back(r);
    }
    apply_participant_shifts(results, plans);
    for (std::size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(hhmmss(results[i].start), c.expected[i]) << i;
      EXPECT_EQ(results[i].shifted_by_uuid.has_value(), c.attribution_kept[i]) << i;
      EXPECT_EQ(results[i].shifted_by_plan_id.has_value(), c.attribution_kept[i]) << i;
    }
  }
}

TEST(Shifts, NoEducatorFlexibleKindsAndOtherEducatorsNeverMoveEachOther) {
  std::vector<db::DayPlan> plans(4);
  std::vector<ComputedActual> results(4);
  const char* educators[] = {nullptr, "e", "e", "f"};
  for (int i = 0; i < 4; ++i) {
    plans[i].id = i + 1;
    plans[i].start_at = at("09:00");
    if (educators[i]) plans[i].educator_zuv_uuid = educators[i];
    results[i].plan_id = i + 1;
    results[i].educator_uuid = plans[i].educator_zuv_uuid;
    results[i].start = t(i == 0 ? "09:10" : i == 1 ? "09:10" : i == 2 ? "09:20" : "09:15");
  }
  plans[2].lesson_kind.lesson_kind_flexible = true;
  auto before = results;
  apply_participant_shifts(results, plans);
  EXPECT_EQ(results, before);
}

// ---- window attendance, drafts --------------------------------------------------------------

TEST(Drafts, WindowAttendanceJudgesEntriesAndExitsAgainstTheWindow) {
  struct W {
    std::optional<std::string> first, last;
    bool past;
    WindowAttendance expected;
  };
  const W cases[] = {
      {"09:58", "10:45", false, WindowAttendance::full},      {"10:03", "10:45", false, WindowAttendance::partial},
      {"09:50", std::nullopt, false, WindowAttendance::partial}, {"10:41", "10:50", false, WindowAttendance::absent},
      {std::nullopt, std::nullopt, false, WindowAttendance::absent}, {"09:00", "09:30", true, WindowAttendance::absent},
      {"09:00", "09:30", false, WindowAttendance::partial},    {"09:59", "10:39:59", false, WindowAttendance::partial},
      {"10:00:59", "10:40", false, WindowAttendance::full},
  };
  for (const auto& c : cases) {
    auto opt = [](const std::optional<std::string>& s) { return s ? std::optional(t(*s)) : std::nullopt; };
    EXPECT_EQ(window_attendance(opt(c.first), opt(c.last), t("10:00"), t("10:40"), c.past), c.expected)
        << c.first.value_or("-") << " " << c.last.value_or("-");
  }
}

db::DayPlan draft_plan(bool camera = true) {
  db::DayPlan p;
  p.id = 5;
  p.start_at = at("10:00");
  p.end_at = at("11:30");
  p.educator_zuv_uuid = "e";
  p.educator_display = "Eğitimci";
  db::PlanStudentEntry s;
  s.student_zuv_uuid = "s";
  s.student_display = "Öğrenci";
  p.students.push_back(s);
  p.lesson_kind.lesson_kind_camera = camera;
  return p;
}

TEST(Drafts, AnUncomputedLessonTakesTheLatestEntryWithinTwentyMinutes) {
  auto plan = draft_plan();
  PresenceMap first{{"e", t("09:50")}, {"s", t("10:12")}};
  auto d = build_plan_draft(plan, first, {}, false);
  ASSERT_TRUE(d);
  EXPECT_EQ(util::rfc3339(d->effective_start_at), at("10:12"));
  EXPECT_EQ(util::rfc3339(d->effective_end_at), at("10:52"));
  EXPECT_EQ(util::rfc3339(d->end_at), at("10:40"));  // never the stored end
  first["s"] = t("10:25");
  d = build_plan_draft(plan, first, {}, false);
  EXPECT_EQ(util::rfc3339(d->effective_start_at), at("10:00"));
  // Seen before the end of the window and no exit yet: incomplete.
  EXPECT_EQ(d->students[0].status, LessonOutcome::incomplete);
  EXPECT_EQ(d->educator.status, LessonOutcome::incomplete);
  EXPECT_EQ(d->cell_status, AttendanceCellStatus::partial);
}

TEST(Drafts, StoredTimesAreFlooredAndDecideTheWindow) {
  auto plan = draft_plan();
  plan.actual_start_at = "2025-03-10T10:07:42+03:00";
  PresenceMap first{{"e", t("10:05")}, {"s", t("10:06")}};
  PresenceMap last{{"e", t("10:50")}, {"s", t("10:47")}};
  auto d = build_plan_draft(plan, first, last, true);
  ASSERT_TRUE(d);
  EXPECT_EQ(util::rfc3339(d->effective_start_at), at("10:07"));
  EXPECT_EQ(util::rfc3339(d->effective_end_at), at("10:47"));
  EXPECT_EQ(d->cell_status, AttendanceCellStatus::attended_on_time);
  EXPECT_EQ(wire::write(d->educator.first_entry_at), "\"" + at("10:05") + "\"");

  plan.actual_start_at = "yarın";  // unreadable: the planned start
  d = build_plan_draft(plan, first, last, true);
  EXPECT_EQ(util::rfc3339(d->effective_start_at), at("10:00"));
}

TEST(Drafts, AKindWithoutCameraIsExemptButShowsPresence) {
  auto plan = draft_plan(false);
  auto d = build_plan_draft(plan, {{"e", t("09:00")}}, {}, false);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->cell_status, AttendanceCellStatus::exempt);
  EXPECT_EQ(d->educator.status, LessonOutcome::exempt);
  EXPECT_EQ(d->students[0].status, LessonOutcome::exempt);
  EXPECT_EQ(wire::write(d->educator.first_entry_at), "\"" + at("09:00") + "\"");
  plan.start_at = "10:00";
  EXPECT_FALSE(build_plan_draft(plan, {}, {}, false));
}

TEST(Drafts, NoActivityWhenEveryoneIsAbsent) {
  auto d = build_plan_draft(draft_plan(), {}, {}, false);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->cell_status, AttendanceCellStatus::no_activity);
}

TEST(Drafts, ShiftCauseNamesTheParticipantAndTheHoldingLesson) {
  auto holder = draft_plan();
  holder.id = 1;
  holder.start_at = at("09:00");
  auto plan = draft_plan();
  plan.shifted_by_uuid = "s";
  plan.shifted_by_plan_id = 1;
  std::vector<db::DayPlan> day{holder, plan};
  auto d = *build_plan_draft(plan, {}, {}, false);
  EXPECT_EQ(find_shift_cause(plan, d, day), (ShiftReason{"Öğrenci", at("09:00")}));
  plan.shifted_by_plan_id.reset();
  EXPECT_EQ(find_shift_cause(plan, d, day), (ShiftReason{"Öğrenci", std::nullopt}));
  plan.shifted_by_plan_id = 42;  // not a plan of the day
  EXPECT_FALSE(find_shift_cause(plan, d, day));
  plan.shifted_by_uuid = "nobody";
  EXPECT_FALSE(find_shift_cause(plan, d, day));
}

TEST(Drafts, ComputedActualsReplaceOnlyTheChosenPlans) {
  std::vector<db::DayPlan> plans{draft_plan(), draft_plan()};
  plans[1].id = 6;
  plans[0].actual_start_at = "old";
  plans[0].actual_computed_at = "stamp";
  plans[0].actual_source = "computed";
  ComputedActual r;
  r.plan_id = 5;
  r.start = t("10:05");
  r.incomplete = true;
  r.shifted_by_uuid = "s";
  ComputedActual r6 = r;
  r6.plan_id = 6;
  r6.incomplete = false;
  r6.source = ActualSource::assumed;
  std::vector<ComputedActual> results{r, r6};
  apply_computed_actuals(plans, results, {5});
  EXPECT_FALSE(plans[0].actual_start_at);
  EXPECT_FALSE(plans[0].actual_source);
  EXPECT_EQ(plans[0].actual_computed_at, "stamp");
  EXPECT_EQ(plans[0].expected_start_at, at("10:05"));
  EXPECT_EQ(plans[0].shifted_by_uuid, "s");
  EXPECT_FALSE(plans[1].expected_start_at);
  apply_computed_actuals(plans, results, {6});
  EXPECT_EQ(plans[1].actual_end_at, at("10:45"));
  EXPECT_EQ(plans[1].actual_source, "assumed");
}

TEST(Drafts, SameHourMinuteReadsEachTextInItsOwnOffset) {
  EXPECT_TRUE(same_hour_minute("2025-01-06T09:05:00+03:00", "2025-01-07T09:05:59+03:00"));
  EXPECT_FALSE(same_hour_minute("2025-01-06T09:05:00+03:00", "2025-01-06T06:05:00Z"));
  EXPECT_FALSE(same_hour_minute("09:05", "09:05"));
}

TEST(Drafts, TheRowIsWrittenWithEveryKeyInOrder) {
  auto plan = draft_plan();
  db::StudentServiceRef service{3, "Servis", std::nullopt, false};
  plan.students[0].pickup_service = service;
  plan.students[0].student_return = db::StudentReturnRef{db::ReturnServiceMode::same, "kapıda", std::nullopt};
  auto d = *build_plan_draft(plan, {}, {}, false);
  auto text = write_plan_rows({d});
  EXPECT_EQ(text.substr(0, 200),
            std::string(R"([{"plan_id":5,"start_at":"2025-03-10T10:00:00+03:00","end_at":"2025-03-10T10:40:00+03:00",)"
                        R"("actual_start_at":null,"actual_end_at":null,"actual_computed_at":null,"actual_source":null,)"
                        R"("effective_start_at":"2025-03-10T10:00:00+03:00",)")
                .substr(0, 200));
  EXPECT_NE(text.find(R"("service":{"id":3,"name":"Servis","color":null,"active":false},"service_note":null,)"
                      R"("return_service":{"mode":"same","service":null,"note":"kapıda"}})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("shift_reason":null,"lesson_kind":{"id":0,"name":"","camera_check":true,)"), std::string::npos);
}

}  // namespace
}  // namespace quorel::attendance
