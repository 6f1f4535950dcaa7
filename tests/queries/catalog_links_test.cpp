// Lesson kinds, services, day rules, provider links and the import person record.
#include "db/queries/catalog.hpp"
#include "db/queries/day_rules.hpp"
#include "db/queries/links.hpp"
#include "db/queries/row.hpp"
#include "fixture.hpp"
#include "plan_import/person.hpp"

using namespace quorel;
using namespace std::chrono_literals;

namespace {

using Catalog = test::QueryDb;

TEST_F(Catalog, LessonKindsInOrderWithFlagsAsBooleans) {
  exec("INSERT INTO lesson_kinds (id, name, camera_check, sort_order, color_on_time) VALUES (9, 'Grup', 2, 1, '#112233')");
  auto kinds = test::value_or_fail(db::select_lesson_kinds(pool()));
  ASSERT_EQ(kinds.size(), 5u);
  std::vector<std::int64_t> ids;
  for (const auto& k : kinds) ids.push_back(k.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 9, 3, 4}));
  EXPECT_EQ(kinds[0], (db::LessonKind{1, "BKDS", true, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      true, 10, true, 0}));
  EXPECT_TRUE(kinds[2].camera_check);  // stored as 2
  EXPECT_EQ(kinds[2].color_on_time, "#112233");

  EXPECT_EQ(test::value_or_fail(db::select_lesson_kind(pool(), 4))->name, "Özel");
  EXPECT_EQ(test::value_or_fail(db::select_lesson_kind(pool(), 404)), std::nullopt);

  auto list = db::map_lesson_kinds_for_list(kinds);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].dump(),
            R"({"id":1,"name":"BKDS","camera_check":true,"flexible":false,"color":null,"color_on_time":null,)"
            R"("color_incomplete":null,"color_absent":null,"active":true,"break_minutes":10,"is_builtin":true})");
  EXPECT_FALSE(list[2].contains("sort_order"));
}

TEST_F(Catalog, ServicesByPositionThenId) {
  exec("INSERT INTO services (id, name, color, note, active, sort_order) VALUES "
       "(5, 'Beş', NULL, 'plaka', 0, 0), (3, 'Üç', 'sky', NULL, 1, 1), (4, 'Dört', NULL, NULL, 1, 0)");
  auto services = test::value_or_fail(db::select_services(pool()));
  ASSERT_EQ(services.size(), 3u);
  EXPECT_EQ(services[0], (db::Service{4, "Dört", std::nullopt, std::nullopt, true, 0}));
  EXPECT_EQ(services[1], (db::Service{5, "Beş", std::nullopt, "plaka", false, 0}));
  EXPECT_EQ(services[2].id, 3);
  EXPECT_EQ(db::map_services_for_list(services)[1].dump(),
            R"({"id":5,"name":"Beş","color":null,"note":"plaka","active":false})");
}

TEST_F(Catalog, DamagedKindIsAnErrorNotAPartialList) {
  exec("UPDATE lesson_kinds SET break_minutes = 'ten' WHERE id = 3");
  auto kinds = db::select_lesson_kinds(pool());
  ASSERT_FALSE(kinds);
  EXPECT_EQ(kinds.error(), "column break_minutes: expected integer, found text");
}

TEST_F(Catalog, DayOverride) {
  EXPECT_EQ(test::value_or_fail(db::select_day_compute_override(pool(), 2025y / 3 / 14)), std::nullopt);
  exec("INSERT INTO day_compute_overrides (date, late_start_max_minutes, early_start_enabled) VALUES ('2025-03-14', 35, 1)");
  EXPECT_EQ(test::value_or_fail(db::select_day_compute_override(pool(), 2025y / 3 / 14)),
            (db::DayComputeRules{true, 35, true, 20, false, true, 0}));
}

using Links = test::QueryDb;

