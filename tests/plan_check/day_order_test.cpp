// A day's readings in one order: each person's first and last sighting and last exit are the same
// whatever order the day's rows come in, times that do not read included, and the day bounds and
// the plan check's coverage fold the day alike.
#include "db/queries/activities.hpp"
#include "db/queries/activity_times.hpp"
#include "plan_check/checks.hpp"
#include "util/calendar.hpp"
#include "wire/json.hpp"

#include "comparison/fixture.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_set>

namespace quorel::test {
namespace {

struct Reading {
  std::string type, time;
};
struct Case {
  std::string name;
  std::vector<Reading> readings;
  // As the day bounds answer them, after the short-span rule.
  std::string first;
  std::optional<std::string> last, exit;
  bool listed = false;  // a coverage row (no plan of the day holds the student)
};

std::string at(const std::string& clock) { return "2025-03-10" + clock; }

// A time that reads is always picked over one that does not, which is a bound only on a day
// without one that reads (by their texts then); the others go by instant, equal instants by their
// texts.
const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      // Readable by instant and unreadable by text used to make a cycle (11:00 < 12:00+03 < 10:00Z
      // < 11:00): the walk then lost the last sighting and the exit.
      {"cycle",
       {{"entry", at("T12:00:00+03:00")}, {"entry", at("T11:00:00")}, {"exit", at("T10:00:00Z")}},
       at("T12:00:00+03:00"), at("T10:00:00Z"), at("T10:00:00Z"), true},
      {"exit_unreadable",
       {{"entry", at("T08:00:00+03:00")}, {"exit", at("T12:00:00")}},
       at("T08:00:00+03:00"), std::nullopt, std::nullopt, false},
      {"both_unreadable",
       {{"entry", at("T09:00:00")}, {"exit", at("T17:00:00+0300")}},
       at("T09:00:00"), at("T17:00:00+0300"), at("T17:00:00+0300"), true},
      // Only the exit reads: it is every bound, and the span is short.
      {"several_unreadable",
       {{"entry", at("T07:00:00")}, {"entry", at(" sabah")}, {"exit", at("T10:00:00+03:00")},
        {"exit", at("T11:00:00+0300")}},
       at("T10:00:00+03:00"), std::nullopt, std::nullopt, false},
      // One instant written twice: the texts decide, and the span is short.
      {"equal_instants",
       {{"entry", at("T08:00:00+03:00")}, {"exit", at("T05:00:00Z")}},
       at("T05:00:00Z"), std::nullopt, std::nullopt, false},
      {"equal_texts",
       {{"entry", at("T08:00:00+03:00")}, {"exit", at("T08:00:00+03:00")}, {"entry", at("T08:00:00+03:00")}},
       at("T08:00:00+03:00"), std::nullopt, std::nullopt, false},
      // The same unreadable text twice is not measured, so it is not short.
      {"equal_unreadable_texts",
       {{"exit", at("T09:00:00")}, {"entry", at("T09:00:00")}},
       at("T09:00:00"), at("T09:00:00"), at("T09:00:00"), true},
      {"offsets",
       {{"entry", at("T08:00:00+03:00")}, {"exit", at("T05:00:00Z")}, {"entry", at("T07:30:00+02:00")},
        {"exit", at("T06:10:00Z")}},
       at("T05:00:00Z"), at("T06:10:00Z"), at("T06:10:00Z"), true},
      {"offsets_and_unreadable",
       {{"entry", at("T01:00:00-05:00")}, {"exit", at("T10:00:00+05:30")}, {"entry", at("T08:15:00")}},
       at("T10:00:00+05:30"), at("T01:00:00-05:00"), at("T10:00:00+05:30"), true},
      // Under 40 minutes: present, not listed.
      {"short_stay",
       {{"entry", at("t08:00:00+03:00")}, {"exit", at("T05:39:00Z")}, {"entry", at(" 08:20:00+03:00")}},
       at("t08:00:00+03:00"), at("T05:39:00Z"), at("T05:39:00Z"), false},
      {"plain",
       {{"entry", at("T08:00:00+03:00")}, {"exit", at("T09:30:00+03:00")}, {"entry", at("T10:00:00+03:00")},
        {"exit", at("T12:00:00+03:00")}},
       at("T08:00:00+03:00"), at("T12:00:00+03:00"), at("T12:00:00+03:00"), true},
  };
  return all;
}

