// The activity routes and the core read routes of the web API over loopback HTTP with a signed-in
// session: answers, refusals, the download's headers and the internal-error answers.
#include "db/log_capture.hpp"
#include "web_api/fixture.hpp"

#include <nlohmann/json.hpp>

#include <tuple>

namespace quorel::test {
namespace {

class ActivityRoutes : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    add_user("yonetici", "Yönetici", "parola");
    cookie = "quorel_session=" + sign_in("yonetici", "parola");
    exec("INSERT OR IGNORE INTO app_settings (id) VALUES (1)");  // the start-up's settings row
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'IŞIK', 2), ('s1', 'Bora', 1)");
    exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) "
         "VALUES ('a1', 'e1', 'entry', '2025-06-02T07:00:10+03:00', 'c', 'u'),"
         " ('a2', 'e1', 'exit', '2025-06-02T07:30:00+03:00', 'c', 'u'),"
         " ('a3', 's1', 'entry', '2025-06-02T08:00:00+03:00', 'c', 'u'),"
         " ('a4', 's1', 'exit', '2025-06-02T08:00:59+03:00', 'c', 'u')");
    // An activity whose person row is gone (stored before a purge with the key checks off).
    auto c = value_or_fail(pool_->acquire());
    ASSERT_TRUE(c->execute_batch("PRAGMA foreign_keys = OFF; INSERT INTO activities (uuid, individual_uuid, "
                                 "activity_type, activity_time, server_created_at, server_updated_at) VALUES ('a5', "
                                 "'ghost-uuid-1234', 'entry', '2025-06-02T23:59:59+03:00', 'c', 'u'); "
                                 "PRAGMA foreign_keys = ON;"));
  }
  net::HttpResponse post(std::string_view route, std::string body) {
    return post_json(std::string("/api/") + std::string(route), std::move(body), {{"Cookie", cookie}});
  }
  std::string cookie;
};

TEST_F(ActivityRoutes, ReadsOfTheDay) {
  auto presence = post("get_presence_for_date", R"({"date":"2025-06-02"})");
  EXPECT_EQ(presence.status, 200);
  EXPECT_EQ(presence.body,
            R"([{"uuid":"e1","first_entry_at":"2025-06-02T07:00:00+03:00","last_exit_at":"2025-06-02T07:30:00+03:00"}])");
  auto counts = post("get_daily_counts", R"({"start_of_day":"2025-06-02T00:00:00+03:00"})");
  EXPECT_EQ(counts.status, 200);
  EXPECT_EQ(counts.body, R"({"entries":3,"exits":2,"educators_entered":1,"students_entered":1})");

  auto bounds = post("get_day_individual_bounds", R"({"date":"2025-06-02","individual_type":1})");
  EXPECT_EQ(bounds.status, 200);
  EXPECT_EQ(bounds.body, R"([{"uuid":"s1","first_seen":"2025-06-02T08:00:00+03:00","last_seen":null,"last_exit_at":null}])");
  EXPECT_EQ(nlohmann::json::parse(post("get_day_individual_bounds", R"({"date":"2025-06-02","individual_type":null})").body).size(), 2u);
  auto day = post("get_person_day_activities", R"({"uuid":"e1","date":"2025-06-02"})");
  EXPECT_EQ(day.body, R"([{"activity_type":"entry","activity_time":"2025-06-02T07:00:10+03:00"},)"
                      R"({"activity_type":"exit","activity_time":"2025-06-02T07:30:00+03:00"}])");
  EXPECT_EQ(post("get_person_day_activities", R"({"uuid":"nobody","date":"2025-06-02"})").body, "[]");

  // The page, its total, the lower-case dotless search, and a filter matching nothing.
  auto page = nlohmann::json::parse(post("query_activities", R"({"filter":{},"page":0,"page_size":2})").body);
  EXPECT_EQ(page["total"], 5);
  ASSERT_EQ(page["items"].size(), 2u);
  EXPECT_EQ(page["items"][0]["uuid"], "a5");
  auto search = nlohmann::json::parse(post("query_activities", R"({"filter":{"search":"ışık"},"page":1,"page_size":10})").body);
  EXPECT_EQ(search["total"], 2);
  EXPECT_EQ(post("query_activities", R"({"filter":{"individualUuid":"x"},"page":1,"page_size":10})").body,
            R"({"items":[],"total":0})");
}