TEST_F(Links, LinkedPlansOfADay) {
  person("e", "E", 2);
  person("s1", "S1");
  person("s2", "S2");
  auto a = plan("2025-03-14T00:00:00+03:00", "e");
  auto b = plan("2025-03-14T10:00:00+03:00", std::nullopt);
  auto c = plan("2025-03-14T11:00:00+03:00", "e");
  plan("2025-03-15T00:00:00+03:00", "e");
  student(a, "s1");
  student(a, std::nullopt, "123");
  student(c, "s1");
  student(c, "s2");
  ASSERT_TRUE(db::upsert_external_plan_link(pool(), "lila", "L-1", a, "x", "y"));
  ASSERT_TRUE(db::upsert_external_plan_link(pool(), "ecop", "E-1", b, "x", "y"));
  ASSERT_TRUE(db::upsert_external_plan_link(pool(), "lila", "L-2", c, "x", "y"));
  ASSERT_TRUE(db::upsert_external_plan_link(pool(), "lila", "L-3", c, "x", "y"));

  auto rows = test::value_or_fail(db::select_linked_plans_for_day(pool(), "lila", "2025-03-14"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (db::LinkedPlanRow{a, "2025-03-14T00:00:00+03:00", "2025-03-14T00:00:00+03:00", std::nullopt,
                                        std::nullopt, "e", {"s1"}, "L-1"}));
  EXPECT_EQ(rows[1].educator_uuid, "");
  EXPECT_TRUE(rows[1].students.empty());
  EXPECT_EQ(rows[1].external_plan_id, std::nullopt);  // linked under another provider only
  EXPECT_EQ(rows[2].students.size(), 2u);
  EXPECT_TRUE(rows[2].external_plan_id == "L-2" || rows[2].external_plan_id == "L-3");
  EXPECT_TRUE(test::value_or_fail(db::select_linked_plans_for_day(pool(), "lila", "2025-03-13")).empty());
}

TEST_F(Links, StudentListKeepsEmptyPiecesUnchanged) {
  // group_concat output is split at every comma, empty pieces kept.
  auto c = conn();
  auto st = test::value_or_fail(c->prepare(
      "SELECT 1 AS zuv_plan_id, 'a' AS planned_start, 'b' AS planned_end, NULL AS actual_start, NULL AS actual_end, "
      "NULL AS educator_uuid, ?1 AS students, NULL AS external_plan_id",
      std::string("x,,y ")));
  ASSERT_TRUE(test::value_or_fail(st.step()));
  auto row = test::value_or_fail(db::read_linked_plan_row(db::RowReader(st)));
  EXPECT_EQ(row.students, (std::vector<std::string>{"x", "", "y "}));
}

TEST_F(Links, PlanLinkUpsertAndMove) {
  person("e", "E", 2);
  auto p1 = plan("2025-03-14T09:00:00+03:00", "e");
  auto p2 = plan("2025-03-14T10:00:00+03:00", "e");
  EXPECT_EQ(test::value_or_fail(db::select_external_plan_link(pool(), "lila", "X")), std::nullopt);

  ASSERT_TRUE(db::upsert_external_plan_link(pool(), "lila", "A", p1, "s1", "e1"));
  exec("UPDATE external_plan_links SET copied_at = 'old'");
  ASSERT_TRUE(db::upsert_external_plan_link(pool(), "lila", "A", p2, "s2", "e2"));
  EXPECT_EQ(test::value_or_fail(db::select_external_plan_link(pool(), "lila", "A")),
            (db::ExternalPlanLink{"A", p2, "s2", "e2"}));
  auto c = conn();
  EXPECT_NE(test::value_or_fail(c->query_value<std::string>("SELECT copied_at FROM external_plan_links")), "old");
  ASSERT_TRUE(db::upsert_external_plan_link(pool(), "lila", "A", std::nullopt, "s2", "e2"));
  EXPECT_EQ(test::value_or_fail(db::select_external_plan_link(pool(), "lila", "A"))->zuv_plan_id, std::nullopt);

  // Moving p1's link from A (which points elsewhere) to B deletes nothing and creates B.
  ASSERT_TRUE(db::upsert_external_plan_link(pool(), "lila", "A", p2, "s", "e"));
  ASSERT_TRUE(db::write_external_plan_link(pool(), "lila", "A", "B", "s3", "e3", p1));
  EXPECT_EQ(test::value_or_fail(db::select_external_plan_link(pool(), "lila", "A"))->zuv_plan_id, p2);
  EXPECT_EQ(test::value_or_fail(db::select_external_plan_link(pool(), "lila", "B")),
            (db::ExternalPlanLink{"B", p1, "s3", "e3"}));
  // Moving p2's link from A to B removes A and repoints B.
  ASSERT_TRUE(db::write_external_plan_link(pool(), "lila", "A", "B", "s4", "e4", p2));
  EXPECT_EQ(test::value_or_fail(db::select_external_plan_link(pool(), "lila", "A")), std::nullopt);
  EXPECT_EQ(test::value_or_fail(db::select_external_plan_link(pool(), "lila", "B"))->zuv_plan_id, p2);
}

TEST_F(Links, FailedMoveLeavesTheTableAsItWas) {
  person("e", "E", 2);
  auto p1 = plan("2025-03-14T09:00:00+03:00", "e");
  ASSERT_TRUE(db::upsert_external_plan_link(pool(), "lila", "A", p1, "s", "e"));
  // The upsert is refused after the delete ran.
  exec("CREATE TRIGGER refuse_b BEFORE INSERT ON external_plan_links WHEN NEW.external_plan_id = 'B' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = db::write_external_plan_link(pool(), "lila", "A", "B", "s", "e", p1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused");
  EXPECT_EQ(test::value_or_fail(db::select_external_plan_link(pool(), "lila", "A"))->zuv_plan_id, p1);
  auto c = conn();
  EXPECT_TRUE(c->autocommit());
}

TEST_F(Links, PersonLinkMap) {
  exec("INSERT INTO external_person_links (provider, external_kind, external_id, zuv_uuid, ignored) VALUES "
       "('lila', 'educator', 'T1', 'e', 0), ('lila', 'student', 'S1', 'x', 1), ('lila', 'student', 'S2', NULL, 0), "
       "('lila', 'student', 'S3', 's3', 0), ('ecop', 'student', 'S9', 's9', 0), ('lila', 'student', 'S4', 's4', 2)");
  auto map = test::value_or_fail(db::load_person_link_map(pool(), "lila"));
  EXPECT_EQ(map, (db::PersonLinkMap{{"S1", std::nullopt}, {"S2", std::nullopt}, {"S3", "s3"}, {"S4", std::nullopt}}));
  auto links = test::value_or_fail(db::select_external_person_links(pool(), "lila"));
  EXPECT_EQ(links.size(), 5u);
}

TEST(ImportPerson, BuiltFromTheProviderPersonAndTheResolution) {
  plan_import::ProviderPerson p{{"student", "S1"}, "Ayşe Y.", "123"};
  auto ip = plan_import::ImportPerson::from(p, "u1", false, true, false, std::nullopt, "remembered");
  EXPECT_EQ(ip, (plan_import::ImportPerson{{"student", "S1"}, "Ayşe Y.", "123", "u1", false, true, false, std::nullopt,
                                           "remembered"}));
}

}  // namespace
