// The reads a plan check repeats for every day of its range: the drafts' time texts, statements
// kept prepared on one connection from day to day, and the presence spans kept to a set of people.
#include "attendance/day.hpp"
#include "attendance/engine.hpp"
#include "db/queries/activities.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include "comparison/fixture.hpp"

#include <algorithm>

namespace quorel::test {
namespace {

using namespace std::chrono;

// The drafts write their times with the calendar's local writer: at +03:00 whatever offset the
// value carries, so a draft is the same bytes as the same plan's stored times.
TEST(DraftTimeTexts, AreWrittenAtTheLocalOffset) {
  const sys_days day = sys_days{year{2025} / 3 / 10};
  const util::OffsetInstant t{day + hours(5) + microseconds(250000), minutes(-330)};
  EXPECT_EQ(util::rfc3339_local(t.instant), "2025-03-10T08:00:00.250+03:00");
}

// A busy day (more people than one bound list) is read twice on one connection, with another
// day's read and another connection's writes between: each read is the day's as it then stands.
class DayReads : public DayDb {
 protected:
  static std::vector<std::string> names(const std::vector<db::PresenceSpanRow>& spans) {
    std::vector<std::string> out;
    for (const auto& s : spans) out.push_back(s.uuid);
    std::ranges::sort(out);
    return out;
  }
  static const attendance::DraftParticipant* student(const std::vector<attendance::PlanDraft>& drafts,
                                                     const std::string& uuid) {
    for (const auto& d : drafts) {
      for (const auto& s : d.students) {
        if (s.zuv_uuid == uuid) return &s;
      }
    }
    return nullptr;
  }
};

TEST_F(DayReads, AReadAgainOnOneConnectionSeesTheDayAsItNowStands) {
  person("e1", 2);
  std::vector<std::string> students;
  for (int i = 0; i < 120; ++i) {
    students.push_back("s" + std::to_string(i));
    person(students.back(), 1);
  }
  plan("09:00", "e1", students);
  activity("e1", "08:50");
  activity("s1", "08:55");
  activity("s1", "10:00", "exit");
  plan(day_time("09:00", "2025-03-11"), "e1", {"s2"});
  activity("s2", day_time("08:58", "2025-03-11"));

  auto c = value_or_fail(pool_->acquire());
  auto first = value_or_fail(attendance::build_day_drafts(*c, kDay, true, false));
  ASSERT_EQ(first.size(), 1U);
  ASSERT_NE(student(first, "s1"), nullptr);
  EXPECT_EQ(student(first, "s1")->first_entry_at, util::parse_rfc3339(day_time("08:55")));
  EXPECT_EQ(student(first, "s1")->last_exit_at, util::parse_rfc3339(day_time("10:00")));
  EXPECT_EQ(student(first, "s2")->first_entry_at, std::nullopt);

  const year_month_day next{sys_days{kDay} + days(1)};
  auto other = value_or_fail(attendance::build_day_drafts(*c, next, true, false));
  ASSERT_EQ(other.size(), 1U);
  EXPECT_EQ(other[0].students.size(), 1U);
  EXPECT_EQ(student(other, "s2")->first_entry_at, util::parse_rfc3339(day_time("08:58", "2025-03-11")));

  // Written through other connections of the pool while this one keeps its statements.
  activity("s2", "08:40");
  activity("s1", "08:30");
  plan("11:00", "e1", {"s3"});
  auto again = value_or_fail(attendance::build_day_drafts(*c, kDay, true, false));
  ASSERT_EQ(again.size(), 2U);
  EXPECT_EQ(student(again, "s1")->first_entry_at, util::parse_rfc3339(day_time("08:30")));
  EXPECT_EQ(student(again, "s2")->first_entry_at, util::parse_rfc3339(day_time("08:40")));
  ASSERT_NE(student(again, "s3"), nullptr);

  // The spans kept to a set of students are the spans of every student kept to the same set.
  const std::unordered_set<std::string> kept{"s1", "s2", "nobody"};
  for (const auto date : {std::chrono::year{2025} / 3 / 10, std::chrono::year{2025} / 3 / 11}) {
    auto all = value_or_fail(db::select_presence_spans(*c, date, 1));
    auto some = value_or_fail(db::select_presence_spans_of(*c, date, kept));
    std::erase_if(all, [&](const db::PresenceSpanRow& s) { return !kept.contains(s.uuid); });
    std::ranges::sort(some, {}, &db::PresenceSpanRow::uuid);
    EXPECT_EQ(some, all) << util::date_text(date);
  }
  activity("s2", "16:00", "exit");
  // The set alone decides: an educator asked for is kept.
  auto spans = value_or_fail(db::select_presence_spans_of(*c, std::chrono::year{2025} / 3 / 10, {"s2", "e1"}));
  EXPECT_EQ(names(spans), (std::vector<std::string>{"e1", "s2"}));
  for (const auto& s : spans) {
    if (s.uuid == "s2") {
      EXPECT_EQ(s.last_exit_at, day_time("16:00"));
    }
  }
}

// A busy day is read along the time index when its people have few rows and from the (person,
// time) index when they have many; either way it folds to what the same people read in small
// lists give: mixed offsets, one instant written twice, rows of the neighbouring days, people
// nobody asked for.
TEST_F(DayReads, ABusyDayFoldsTheSameReadEitherWay) {
  struct Case {
    int rows;
    std::string date, before, after;
  };
  for (const auto& [rows, date, before, after] :
       {Case{2, "2025-03-10", "2025-03-09", "2025-03-11"}, Case{7, "2025-03-13", "2025-03-12", "2025-03-14"}}) {
    const std::string tag = "r" + std::to_string(rows) + "-";
    std::vector<std::string> people;
    for (int i = 0; i < 110; ++i) {
      people.push_back(tag + std::to_string(i));
      person(people.back(), 1);
      for (int k = 0; k < rows; ++k) {
        const int minute = 8 * 60 + (i * 7 + k * 53) % 600;
        char at[40];
        std::snprintf(at, sizeof at, "%sT%02d:%02d:30+03:00", date.c_str(), minute / 60, minute % 60);
        activity(people.back(), at, k % 2 ? "exit" : "entry");
        if (k == 0 && i % 4 == 0) {  // the same instant in UTC
          std::snprintf(at, sizeof at, "%sT%02d:%02d:30Z", date.c_str(), minute / 60 - 3, minute % 60);
          activity(people.back(), at);
        }
      }
      if (i % 11 == 0) activity(people.back(), before + "T23:59:00+03:00");
      if (i % 13 == 0) activity(people.back(), after + "T00:00:10+03:00");
    }
    for (int i = 0; i < 20; ++i) {
      person(tag + "other" + std::to_string(i), 1);
      activity(tag + "other" + std::to_string(i), date + "T07:00:00+03:00");
    }
    auto c = value_or_fail(pool_->acquire());
    auto busy = value_or_fail(attendance::load_day_presence(*c, people, *util::parse_date_checked(date)));
    db::FirstLastTimes small;
    for (std::size_t start = 0; start < people.size(); start += 50) {
      std::span<const std::string> part(people.data() + start, std::min<std::size_t>(50, people.size() - start));
      auto p = value_or_fail(attendance::load_day_presence(*c, part, *util::parse_date_checked(date)));
      small.first_times.merge(p.first_times);
      small.last_times.merge(p.last_times);
    }
    EXPECT_EQ(small.first_times.size(), 110U) << rows;
    EXPECT_GT(small.last_times.size(), 50U) << rows;
    EXPECT_EQ(busy.first_times, small.first_times) << rows;
    EXPECT_EQ(busy.last_times, small.last_times) << rows;
    EXPECT_FALSE(busy.first_times.contains(tag + "other0")) << rows;
  }
}

}  // namespace
}  // namespace quorel::test
