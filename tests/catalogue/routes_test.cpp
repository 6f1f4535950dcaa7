// The catalogue and settings routes of the web API over loopback HTTP, on a real migrated database.
#include "audit/entry.hpp"
#include "db/log_capture.hpp"
#include "db/queries/catalog.hpp"
#include "web_api/signed_in_fixture.hpp"

#include <nlohmann/json.hpp>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

class CatalogueApi : public SignedInWebTest {
 protected:
  void SetUp() override {
    SignedInWebTest::SetUp();
    seed_lesson_kinds(*pool_);
  }
  void TearDown() override {
    rx.reset();  // the server's stop waits for every listener to be gone
    WebServerTest::TearDown();
  }
  net::HttpResponse post(std::string_view route, const std::string& body) {
    return post_json(std::string("/api/") + std::string(route), body, {{"Cookie", cookie}});
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    while (auto e = rx->try_recv()) out.emplace_back(core::event_name(*e));
    return out;
  }

  std::optional<runtime::BroadcastReceiver<core::AppEvent>> rx{events_.subscribe()};
};

struct Expect {
  std::string route;
  std::string body;
  unsigned status;
  std::string answer;
};

TEST_F(CatalogueApi, ServiceRoutesAnswerTheirCodesAndOnlySuccessesAuditAndNotify) {
  exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'E', 2), ('s1', 'S', 1)");
  const Expect cases[] = {
      {"create_service", R"({"name":" Kuzey Hattı ","note":"   "})", 200, R"({"id":1})"},
      {"create_service", R"({"name":"Kuzey Hattı"})", 400, R"({"error":"name_taken"})"},
      {"create_service", R"({"name":"X","color":"Teal"})", 400, R"({"error":"invalid_color"})"},
      {"update_service", R"({"id":1,"name":"Kuzey Hattı","color":"Teal","active":true})", 400,
       R"({"error":"invalid_color"})"},
      {"update_service", R"({"id":8,"name":"Yok","active":true})", 404, R"({"error":"not_found"})"},
      {"update_service", R"({"id":1,"name":"Kuzey","color":"teal","active":true})", 200, R"({"ok":true})"},
      {"delete_service", R"({"id":8})", 404, R"({"error":"not_found"})"},
  };
  for (const auto& c : cases) {
    auto r = post(c.route, c.body);
    EXPECT_EQ(r.status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.route << " " << c.body;
  }
  EXPECT_EQ(audited(), (std::vector<std::string>{
                          R"(service.create={"color":null,"id":1,"name":" Kuzey Hattı "})",
                          R"(service.update={"active":true,"color":"teal","id":1,"name":"Kuzey"})"}));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"plans_updated", "plans_updated"}));
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM services WHERE note IS NULL"), 1);

  exec("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES (1, '2025-03-10T10:00:00+03:00', "
       "'2025-03-10T10:40:00+03:00', 'e1')");
  exec("INSERT INTO plan_students (plan_id, student_zuv_uuid, service_id) VALUES (1, 's1', 1)");
  auto r = post("delete_service", R"({"id":1})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"service_in_use"})");
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM services"), 1);
  exec("DELETE FROM plan_students");
  r = post("delete_service", R"({"id":1})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(audited(), std::vector<std::string>{R"(service.delete={"id":1})"});
}

