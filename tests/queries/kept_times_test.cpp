// Stored times read into their typed values: the activities' times kept byte for byte whatever
// they hold, and a program-written instant that no longer reads refused with its column.
#include "db/queries/activities.hpp"
#include "db/queries/credentials.hpp"
#include "db/secrets.hpp"
#include "fixture.hpp"

using namespace quorel;
using namespace std::chrono;

namespace {

using KeptTimes = test::QueryDb;

TEST_F(KeptTimes, ActivityRowsComeBackAsStoredAndComputeWithTheirInstants) {
  exec("INSERT INTO individuals (uuid, full_name) VALUES ('p1', 'A')");
  const char* stored[] = {"2025-03-04 08:30:00+03:00", "2025-03-04T09:00:00.5+03:00", "2025-03-04T09:30:00"};
  for (int i = 0; i < 3; ++i)
    exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
         "server_updated_at) VALUES (?1, 'p1', 'entry', ?2, 'c', ?2)",
         "a" + std::to_string(i), std::string(stored[i]));
  auto read = db::select_activities_of_day(pool(), 2025y / March / 4);
  ASSERT_TRUE(read) << read.error().to_string();
  const auto& day = *read;
  ASSERT_EQ(day.size(), 3u);
  // Newest first by text; the one without an offset has no instant but stays on its day's list.
  EXPECT_EQ(day[0].activity_time.text(), stored[2]);
  EXPECT_FALSE(day[0].activity_time.value());
  EXPECT_EQ(day[1].activity_time.text(), stored[1]);
  EXPECT_EQ(day[1].activity_time.value()->instant, sys_days{2025y / March / 4} + 6h + 500ms);
  EXPECT_EQ(day[2].activity_time.text(), stored[0]);
  EXPECT_EQ(day[2].updated_at.text(), stored[0]);
  EXPECT_EQ(day[2].created_at.text(), "c");

  // Written back, each keeps its bytes.
  exec("CREATE TABLE copy (t TEXT)");
  for (const auto& a : day) exec("INSERT INTO copy (t) VALUES (?1)", a.activity_time);
  auto c = conn();
  auto same = test::value_or_fail(c->query_value<std::int64_t>(
      "SELECT count(*) FROM copy JOIN activities ON activities.activity_time = copy.t"));
  EXPECT_EQ(same.value_or(-1), 3);

  // The points between two instants carry the instants the fold computes with.
  const std::string people[] = {"p1"};
  auto points = test::value_or_fail(db::select_activities_for_people(
      *c, people, *util::local_midnight(2025y / March / 4),
      util::at_local(sys_days{2025y / March / 4} + 20h + 59min + 59s)));
  ASSERT_EQ(points.size(), 2u);  // the bounds compare as texts, which the blank-separated one falls below
  EXPECT_EQ(points[0].activity_time.value()->instant, sys_days{2025y / March / 4} + 6h + 500ms);
  EXPECT_EQ(points[0].activity_time.text(), stored[1]);
  EXPECT_FALSE(points[1].activity_time.value());
  EXPECT_EQ(points[1].activity_time.text(), stored[2]);
}

// A stored time of an instant the program does not hold keeps its bytes and has no instant, by
// every road a stored time is read: a day's points (the reader that keeps its day), a typed
// column, and a program-written instant, refused with its column. One at an edge of what is held
// reads exactly. Nothing is wrapped into another date.
TEST_F(KeptTimes, StoredTimesOutsideTheHeldYearsHaveNoInstantNeverAWrappedOne) {
  exec("INSERT INTO individuals (uuid, full_name) VALUES ('p1', 'A')");
  struct Case {
    const char* text;
    std::optional<sys_time<nanoseconds>> instant;
  };
  const Case cases[] = {
      {"0000-01-01T00:00:00+03:00", std::nullopt},
      {"0001-01-01T00:00:00+03:00", std::nullopt},
      {"1677-09-21T00:12:43.145224192Z", std::nullopt},
      {"1678-01-01T03:00:00+03:00", sys_days{1678y / January / 1}},
      {"2261-12-31T23:59:59.999999999Z", sys_days{2262y / January / 1} - 1ns},
      {"2262-04-11T23:47:16.854775807Z", std::nullopt},
      {"9999-12-31T23:59:59+03:00", std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
         "server_updated_at) VALUES (?1, 'p1', 'entry', ?2, 'c', ?2)",
         "a" + std::to_string(i), std::string(cases[i].text));
  auto c = conn();
  const std::string people[] = {"p1"};
  auto points = test::value_or_fail(
      db::select_activities_for_people(*c, people, std::string("0000"), std::string("9999-12-31T23:59:59+03:00~")));
  ASSERT_EQ(points.size(), std::size(cases));
  std::vector<std::optional<util::OffsetInstant>> columns;
  ASSERT_TRUE(c->for_each("SELECT activity_time FROM activities ORDER BY activity_time", [&](const db::Statement& row) {
    columns.push_back(row.get<std::optional<util::OffsetInstant>>(0));
  }));
  ASSERT_EQ(columns.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(points[i].activity_time.text(), cases[i].text);
    const auto& point = points[i].activity_time.value();
    ASSERT_EQ(point.has_value(), cases[i].instant.has_value());
    ASSERT_EQ(columns[i].has_value(), cases[i].instant.has_value());
    if (!point) continue;
    EXPECT_EQ(point->instant, *cases[i].instant);
    EXPECT_EQ(columns[i]->instant, *cases[i].instant);
  }

  config::Key32 key{};
  auto sealed = test::must(db::encrypt_secret(key, std::string_view("token")));
  ASSERT_TRUE(db::upsert_bkds_session(pool(), sealed, util::StoredInstant(util::at_utc(sys_days{2025y / March / 4} + 0s))));
  exec("UPDATE bkds_session SET obtained_at = '9999-12-31T23:59:59+03:00'");
  auto refused = db::select_bkds_session(pool());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("column obtained_at"), std::string::npos) << refused.error();
}

TEST_F(KeptTimes, AStoredSessionTimeThatDoesNotReadIsRefusedWithItsColumn) {
  config::Key32 key{};
  auto sealed = test::must(db::encrypt_secret(key, std::string_view("token")));
  ASSERT_TRUE(db::upsert_bkds_session(pool(), sealed, util::StoredInstant(util::at_utc(sys_days{2025y / March / 4} + 0s))));
  auto row = test::value_or_fail(db::select_bkds_session(pool()));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->obtained_at.text(), "2025-03-04T00:00:00+00:00");
  exec("UPDATE bkds_session SET obtained_at = 'dün'");
  auto refused = db::select_bkds_session(pool());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("column obtained_at"), std::string::npos) << refused.error();
}

}  // namespace
