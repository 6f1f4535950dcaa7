#include "plans/rules.hpp"

#include <gtest/gtest.h>

namespace quorel::plans {
namespace {

util::OffsetInstant at(const std::string& text) {
  auto t = util::parse_rfc3339(text);
  if (!t) throw std::runtime_error("bad time " + text);
  return *t;
}
// 2025-03-12 is a Wednesday, 2025-03-15 a Saturday.
util::OffsetInstant wed(const std::string& hhmmss) { return at("2025-03-12T" + hhmmss + "+03:00"); }

WorkingRules window(int open_h = 8, int close_h = 20, std::uint8_t weekdays = 127) {
  WorkingRules r;
  r.work_start = {open_h, 0, 0};
  r.work_end = {close_h, 0, 0};
  r.working_weekdays = weekdays;
  return r;
}

PlanCandidate candidate(const util::OffsetInstant& start, std::vector<std::string> students = {"s1"}, std::uint8_t brk = 10) {
  PlanCandidate c;
  c.educator_uuid = "e1";
  c.student_uuids = std::move(students);
  c.start = start;
  c.kind_break_minutes = brk;
  return c;
}

DaySlot slot(std::int64_t id, const util::OffsetInstant& start, std::string educator, std::vector<std::string> students,
             std::uint8_t brk = 10, bool flexible = false) {
  return DaySlot{std::move(educator), std::move(students), start, id, flexible, brk};
}

PlanIssue edu(std::int64_t id, std::int64_t gap, std::uint8_t k) { return PlanIssue{issue::EducatorConflict{id, gap, k}}; }
PlanIssue stu(const std::string& s, std::int64_t id, std::int64_t gap) {
  return PlanIssue{issue::StudentConflict{s, id, gap}};
}
PlanIssue outside(const std::string& s) { return PlanIssue{issue::OutsideWorkingHours{s, "08:00", "20:00"}}; }

TEST(PlanRules, WorkingWindowEdges) {
  struct Case {
    std::string start;
    std::vector<PlanIssue> expected;
  } cases[] = {
      {"08:00:00", {}},
      {"19:20:00", {}},
      {"19:20:45", {}},
      {"07:59:00", {outside("07:59")}},
      {"19:21:00", {outside("19:21")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate_plan_rules(candidate(wed(c.start)), window(), {}), c.expected) << c.start;
  }
}

TEST(PlanRules, WeekdayMaskUsesMondayAsBitZero) {
  auto sat = at("2025-03-15T10:00:00+03:00");
  auto sun = at("2025-03-16T10:00:00+03:00");
  EXPECT_EQ(evaluate_plan_rules(candidate(sat), window(8, 20, 31), {}),
            std::vector<PlanIssue>{PlanIssue{issue::NotWorkingDay{6}}});
  EXPECT_EQ(evaluate_plan_rules(candidate(sun), window(8, 20, 31), {}),
            std::vector<PlanIssue>{PlanIssue{issue::NotWorkingDay{7}}});
  EXPECT_TRUE(evaluate_plan_rules(candidate(sat), window(8, 20, 127), {}).empty());
  // A time written in UTC is read at its own offset: a Friday.
  EXPECT_TRUE(evaluate_plan_rules(candidate(at("2025-03-14T12:30:00Z")), window(8, 20, 31), {}).empty());
}

TEST(PlanRules, EducatorBreaks) {
  struct Case {
    std::string start;
    std::uint8_t my_break;
    std::vector<std::string> other_students;
    std::vector<PlanIssue> expected;
  } cases[] = {
      {"09:50:00", 10, {"s9"}, {}},
      {"09:49:00", 10, {"s9"}, {edu(7, 9, 10)}},
      {"09:20:00", 10, {"s9"}, {edu(7, 0, 10)}},
      {"10:40:00", 60, {"s9"}, {}},
      {"10:39:00", 60, {"s9"}, {edu(7, 59, 60)}},
      // a shared student needs only the standard break, and adds the student's own conflict
      {"10:39:00", 60, {"s1"}, {}},
      {"09:45:00", 60, {"s1", "s2"}, {edu(7, 5, 10), stu("s1", 7, 5)}},
  };
  for (const auto& c : cases) {
    DaySlot other = slot(7, wed("09:00:00"), "e1", c.other_students);
    EXPECT_EQ(evaluate_plan_rules(candidate(wed(c.start), {"s1"}, c.my_break), window(), std::span(&other, 1)),
              c.expected)
        << c.start << " break " << int(c.my_break);
  }
  // The other lesson's own kind break counts too.
  DaySlot long_break = slot(8, wed("09:00:00"), "e1", {"s9"}, 60);
  EXPECT_EQ(evaluate_plan_rules(candidate(wed("10:30:00")), window(), std::span(&long_break, 1)),
            std::vector<PlanIssue>{edu(8, 50, 60)});
}

TEST(PlanRules, StudentsFlexibleAndExclusion) {
  std::vector<DaySlot> day{slot(1, wed("10:00:00"), "e2", {"s1", "s2"}), slot(2, wed("10:00:00"), "e1", {"s3"}, 10, true),
                           slot(3, wed("10:45:00"), "e1", {"s1"})};
  // Another educator sharing two students 45 minutes earlier; lesson 2 is flexible; 3 is excluded.
  auto c = candidate(wed("10:45:00"), {"s2", "s1", "s2"});
  c.exclude_plan_id = 3;
  EXPECT_EQ(evaluate_plan_rules(c, window(), day), (std::vector<PlanIssue>{stu("s2", 1, 5), stu("s1", 1, 5)}));
  c.flexible = true;
  EXPECT_TRUE(evaluate_plan_rules(c, window(), day).empty());
}

TEST(PlanRules, IssueOrderWhenEverythingBreaks) {
  std::vector<DaySlot> day{slot(4, at("2025-03-15T07:00:00+03:00"), "e1", {}),
                           slot(5, at("2025-03-15T07:30:00+03:00"), "e1", {"x"})};
  auto c = candidate(at("2025-03-15T07:00:00+03:00"), {});
  EXPECT_EQ(evaluate_plan_rules(c, window(8, 20, 31), day),
            (std::vector<PlanIssue>{PlanIssue{issue::InvalidStudentCount{}}, PlanIssue{issue::NotWorkingDay{6}},
                                    outside("07:00"), edu(4, 0, 10), edu(5, 0, 10)}));
}

TEST(PlanRules, OverlapHelpers) {
  auto a = wed("09:00:00").instant;
  TimeSpan x{a, a + std::chrono::minutes(40)};
  TimeSpan y{a + std::chrono::minutes(50), a + std::chrono::minutes(90)};
  EXPECT_FALSE(overlaps_with_break(x, y, 10));
  EXPECT_TRUE(overlaps_with_break(x, y, 11));
  EXPECT_EQ(truncate_to_minute(wed("09:00:59.5")), wed("09:00:00"));
}

}  // namespace
}  // namespace quorel::plans
