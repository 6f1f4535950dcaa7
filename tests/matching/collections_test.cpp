// The keyed collections over query rows and records: keys, values, the later row winning, and a
// row that does not read failing the whole collection.
#include "db/queries/activities.hpp"
#include "db/queries/activity_times.hpp"
#include "db/queries/links.hpp"
#include "db/queries/people.hpp"
#include "db/queries/service_picks.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using namespace std::chrono;

class KeyedRows : public ::testing::Test {
 protected:
  void SetUp() override { pool = open_migrated_pool(dir / "k.db"); }
  TempDir dir;
  std::shared_ptr<db::Pool> pool;
};

TEST_F(KeyedRows, DefaultLessonKindsLaterRowWinsAndMissingColumnFails) {
  auto c = value_or_fail(pool->acquire());
  auto st = value_or_fail(c->prepare(
      "SELECT 'a' AS uuid, 7 AS default_lesson_kind_id UNION ALL SELECT 'b', NULL UNION ALL SELECT 'a', 9"));
  auto map = value_or_fail(db::collect_default_lesson_kinds(st));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a"), 9);
  EXPECT_EQ(map.at("b"), std::nullopt);

  auto missing = value_or_fail(c->prepare("SELECT 'a' AS uuid"));
  auto failed = db::collect_default_lesson_kinds(missing);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("default_lesson_kind_id"), std::string::npos) << failed.error();

  auto empty = value_or_fail(c->prepare("SELECT uuid, default_lesson_kind_id FROM individuals"));
  EXPECT_TRUE(value_or_fail(db::collect_default_lesson_kinds(empty)).empty());
}

TEST_F(KeyedRows, StudentServiceDefaultsReadTheReturnModeExactly) {
  auto c = value_or_fail(pool->acquire());
  struct Case {
    std::string_view text;
    db::ReturnServiceMode mode;
  } cases[] = {{"same", db::ReturnServiceMode::same},  {"none", db::ReturnServiceMode::none},
               {"other", db::ReturnServiceMode::other}, {"Other", db::ReturnServiceMode::same},
               {"NONE", db::ReturnServiceMode::same},  {" none", db::ReturnServiceMode::same},
               {"", db::ReturnServiceMode::same},      {"ditto", db::ReturnServiceMode::same}};
  for (const auto& k : cases) {
    auto st = value_or_fail(c->prepare(
        "SELECT 'u' AS uuid, NULL AS service_id, 'not' AS service_note, ?1 AS return_service_mode, 4 AS return_service_id, "
        "NULL AS return_note",
        std::string(k.text)));
    auto map = value_or_fail(db::collect_student_service_defaults(st));
    ASSERT_EQ(map.size(), 1u);
    const auto& pick = map.at("u");
    EXPECT_EQ(pick.return_service_mode, k.mode) << k.text;
    EXPECT_EQ(pick.service_id, std::nullopt);
    EXPECT_EQ(pick.note, "not");
    EXPECT_EQ(pick.return_service_id, 4);
  }
  auto bad = value_or_fail(c->prepare(
      "SELECT 'u' AS uuid, 'x' AS service_id, NULL AS service_note, 'same' AS return_service_mode, NULL AS return_service_id, "
      "NULL AS return_note"));
  EXPECT_FALSE(db::collect_student_service_defaults(bad));
}

TEST(KeyedRecords, PlanStudentServicesAndStudentLinks) {
  std::vector<db::PlanStudentServiceRecord> records = {
      {"s1", 1, "a", "other", 2, "r"},
      {"s2", std::nullopt, std::nullopt, "none", std::nullopt, std::nullopt},
      {"s1", 3, std::nullopt, "OTHER", std::nullopt, std::nullopt},
  };
  auto picks = db::collect_plan_student_services(std::move(records));
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_EQ(picks.at("s1").service_id, 3);
  EXPECT_EQ(picks.at("s1").return_service_mode, db::ReturnServiceMode::same);
  EXPECT_EQ(picks.at("s2").return_service_mode, db::ReturnServiceMode::none);

  auto links = db::collect_student_rows({
      {"educator", "e1", "u-e", false},
      {"student", "s1", "u-1", true},          // ignored: no person even with a uuid
      {"student", "s2", std::nullopt, false},  // no person linked
      {"student", "s3", "u-3", false},
      {"Student", "s4", "u-4", false},
      {"student", "s3", "u-3b", false},        // later one wins
  });
  EXPECT_EQ(links.size(), 3u);
  EXPECT_FALSE(links.contains("e1"));
  EXPECT_EQ(links.at("s1"), std::nullopt);
  EXPECT_EQ(links.at("s2"), std::nullopt);
  EXPECT_EQ(links.at("s3"), "u-3b");
}

