// The manual plan routes of the web API over loopback HTTP, signed in, on a real migrated database.
#include "db/queries/catalog.hpp"
#include "web_api/fixture.hpp"

#include <nlohmann/json.hpp>

namespace quorel::test {
namespace {

class PlanApi : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    add_user("yonetici", "Yönetici", "parola");
    cookie = "quorel_session=" + sign_in("yonetici", "parola");
    seed_lesson_kinds(*pool_);
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'E', 2), ('e2', 'F', 2), "
         "('s1', 'S', 1), ('s2', 'T', 1)");
    exec("INSERT INTO services (id, name) VALUES (1, 'A')");
  }
  net::HttpResponse post(std::string_view route, const nlohmann::json& body) {
    return post_json(std::string("/api/") + std::string(route), body.dump(), {{"Cookie", cookie}});
  }
  std::string cookie;
};

TEST_F(PlanApi, CreateConflictMoveAndStudentService) {
  nlohmann::json create{{"start_at", "2025-03-12T10:00:00+03:00"},
                        {"end_at", "2025-03-12T10:40:00+03:00"},
                        {"educator_zuv_uuid", "e1"},
                        {"student_zuv_uuids", {"s2", "s1", "s2"}}};
  auto r = post("create_manual_plan", create);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto id = nlohmann::json::parse(r.body)["plan_id"].get<std::int64_t>();
  EXPECT_EQ(r.body, R"({"plan_id":)" + std::to_string(id) + "}");

  create["start_at"] = "2025-03-12T10:45:00+03:00";
  create["student_zuv_uuids"] = {"s1"};
  r = post("create_manual_plan", create);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"issues":[{"kind":"educator_conflict","other_plan_id":)" + std::to_string(id) +
                        R"(,"gap_minutes":5,"min_break_minutes":10},{"kind":"student_conflict","student_uuid":"s1",)"
                        R"("other_plan_id":)" + std::to_string(id) + R"(,"gap_minutes":5}],"kind":"conflicts"})");
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM plans"), 1);

  r = post("update_manual_plan", {{"plan_id", id},
                                  {"educator_zuv_uuid", "e1"},
                                  {"student_zuv_uuids", {"s1", "s2"}},
                                  {"start_at", "2025-03-13T10:00:00+03:00"},
                                  {"end_at", "2025-03-13T10:40:00+03:00"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(value<std::string>("SELECT start_at || ' ' || expected_start_at FROM plans WHERE id = ?1", id),
            "2025-03-13T10:00:00+03:00 2025-03-13T10:00:00+03:00");

  struct Case {
    nlohmann::json body;
    unsigned status;
    std::string answer;
  } cases[] = {
      {{{"plan_id", id}, {"student_zuv_uuid", "e2"}}, 404, R"({"error":"plan_student_not_found"})"},
      {{{"plan_id", id}, {"student_zuv_uuid", "s1"}, {"service_id", 1}, {"service_note", std::string(201, 'x')}},
       400, R"({"error":"invalid_note"})"},
      {{{"plan_id", id}, {"student_zuv_uuid", "s1"}, {"service_id", 7}}, 400, R"({"error":"service_not_found"})"},
      {{{"plan_id", id}, {"student_zuv_uuid", "s1"}, {"service_id", 1}}, 200, R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    r = post("set_plan_student_service", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM plan_students WHERE service_id = 1"), 1);
}

TEST_F(PlanApi, DeletesAnswerOkOrACountAndRefuseImportedPlans) {
  exec("INSERT INTO plans (id, source, source_key, start_at, end_at, educator_zuv_uuid) VALUES "
       "(1, 'manual', 'manual:a', '2025-03-12T10:00:00+03:00', 'x', 'e1'), "
       "(2, 'bkds', 'b', '2025-03-12T12:00:00+03:00', 'x', 'e2'), "
       "(3, 'bkds', 'c', '2025-03-13T12:00:00+03:00', 'x', 'e2')");
  auto r = post("delete_manual_plan", {{"plan_id", 2}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"internal_error"})");
  r = post("delete_manual_plan", {{"plan_id", 1}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  r = post("delete_plans_for_date", {{"date", "2025-03-12"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "1");
  r = post("delete_plans_for_date", {{"date", "12.03.2025"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"input contains invalid characters"})");
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM plans"), 1);
}

}  // namespace
}  // namespace quorel::test

namespace quorel::test {
namespace {

// Each plan and day route reads the body it names: an empty object is refused with the first
// field that body requires, and nothing is written.
TEST_F(PlanApi, EachRouteReadsItsOwnBody) {
  const std::pair<std::string, std::string> routes[] = {
      {"compute_comparison_for_date", "date"},
      {"compute_actual_plans_for_date", "date"},
      {"compute_lesson_preview", "date"},
      {"get_day_compute_override", "date"},
      {"compute_actual_plans_for_date_with_overrides", "date"},
      {"reset_day_compute_override", "date"},
      {"get_presence_for_date", "date"},
      {"create_manual_plan", "start_at"},
      {"update_manual_plan", "plan_id"},
      {"delete_manual_plan", "plan_id"},
      {"delete_plans_for_date", "date"},
      {"set_plan_student_service", "plan_id"},
  };
  for (const auto& [route, field] : routes) {
    auto r = post(route, nlohmann::json::object());
    EXPECT_EQ(r.status, 422) << route << ": " << r.body;
    EXPECT_NE(r.body.find("missing field `" + field + "`"), std::string::npos) << route << ": " << r.body;
  }
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM plans"), 0);
}

}  // namespace
}  // namespace quorel::test
