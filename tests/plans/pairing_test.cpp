#include "plan_import/person.hpp"
#include "plans/pairing.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorel::plans {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(LessonHourRows, ConfirmationNeedsTheExactTriple) {
  std::vector<ConfirmedRow> rows{{"2025-03-12", "7", "10:05"}, {"2025-03-12", "7", "10:05"}};
  auto set = confirmed_rows_set(rows);
  EXPECT_EQ(set.size(), 1u);
  std::optional<ConfirmedRows> some(set);
  EXPECT_TRUE(is_saat_row_confirmed(std::nullopt, "x", "y", "z"));
  EXPECT_FALSE(is_saat_row_confirmed(ConfirmedRows{}, "2025-03-12", "7", "10:05"));
  EXPECT_TRUE(is_saat_row_confirmed(some, "2025-03-12", "7", "10:05"));
  EXPECT_FALSE(is_saat_row_confirmed(some, "2025-03-12", "7", "10:06"));
  EXPECT_FALSE(is_saat_row_confirmed(some, "2025-03-13", "7", "10:05"));
}

TEST(LessonHourRows, BestOverlap) {
  auto at = [](int h, int m, int s = 0) { return nanoseconds(hours(h) + minutes(m) + seconds(s)); };
  struct Case {
    std::string name;
    nanoseconds row_start;
    std::vector<OverlapCandidate> candidates;
    std::optional<std::pair<std::size_t, std::int64_t>> expected;
  } cases[] = {
      {"exactly 60 s", at(10, 0), {{at(10, 39), {"p"}}}, std::pair{std::size_t{0}, std::int64_t{1}}},
      {"59 s", at(10, 0), {{at(10, 39, 1), {"p"}}}, std::nullopt},
      {"later wins ties", at(10, 0), {{at(10, 5), {"p"}}, {at(9, 55), {"p"}}}, std::pair{std::size_t{1}, std::int64_t{35}}},
      {"larger stays", at(10, 0), {{at(10, 5), {"p"}}, {at(10, 10), {"p"}}}, std::pair{std::size_t{0}, std::int64_t{35}}},
      {"person missing", at(10, 0), {{at(10, 0), {"q", "P"}}}, std::nullopt},
      {"past midnight", at(23, 50), {{at(23, 50), {"p"}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = find_best_overlap_plan("p", c.row_start, 40, c.candidates);
    if (!c.expected) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->index, c.expected->first) << c.name;
    EXPECT_EQ(got->minutes, c.expected->second) << c.name;
  }
}

TEST(ErrorChain, JoinsEveryCauseOutermostFirst) {
  EXPECT_EQ(error_chain_text(std::runtime_error("tek")), "tek");
  try {
    try {
      try {
        throw std::runtime_error("zaman aşımı");
      } catch (...) {
        std::throw_with_nested(std::runtime_error("bağlantı │ kurulamadı"));
      }
    } catch (...) {
      std::throw_with_nested(std::runtime_error("istek başarısız"));
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(error_chain_text(e), "istek başarısız │ bağlantı │ kurulamadı │ zaman aşımı");
  }
}

}  // namespace
}  // namespace quorel::plans

namespace quorel::plans {
namespace {

std::string t(const std::string& hhmm, const std::string& date = "2025-03-12") { return date + "T" + hhmm + ":00+03:00"; }

TEST(LessonPairing, KeysAndClockRanges) {
  std::vector<std::string> baa{"b", "a", "a"};
  EXPECT_EQ(plan_participants_key("e", baa).students, (std::vector<std::string>{"a", "a", "b"}));
  std::vector<std::string> ab{"a", "b"};
  EXPECT_NE(plan_participants_key("e", baa), plan_participants_key("e", ab));
  EXPECT_FALSE(hhmm_ranges_overlap(t("10:00"), t("10:40"), t("10:40"), t("11:20")));
  EXPECT_TRUE(hhmm_ranges_overlap(t("10:00"), t("10:40"), t("10:39"), t("11:20")));
  EXPECT_TRUE(hhmm_ranges_overlap(t("10:00"), t("10:40"), t("10:39", "2025-01-01"), t("11:20", "2025-01-01")));
  EXPECT_FALSE(hhmm_ranges_overlap(t("10:00"), t("10:40"), t("10:00"), "short"));
  EXPECT_TRUE(hhmm_ranges_overlap("short", t("10:40"), t("10:00"), t("10:40")));
}

TEST(LessonPairing, TwoPassesRelinksAndStaleLinks) {
  auto key = [](std::vector<std::string> s) { return plan_participants_key("e", s); };
  std::vector<LinkedPlanRow> plans{
      // planned 09:00, really held at 10:00: pairs only by actual time, after the planned pairs
      {1, t("09:00"), t("09:40"), "e", {"s"}, t("10:00"), t("10:40"), std::nullopt},
      {2, t("10:00"), t("10:40"), "e", {"s"}, std::nullopt, std::nullopt, std::string("L1")},
      {3, t("12:00"), t("12:40"), "e", {"s"}, std::nullopt, std::nullopt, std::string("OLD")},
      {4, t("15:00"), t("15:40"), "e", {"s"}, std::nullopt, std::nullopt, std::string("GONE")},
      {5, t("16:00"), t("16:40"), "e", {"x"}, std::nullopt, std::nullopt, std::nullopt},
  };
  std::vector<PairingLesson> lessons{
      {"L2", t("10:10"), t("10:50"), key({"s"})},  // pass 1 takes plan 2, pass 2 none left
      {"L1", t("10:00"), t("10:40"), key({"s"})},  // plan 2 taken: plan 1 by its actual time
      {"L3", t("12:00"), t("12:40"), key({"s"})},
      {"L4", t("16:00"), t("16:40"), std::nullopt},
  };
  auto got = pair_lessons_with_plans(plans, lessons);
  EXPECT_EQ(got.paired_lessons, (std::vector<std::string>{"L2", "L3", "L1"}));
  EXPECT_EQ(got.relinks, (std::vector<PlanRelink>{{"L2", t("10:10"), t("10:50"), std::string("L1"), 2},
                                                  {"L3", t("12:00"), t("12:40"), std::string("OLD"), 3},
                                                  {"L1", t("10:00"), t("10:40"), std::nullopt, 1}}));
  EXPECT_EQ(got.stale, (std::vector<StaleLinkedPlan>{{"GONE", t("15:00"), t("15:40"), "e", {"s"}, 4}}));
  EXPECT_EQ(got.paired_plans, (std::unordered_set<std::int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace quorel::plans

namespace quorel::plan_import {
namespace {

TEST(LessonStudents, ResolvedAllOrNothingByTheFirstPersonWithTheKey) {
  const PersonKey a{"student", "1"}, b{"student", "2"}, educator_1{"educator", "1"};
  auto person = [](PersonKey key, std::optional<std::string> uuid) {
    ImportPerson p;
    p.key = std::move(key);
    p.resolved_uuid = std::move(uuid);
    return p;
  };
  using Uuids = std::optional<std::vector<std::string>>;
  struct Case {
    std::string name;
    std::vector<PersonKey> students;
    std::vector<ImportPerson> people;
    Uuids expected;
  } cases[] = {
      {"no students", {}, {person(a, "u1")}, std::vector<std::string>{}},
      {"in the students' order, repeats kept",
       {b, a, b},
       {person(a, "u1"), person(b, "u2")},
       std::vector<std::string>{"u2", "u1", "u2"}},
      {"the first person with the key decides", {a}, {person(a, std::nullopt), person(a, "u1")}, std::nullopt},
      {"the first person wins over a later one", {a}, {person(a, "u1"), person(a, "u9")}, std::vector<std::string>{"u1"}},
      {"one unresolved student drops the others", {a, b}, {person(a, "u1"), person(b, std::nullopt)}, std::nullopt},
      {"no people", {a}, {}, std::nullopt},
      {"the kind counts", {a}, {person(educator_1, "u1")}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_lesson_students(c.students, c.people), c.expected) << c.name;
}

}  // namespace
}  // namespace quorel::plan_import