TEST_F(CatalogueApi, LessonKindRoutesMapCodesToStatusesAndRecomputeTodayOnAFlagChange) {
  clock_->set_system_now(std::chrono::sys_days{std::chrono::year{2025} / 3 / 10} + 7h);
  exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'E', 2), ('s1', 'S', 1)");
  LogCapture logs("error");
  const Expect cases[] = {
      {"create_lesson_kind", R"({"name":"Yüzme","camera_check":true,"flexible":false})", 200, R"({"id":5})"},
      {"create_lesson_kind", R"({"name":"Yüzme","camera_check":true,"flexible":false})", 500,
       R"({"error":"internal_error"})"},
      {"create_lesson_kind", R"({"name":"X","camera_check":true,"flexible":false,"break_minutes":241})", 400,
       R"({"error":"invalid_break"})"},
      {"update_lesson_kind",
       R"({"id":2,"name":"Ev","camera_check":false,"flexible":false,"active":true})", 400,
       R"({"error":"builtin_name_locked"})"},
      {"update_lesson_kind", R"({"id":77,"name":"Yok","camera_check":true,"flexible":false,"active":true})", 404,
       R"({"error":"not_found"})"},
      {"delete_lesson_kind", R"({"id":1})", 400, R"({"error":"builtin_delete_locked"})"},
      {"delete_lesson_kind", R"({"id":77})", 404, R"({"error":"not_found"})"},
  };
  for (const auto& c : cases) {
    auto r = post(c.route, c.body);
    EXPECT_EQ(r.status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.route << " " << c.body;
  }
  EXPECT_EQ(logs.count("lesson kind api hatası: query: UNIQUE constraint failed: lesson_kinds.name"), 1u);
  EXPECT_EQ(audited().size(), 1u);
  EXPECT_EQ(event_names(), std::vector<std::string>{"plans_updated"});

  // Today's lesson of the kind, computed while the kind was camera-checked and nobody came.
  exec("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES "
       "(1, '2025-03-10T10:00:00+03:00', '2025-03-10T10:40:00+03:00', 'e1', 5)");
  exec("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 's1')");
  auto r = post("update_lesson_kind",
                R"({"id":5,"name":"Yüzme","camera_check":false,"flexible":false,"active":true})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(value<std::string>("SELECT actual_source FROM plans WHERE id = 1"), "assumed");
  EXPECT_EQ(audited(), std::vector<std::string>{
                          R"(lesson_kind.update={"active":true,"break_minutes":null,"camera_check":false,"color":null,)"
                          R"("color_absent":null,"color_incomplete":null,"color_on_time":null,"flexible":false,"id":5,)"
                          R"("name":"Yüzme"})"});

  r = post("delete_lesson_kind", R"({"id":5})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"kind_in_use"})");

  r = post("list_lesson_kinds", std::string());
  ASSERT_EQ(r.status, 200);
  auto list = nlohmann::json::parse(r.body);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_FALSE(list[4].contains("sort_order"));
  EXPECT_EQ(list[4]["camera_check"], false);
}

TEST_F(CatalogueApi, ASessionlessRequestIsRefusedBeforeItsBodyIsRead) {
  for (const char* route : {"create_service", "update_lesson_kind", "set_planning_config"}) {
    auto r = post_json(std::string("/api/") + route, "{not json");
    EXPECT_EQ(r.status, 401) << route;
  }
  auto r = post("create_lesson_kind", R"({"name":"X","flexible":false})");
  EXPECT_EQ(r.status, 422) << r.body;  // the body reader's refusal, naming the missing key
  EXPECT_NE(r.body.find("camera_check"), std::string::npos) << r.body;
}

TEST_F(CatalogueApi, PlanningAndAttendanceSettingsAnswerTheStoredRecordOrAnInternalError) {
  LogCapture logs("error");
  auto r = post("set_planning_config",
                R"({"working_hours_start":"7:30","working_hours_end":"19:00","working_weekdays":31,"grid_minutes":15})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto config = nlohmann::json::parse(r.body);
  EXPECT_EQ(config["working_hours_start"], "07:30");
  EXPECT_EQ(config.size(), 19u);
  EXPECT_EQ(audited(), std::vector<std::string>{
                          R"(settings.planning_config_update={"grid_minutes":15,"working_hours_end":"19:00",)"
                          R"("working_hours_start":"7:30","working_weekdays":31})"});
  EXPECT_EQ(event_names(), std::vector<std::string>{"tenant_config_updated"});

  r = post("set_planning_config",
           R"({"working_hours_start":"7:30","working_hours_end":"19:00","working_weekdays":31,"grid_minutes":45})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"internal_error"})");
  EXPECT_EQ(logs.count("grid_minutes must be one of 5, 10, 15, 20, 30, 60"), 1u);
  r = post("set_attendance_correction",
           R"({"late_start_enabled":true,"late_start_max_minutes":121,"early_finish_enabled":true,)"
           R"("early_finish_max_minutes":0,"early_finish_ignore_educator_exit":false,"early_start_enabled":false,)"
           R"("early_start_max_minutes":0})");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(audited().empty());
  EXPECT_TRUE(event_names().empty());

  r = post("set_attendance_correction",
           R"({"late_start_enabled":false,"late_start_max_minutes":120,"early_finish_enabled":true,)"
           R"("early_finish_max_minutes":0,"early_finish_ignore_educator_exit":true,"early_start_enabled":false,)"
           R"("early_start_max_minutes":7})");
  ASSERT_EQ(r.status, 200) << r.body;
  config = nlohmann::json::parse(r.body);
  EXPECT_EQ(config["late_start_max_minutes"], 120);
  EXPECT_EQ(config["early_start_max_minutes"], 7);
  EXPECT_EQ(audited().size(), 1u);
  EXPECT_EQ(event_names(), std::vector<std::string>{"tenant_config_updated"});
}

}  // namespace
}  // namespace quorel::test