std::vector<std::vector<Reading>> every_order(const std::vector<Reading>& readings) {
  std::vector<std::size_t> index(readings.size());
  std::iota(index.begin(), index.end(), 0);
  std::vector<std::vector<Reading>> out;
  do {
    auto& order = out.emplace_back();
    for (auto i : index) order.push_back(readings[i]);
  } while (std::next_permutation(index.begin(), index.end()));
  return out;
}

// Written out, so that a failure shows the texts.
std::string expected_row(const std::string& who, const Case& c) {
  return wire::write(db::PresenceSpanRow{who, c.first, c.last, c.exit});
}

TEST(DayReadingOrder, TheBoundsDoNotDependOnTheOrderOfTheReadings) {
  for (const auto& c : cases()) {
    for (const auto& order : every_order(c.readings)) {
      db::PresenceSpanFold fold;
      std::string walk;
      for (const auto& r : order) {
        fold.add("p", r.type == "exit", r.time);
        walk += " " + r.time;
      }
      auto rows = db::drop_short_exit_pairs(fold.take());
      ASSERT_EQ(rows.size(), 1U);
      EXPECT_EQ(wire::write(rows[0]), expected_row("p", c)) << c.name << ":" << walk;
    }
  }
}

// Every order of each case's readings stored as one student's day (the day's walk meets equal
// texts in the order they were stored): the day bounds answer the table, and the coverage check
// lists exactly the long stays with the same first and last reading.
class DayOrderOnDisk : public DayDb {};

TEST_F(DayOrderOnDisk, TheDayBoundsAndTheCoverageAgree) {
  std::unordered_set<std::string> students;
  std::map<std::string, const Case*> case_of;
  for (const auto& c : cases()) {
    int k = 0;
    for (const auto& order : every_order(c.readings)) {
      const std::string who = c.name + "#" + std::to_string(++k);
      person(who, 1);
      students.insert(who);
      case_of[who] = &c;
      for (const auto& r : order) activity(who, r.time, r.type);
    }
  }
  auto bounds = db::select_day_individual_bounds(*pool_, "2025-03-10", 1);
  ASSERT_TRUE(bounds) << bounds.error();
  ASSERT_EQ(bounds->size(), case_of.size());
  for (const auto& row : *bounds) EXPECT_EQ(wire::write(row), expected_row(row.uuid, *case_of.at(row.uuid)));

  auto coverage = plan_check::coverage_for_day(*pool_, kDay, students);
  ASSERT_TRUE(coverage) << coverage.error();
  EXPECT_EQ(coverage->present, case_of.size());
  std::map<std::string, plan_check::CoverageRow> listed;
  for (const auto& row : coverage->rows) listed.emplace(row.uuid, row);
  for (const auto& [who, c] : case_of) {
    SCOPED_TRACE(who);
    auto it = listed.find(who);
    ASSERT_EQ(it != listed.end(), c->listed);
    if (!c->listed) continue;
    EXPECT_EQ(it->second.first_entry, c->first.substr(11, 5));
    EXPECT_EQ(it->second.last_exit, c->last->substr(11, 5));
    EXPECT_EQ(it->second.exit_read, c->exit == c->last);
  }
  // The same rows as the check makes of the day bounds.
  EXPECT_EQ(wire::write(*coverage), wire::write(plan_check::check_coverage_day(students, *bounds, {})));
}

}  // namespace
}  // namespace quorel::test