TEST_F(KeyedRows, ActivityMatchStatesAndKnownUuids) {
  {
    auto c = value_or_fail(pool->acquire());
    value_or_fail(c->execute("INSERT INTO individuals (uuid, full_name) VALUES ('p1', 'A***')"));
    for (auto [uuid, manual] : {std::pair{"a1", 0}, std::pair{"a2", 1}, std::pair{"a3", 5}}) {
      value_or_fail(c->execute(
          "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, is_matched_manually, "
          "manual_match_time, server_created_at, server_updated_at) VALUES (?1, 'p1', 'entry', ?2, ?3, ?4, ?2, ?2)",
          std::string(uuid), std::string("2026-03-05T10:00:00+03:00"), manual,
          manual == 1 ? std::optional<std::string>("2026-03-05T10:01:00+03:00") : std::nullopt));
    }
  }
  auto c = value_or_fail(pool->acquire());
  const std::vector<std::string> asked = {"a1", "a2", "a3", "none", "a1"};
  auto states = value_or_fail(db::select_activity_match_states(*c, asked));
  ASSERT_EQ(states.size(), 3u);
  EXPECT_FALSE(states.at("a1").is_matched_manually);
  EXPECT_TRUE(states.at("a2").is_matched_manually);
  EXPECT_TRUE(states.at("a3").is_matched_manually);  // any non-zero
  EXPECT_EQ(states.at("a1").manual_match_time, std::nullopt);
  EXPECT_EQ(states.at("a2").manual_match_time, "2026-03-05T10:01:00+03:00");
  EXPECT_EQ(value_or_fail(db::select_known_activity_uuids(*c, asked)),
            (std::unordered_set<std::string>{"a1", "a2", "a3"}));
}

TEST(PersonDays, SummaryAndLastIsEntry) {
  using A = db::DayActivity;
  std::unordered_map<std::string, std::vector<A>> by_person;
  by_person["p1"] = {{"x1", "exit", "2026-03-05T08:00:00+03:00"}, {"x2", "entry", "2026-03-05T08:00:59+03:00"}};
  by_person["p2"] = {{"y1", "entry", "2026-03-05T08:00:00+03:00"}, {"y2", "Entry", "2026-03-05T06:01:00Z"}};
  by_person["p3"] = {{"z1", "entry", "bozuk"}, {"z2", "entry ", "2026-03-05T09:00:00+03:00"}};
  by_person["p4"] = {};
  auto sums = db::collect_person_day_summaries(std::move(by_person));
  ASSERT_EQ(sums.size(), 4u);
  // Less than 60 s apart: no last.
  EXPECT_EQ(sums.at("p1").summary.first, (db::DayActivityRef{"x1", "2026-03-05T08:00:00+03:00"}));
  EXPECT_EQ(sums.at("p1").summary.last, std::nullopt);
  EXPECT_TRUE(sums.at("p1").last_is_entry);
  EXPECT_EQ(sums.at("p2").summary.last, (db::DayActivityRef{"y2", "2026-03-05T06:01:00Z"}));
  EXPECT_FALSE(sums.at("p2").last_is_entry);  // "Entry" is not "entry"
  EXPECT_EQ(sums.at("p3").summary.first, (db::DayActivityRef{"z2", "2026-03-05T09:00:00+03:00"}));
  EXPECT_FALSE(sums.at("p3").last_is_entry);
  EXPECT_EQ(sums.at("p4").summary, db::PersonDaySummary{});
  EXPECT_FALSE(sums.at("p4").last_is_entry);

  // Same instant: ordered by uuid, so the first is the smaller uuid whatever the listing order.
  auto same = db::summarize_person_day({{"b", "entry", "2026-03-05T08:00:00+03:00"}, {"a", "exit", "2026-03-05T05:00:00Z"}});
  EXPECT_EQ(same.first->uuid, "a");
}

TEST(DatesAsText, ZeroPaddedAndOnce) {
  auto set = db::dates_as_text_set({2026y / 3 / 5, 2026y / 12 / 25, 2026y / 3 / 5});
  EXPECT_EQ(set, (std::unordered_set<std::string>{"2026-03-05", "2026-12-25"}));
  EXPECT_TRUE(db::dates_as_text_set({}).empty());
}

}  // namespace
}  // namespace quorel::test