TEST_F(ActivityRoutes, RefusalsAndInternalErrors) {
  EXPECT_EQ(post_json("/api/query_activities", "{not json").status, 401) << "the session comes first";
  EXPECT_EQ(send("POST", "/api/get_daily_counts", R"({"start_of_day":"x"})", {{"Cookie", cookie}, {"Content-Type", "text/plain"}}).status,
            415);
  EXPECT_EQ(post("get_daily_counts", R"({"start_of_day":)").status, 400);
  EXPECT_EQ(post("get_daily_counts", "{}").status, 422);
  EXPECT_EQ(post("query_activities", R"({"filter":{},"page":-1,"page_size":1})").status, 422);
  EXPECT_EQ(post("query_activities", R"({"filter":null,"page":1,"page_size":1})").status, 422);
  EXPECT_EQ(post("get_day_individual_bounds", R"({"date":"2025-06-02","individual_type":1.5})").status, 422);
  EXPECT_EQ(post("report_command_failure", "{}").status, 422);

  {
    // A day's date that is none (a month, the empty text, a date-time) is the caller's to correct:
    // 400 with the date reader's reason, nothing logged.
    LogCapture logs("error");
    for (const auto& [route, body, reason] : std::initializer_list<std::tuple<const char*, const char*, const char*>>{
             {"get_presence_for_date", R"({"date":"2025-13-02"})", "input is out of range"},
             {"get_day_individual_bounds", R"({"date":"2025-06"})", "premature end of input"},
             {"get_day_individual_bounds", R"({"date":""})", "premature end of input"},
             {"get_person_day_activities", R"({"uuid":"e1","date":"2025-06"})", "premature end of input"},
             {"get_person_day_activities", R"({"uuid":"e1","date":""})", "premature end of input"},
             {"get_person_day_activities", R"({"uuid":"e1","date":"2025-6-2x"})", "trailing input"}}) {
      auto got = post(route, body);
      EXPECT_EQ(got.status, 400) << body;
      EXPECT_EQ(got.body, nlohmann::json({{"error", reason}}).dump()) << body;
    }
    EXPECT_TRUE(logs.lines().empty()) << ::testing::PrintToString(logs.lines());
  }
  exec("DROP TABLE activities");
  LogCapture logs("error");
  const std::pair<std::string, std::string> failing[] = {
      {"query_activities", R"({"filter":{},"page":1,"page_size":1})"},
      {"get_daily_counts", R"({"start_of_day":"2025-06-02T00:00:00"})"},
      {"export_xlsx", R"({"filter":{}})"},
      {"get_day_individual_bounds", R"({"date":"2025-06-02"})"},
      {"get_person_day_activities", R"({"uuid":"e1","date":"2025-06-02"})"},
  };
  for (const auto& [route, body] : failing) {
    auto r = post(route, body);
    EXPECT_EQ(r.status, 500) << route;
    EXPECT_EQ(r.body, R"({"error":"internal_error"})") << route;
    EXPECT_EQ(r.header("content-disposition"), std::nullopt) << route;
  }
  EXPECT_EQ(logs.count("query_activities iç hata: "), 1u);
  EXPECT_EQ(logs.count("export_xlsx api hatası: "), 1u);
  EXPECT_EQ(logs.count("api iç hata: "), 3u);
  EXPECT_EQ(logs.count("no such table: activities"), 5u);
}

TEST_F(ActivityRoutes, TheDownloadAndTheFailureReport) {
  auto xlsx = post("export_xlsx", R"({"filter":{"individualType":2}})");
  EXPECT_EQ(xlsx.status, 200);
  EXPECT_EQ(xlsx.header("content-type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(xlsx.header("content-disposition"), R"(attachment; filename="quorel-aktiviteler.xlsx")");
  EXPECT_TRUE(xlsx.body.starts_with("PK\x03\x04"));
  EXPECT_EQ(post("export_xlsx", "{}").status, 200) << "no filter is the empty filter";

  for (const char* body : {R"({"command":"query_activities"})", R"({"command":"x","kind":null,"detail":"d"})"}) {
    auto r = post("report_command_failure", body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
  }
}

TEST_F(ActivityRoutes, CoreReadsTakeNoBody) {
  EXPECT_EQ(post_json("/api/list_services", "").status, 401);
  EXPECT_EQ(post_json("/api/get_ecop_transport", "").body, "unauthorized");
  struct Case {
    std::string route, body;
  };
  const Case fresh[] = {{"list_services", "[]"}, {"get_external_provider", R"("")"}, {"get_ecop_transport", R"("web")"},
                        {"wecos_session_status", "null"}};
  for (const auto& c : fresh) {
    for (const std::string& sent : {std::string(), std::string("{not json"), std::string(R"({"x":1})")}) {
      auto r = post_json("/api/" + c.route, sent, {{"Cookie", cookie}});
      EXPECT_EQ(r.status, 200) << c.route << " " << sent;
      EXPECT_EQ(r.body, c.body) << c.route << " " << sent;
    }
  }

  exec("INSERT INTO services (id, name, color, note, active, sort_order) VALUES (2, 'B', NULL, 'n', 0, 1), "
       "(1, 'A', 'red', NULL, 1, 1), (3, 'C', 'blue', NULL, 1, 0)");
  exec("UPDATE app_settings SET external_provider = 'lila', ecop_transport = 'mysql' WHERE id = 1");
  exec("INSERT INTO wecos_session (id, wecos_user_cipher, wecos_user_nonce, krm_kod, tc_no, obtained_at) "
       "VALUES (1, x'00', x'01', 'K', '12345678901', '2026-01-05T09:00:00Z')");
  EXPECT_EQ(post("list_services", "").body,
            R"([{"id":3,"name":"C","color":"blue","note":null,"active":true},)"
            R"({"id":1,"name":"A","color":"red","note":null,"active":true},)"
            R"({"id":2,"name":"B","color":null,"note":"n","active":false}])");
  EXPECT_EQ(post("get_external_provider", "").body, R"("lila")");
  EXPECT_EQ(post("get_ecop_transport", "").body, R"("mysql")");
  EXPECT_EQ(post("wecos_session_status", "").body, R"("2026-01-05T09:00:00Z")");

  LogCapture logs("error");
  exec("DROP TABLE services");
  auto failed = post("list_services", "");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"internal_error"})");
  EXPECT_EQ(logs.count("api iç hata: "), 1u);
}

}  // namespace
}  // namespace quorel::test
