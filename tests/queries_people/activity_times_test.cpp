// Reading of activity times and each person's first and last sighting.
#include "db/queries/activity_times.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorel;
using db::KeyedTimeRow;

namespace {

std::string first_of(const db::FirstLastTimes& t, const std::string& key) {
  auto it = t.first_times.find(key);
  return it == t.first_times.end() ? "-" : util::rfc3339(it->second);
}
std::string last_of(const db::FirstLastTimes& t, const std::string& key) {
  auto it = t.last_times.find(key);
  return it == t.last_times.end() ? "-" : util::rfc3339(it->second);
}

}  // namespace

TEST(Rfc3339, ReadsTheStoredFormsAndRefusesTheRest) {
  struct Case {
    std::string text, formatted;  // "-" when refused
  };
  const std::vector<Case> cases = {
      {"2024-05-06T08:15:30+03:00", "2024-05-06T08:15:30+03:00"},
      {"2024-05-06 08:15:30+03:00", "2024-05-06T08:15:30+03:00"},
      {"2024-05-06t08:15:30.250Z", "2024-05-06T08:15:30.250+00:00"},
      {"2024-05-06T08:15:30.123456789123-05:30", "2024-05-06T08:15:30.123456789-05:30"},
      {"2024-02-29T23:59:59z", "2024-02-29T23:59:59+00:00"},
      // A leap second reads as the last second of its minute, as every reader of the program
      // takes it (the activities' grouping used to leave such a reading out).
      {"2024-05-06T08:15:60+03:00", "2024-05-06T08:15:59+03:00"},
      {"2023-02-29T08:00:00+03:00", "-"},
      {"2024-05-06T24:00:00+03:00", "-"},
      {"2024-05-06T08:15:30", "-"},
      {"2024-05-06T08:15+03:00", "-"},
      {"2024-05-06T08:15:30.+03:00", "-"},
      {"2024-05-06T08:15:30+0300", "-"},
      {"2024-05-06T08:15:30+03:00x", "-"},
      {"08:00", "-"},
      {"", "-"},
  };
  for (const auto& k : cases) {
    auto t = util::parse_rfc3339(k.text);
    EXPECT_EQ(t ? util::rfc3339(*t) : "-", k.formatted) << k.text;
  }
  EXPECT_EQ(util::parse_rfc3339("2024-05-06T08:00:00+03:00")->instant, util::parse_rfc3339("2024-05-06T05:00:00Z")->instant);
}

TEST(GroupRowsByKey, FirstCutToTheMinuteLastOnlyAMinuteOrMoreLater) {
  auto t = db::group_rows_by_key({
      {"a", "entry", "2024-05-06T10:02:10+03:00"},  // out of order on purpose
      {"a", "exit", "2024-05-06T08:15:30+03:00"},
      {"single", "entry", "2024-05-06T09:00:45+03:00"},
      {"59s", "entry", "2024-05-06T09:00:10+03:00"},
      {"59s", "entry", "2024-05-06T09:01:09+03:00"},
      {"60s", "entry", "2024-05-06T09:00:10+03:00"},
      {"60s", "entry", "2024-05-06T09:01:10+03:00"},
      {"59.9s", "entry", "2024-05-06T09:00:10.000+03:00"},
      {"59.9s", "entry", "2024-05-06T09:01:09.900+03:00"},
      {"exits", "exit", "2024-05-06T09:00:00+03:00"},
      {"exits", "exit", "2024-05-06T09:01:00+03:00"},
      {"frac", "entry", "2024-05-06T08:59:59.900+03:00"},
      {"no_offset", "entry", "2024-05-06 08:15:30"},
      {"partly", "entry", "garbage"},
      {"partly", "entry", "2024-05-06T07:00:00+03:00"},
  });
  EXPECT_EQ(first_of(t, "a"), "2024-05-06T08:15:00+03:00");
  EXPECT_EQ(last_of(t, "a"), "2024-05-06T10:02:10+03:00");
  EXPECT_EQ(first_of(t, "single"), "2024-05-06T09:00:00+03:00");
  EXPECT_EQ(last_of(t, "single"), "-");
  EXPECT_EQ(last_of(t, "59s"), "-");
  EXPECT_EQ(last_of(t, "60s"), "2024-05-06T09:01:10+03:00");
  EXPECT_EQ(last_of(t, "59.9s"), "-");
  EXPECT_EQ(last_of(t, "exits"), "2024-05-06T09:01:00+03:00");
  EXPECT_EQ(first_of(t, "frac"), "2024-05-06T08:59:00+03:00");
  EXPECT_EQ(first_of(t, "no_offset"), "-");
  EXPECT_EQ(last_of(t, "no_offset"), "-");
  EXPECT_EQ(first_of(t, "partly"), "2024-05-06T07:00:00+03:00");
  EXPECT_EQ(t.first_times.size(), 8u);  // every key but no_offset
}

// One instant written in two offsets goes by its texts, the lower first and the higher last, in
// whatever order the rows come: the day's other readers pick the same.
TEST(GroupRowsByKey, SameInstantInOtherOffsetsGoesByTextInAnyOrder) {
  const std::vector<KeyedTimeRow> rows = {
      {"a", "exit", "2024-05-06T08:00:00+03:00"},
      {"a", "exit", "2024-05-06T05:00:00Z"},
      {"a", "entry", "2024-05-06T02:00:00Z"},
      {"a", "entry", "2024-05-06T05:00:00+03:00"},
  };
  for (bool reversed : {false, true}) {
    auto input = rows;
    if (reversed) std::reverse(input.begin(), input.end());
    auto t = db::group_rows_by_key(std::move(input));
    EXPECT_EQ(first_of(t, "a"), "2024-05-06T02:00:00+00:00") << reversed;
    EXPECT_EQ(last_of(t, "a"), "2024-05-06T08:00:00+03:00") << reversed;
  }
  // A first time keeps its own offset when cut.
  auto z = db::group_rows_by_key({{"b", "entry", "2024-05-06T05:00:59.5-02:30"}});
  EXPECT_EQ(first_of(z, "b"), "2024-05-06T05:00:00-02:30");
}

TEST(GroupRowsByKey, EmptyInputGivesEmptyMaps) {
  auto t = db::group_rows_by_key({});
  EXPECT_TRUE(t.first_times.empty());
  EXPECT_TRUE(t.last_times.empty());
}
