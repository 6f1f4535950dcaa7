// The day routes of the web API over loopback HTTP, signed in, on a real migrated database.
#include "db/log_capture.hpp"
#include "web_api/fixture.hpp"

#include <nlohmann/json.hpp>

namespace quorel::test {
namespace {

class DayApi : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    add_user("yonetici", "Yönetici", "parola");
    cookie = "quorel_session=" + sign_in("yonetici", "parola");
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Eğitimci', 2), "
         "('s1', 'Öğrenci', 1)");
    exec("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES (1, ?1, ?1, 'e1')",
         std::string("2025-03-10T09:00:00+03:00"));
    exec("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 's1')");
    int n = 0;
    for (auto [who, at] : {std::pair{"e1", "08:50:00"}, std::pair{"e1", "10:00:00"}, std::pair{"s1", "09:07:30"},
                           std::pair{"s1", "09:55:00"}}) {
      exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
           "server_updated_at) VALUES (?1, ?2, 'entry', ?3, ?3, ?3)",
           "a" + std::to_string(++n), std::string(who), "2025-03-10T" + std::string(at) + "+03:00");
    }
  }
  net::HttpResponse post(std::string_view route, std::string body) {
    return post_json(std::string("/api/") + std::string(route), std::move(body), {{"Cookie", cookie}});
  }
  std::size_t plans_updated(runtime::BroadcastReceiver<core::AppEvent>& rx) {
    std::size_t n = 0;
    while (auto e = rx.try_recv())
      if (core::event_name(*e) == "plans_updated") ++n;
    return n;
  }
  std::string cookie;
};

TEST_F(DayApi, RoutesNeedASessionAndAJsonBody) {
  auto r = post_json("/api/compute_comparison_for_date", R"({"date":"2025-03-10"})");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "unauthorized");
  r = send("POST", "/api/compute_comparison_for_date", R"({"date":"2025-03-10"})", {{"Cookie", cookie}});
  EXPECT_EQ(r.status, 415);
  r = post("compute_actual_plans_for_date_with_overrides", R"({"date":"2025-03-10","max_forward_minutes":"20"})");
  EXPECT_EQ(r.status, 422) << r.body;
  r = post("get_day_compute_override", R"({"day":"2025-03-10"})");
  EXPECT_EQ(r.status, 422) << r.body;
  EXPECT_NE(r.body.find("missing field `date`"), std::string::npos) << r.body;
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM day_compute_overrides"), 0);
}

TEST_F(DayApi, AnOverrideIsStoredTheDayRecomputedAndAnnounced) {
  auto rx = events_.subscribe();
  auto r = post("get_day_compute_override", R"({"date":"2025-03-13"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");

  for (const char* body : {R"({"date":"2025-03-10","max_forward_minutes":121,"max_backward_minutes":0,
                              "early_finish_ignore_educator_exit":false,"max_early_start_minutes":0})",
                           R"({"date":"2025-03-10","max_forward_minutes":0,"max_backward_minutes":-1,
                              "early_finish_ignore_educator_exit":false,"max_early_start_minutes":0})"}) {
    r = post("compute_actual_plans_for_date_with_overrides", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"invalid_range"})");
  }
  // The minutes are judged before the date; with them in range a date that is none is refused
  // with the date reader's reason.
  r = post("compute_actual_plans_for_date_with_overrides", R"({"date":"yarın","max_forward_minutes":0,
           "max_backward_minutes":-1,"early_finish_ignore_educator_exit":false,"max_early_start_minutes":0})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"invalid_range"})");
  r = post("compute_actual_plans_for_date_with_overrides", R"({"date":"yarın","max_forward_minutes":0,
           "max_backward_minutes":0,"early_finish_ignore_educator_exit":false,"max_early_start_minutes":0})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"input contains invalid characters"})");
  EXPECT_EQ(plans_updated(rx), 0u);

  r = post("compute_actual_plans_for_date_with_overrides", R"(["2025-3-10", 20, 0, false, 0])");
  ASSERT_EQ(r.status, 200) << r.body;
  auto rows = nlohmann::json::parse(r.body);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["actual_start_at"], "2025-03-10T09:07:00+03:00");
  EXPECT_EQ(rows[0]["actual_source"], "computed");
  EXPECT_EQ(plans_updated(rx), 1u);

  r = post("get_day_compute_override", R"({"date":"2025-03-10"})");
  EXPECT_EQ(r.body, R"({"late_start_enabled":true,"late_start_max_minutes":20,"early_finish_enabled":false,)"
                    R"("early_finish_max_minutes":0,"early_finish_ignore_educator_exit":false,)"
                    R"("early_start_enabled":false,"early_start_max_minutes":0})");

  r = post("reset_day_compute_override", R"({"date":"2025-03-10"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(plans_updated(rx), 1u);
  EXPECT_EQ(post("get_day_compute_override", R"({"date":"2025-03-10"})").body, "null");
}

TEST_F(DayApi, ADateThatIsNoneIsRefusedBeforeTheRouteRuns) {
  LogCapture logs("error");
  auto rx = events_.subscribe();
  const struct {
    const char* route;
    const char* body;
    const char* answer;
  } cases[] = {
      {"compute_actual_plans_for_date", R"({"date":"2025-02-30"})", R"({"error":"input is out of range"})"},
      {"reset_day_compute_override", R"({"date":"2025-03-10T00:00"})", R"({"error":"trailing input"})"},
      {"compute_actual_plans_for_date_with_overrides",
       R"({"date":"10.03.2025","max_forward_minutes":1,"max_backward_minutes":1,
           "early_finish_ignore_educator_exit":true,"max_early_start_minutes":1})",
       R"({"error":"input contains invalid characters"})"},
      {"compute_actual_plans_for_date", R"({"date":"bugün"})", R"({"error":"input contains invalid characters"})"},
      // A date-time names a day, but it is no date: nothing of that day is computed.
      {"compute_actual_plans_for_date", R"({"date":"2025-03-10T09:00:00+03:00"})", R"({"error":"trailing input"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = post(c.route, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_TRUE(logs.lines().empty()) << ::testing::PrintToString(logs.lines());
  EXPECT_EQ(plans_updated(rx), 0u);
  EXPECT_EQ(value<std::int64_t>("SELECT actual_start_at IS NULL FROM plans"), 1);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM day_compute_overrides"), 0);

  // A day without plans is computed and announced as any other.
  auto r = post("compute_actual_plans_for_date", R"({"date":"2025-03-11"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(plans_updated(rx), 1u);
  EXPECT_EQ(value<std::int64_t>("SELECT actual_start_at IS NULL FROM plans"), 1);
}

TEST_F(DayApi, TheComputationStoresAndTheComparisonOnlyReads) {
  auto r = post("compute_comparison_for_date", R"({"date":"2025-03-10"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(value<std::int64_t>("SELECT actual_start_at IS NULL FROM plans"), 1);
  r = post("compute_actual_plans_for_date", R"({"date":"2025-03-10"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(value<std::string>("SELECT actual_start_at FROM plans"), "2025-03-10T09:07:00+03:00");
  EXPECT_EQ(nlohmann::json::parse(r.body)[0]["actual_start_at"], "2025-03-10T09:07:00+03:00");
}

TEST_F(DayApi, ALessonPreviewAndThePresence) {
  auto r = post("compute_lesson_preview", R"({"date":"2025-03-10","educator_uuid":"e1","student_uuids":[],
      "start_at":"2025-03-10T09:00:00+03:00","end_at":"2025-03-10T09:40:00+03:00"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto row = nlohmann::json::parse(r.body);
  EXPECT_EQ(row["plan_id"], 0);
  EXPECT_EQ(row["students"], nlohmann::json::array());
  EXPECT_EQ(row["educator"]["display_name"], "Eğitimci");

  LogCapture logs("error");
  r = post("compute_lesson_preview", R"({"date":"2025-03-10","educator_uuid":"e1","student_uuids":[],
      "start_at":"2025-03-10T09:00:00+03:00","end_at":"x","lesson_kind_id":999})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(logs.count("api iç hata: not found: lesson kind 999 not found"), 1u);

  r = post("get_presence_for_date", R"({"date":"2025-03-10"})");
  EXPECT_EQ(r.body, R"([{"uuid":"e1","first_entry_at":"2025-03-10T08:50:00+03:00",)"
                    R"("last_exit_at":"2025-03-10T10:00:00+03:00"}])");
}

}  // namespace
}  // namespace quorel::test
