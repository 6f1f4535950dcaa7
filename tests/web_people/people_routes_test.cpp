// The people routes of the web API over loopback HTTP with a signed-in session: the frame (session
// before body, the body refusals), the single-person writes with their answers and audit records,
// and the read routes.
#include "db/log_capture.hpp"
#include "web_api/fixture.hpp"

namespace quorel::test {
namespace {

class PeopleRoutes : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    user_id = add_user("yonetici", "Yönetici", "parola");
    cookie = "quorel_session=" + sign_in("yonetici", "parola");
    auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
    state_->audit_sender->set(tx);
    audit.emplace(std::move(rx));
    exec("INSERT INTO individuals(uuid, full_name, individual_type) VALUES ('e1', 'A*i', 2), ('s1', 'B*y', 1)");
  }
  net::HttpResponse post(std::string_view route, std::string body, net::Headers extra = {}) {
    extra.emplace_back("Cookie", cookie);
    return post_json(std::string("/api/") + std::string(route), std::move(body), std::move(extra));
  }
  std::string text(std::string_view sql) {
    auto v = value<std::string>(sql);
    return v.value_or("<none>");
  }

  std::int64_t user_id = 0;
  std::string cookie;
  std::optional<runtime::Receiver<audit::AuditEntry>> audit;
};

TEST_F(PeopleRoutes, TheSessionIsCheckedBeforeTheBody) {
  auto r = post_json("/api/set_individual_visible_weekdays", "{not json");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "unauthorized");

  auto plain = send("POST", "/api/set_individual_contact", R"({"uuid":"e1"})",
                    {{"Cookie", cookie}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(plain.status, 415);
  EXPECT_EQ(post("set_individual_contact", R"({"uuid":"e1")").status, 400);
  auto missing = post("get_individual_contact", "{}");
  EXPECT_EQ(missing.status, 422);
  EXPECT_TRUE(missing.body.starts_with("Failed to deserialize the JSON body into the target type: missing field `uuid`"))
      << missing.body;
  auto mode = post("set_individual_service", R"({"uuid":"e1","return_service_mode":"Same"})");
  EXPECT_EQ(mode.status, 422);
  EXPECT_FALSE(audit->try_recv());
}

TEST_F(PeopleRoutes, VisibleWeekdaysAreCheckedStoredAndAudited) {
  auto bad = post("set_individual_visible_weekdays", R"({"uuid":"e1","mask":300})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"kind":"visible_weekdays_invalid"})");
  EXPECT_FALSE(audit->try_recv());

  auto ok = post("set_individual_visible_weekdays", R"({"uuid":"e1","mask":64})", {{"x-quorel-client", "1"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true})");
  EXPECT_EQ(value<std::int64_t>("SELECT visible_weekdays FROM individuals WHERE uuid='e1'"), 64);
  auto entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "person.set_visible_weekdays");
  EXPECT_EQ(entry->actor_id, user_id);
  EXPECT_FALSE(entry->actor_username);
  EXPECT_EQ(entry->data.dump(), R"({"mask":64,"uuid":"e1","via":"client"})");
}

TEST_F(PeopleRoutes, PeopleWriteCodesAnswerTheirStatus) {
  exec("INSERT INTO individuals(uuid, full_name, individual_type, merged_into_uuid) VALUES ('m1', 'M', 1, 'e1')");
  exec("INSERT INTO individuals(uuid, full_name, individual_type, deleted_at) VALUES ('d1', 'D', 1, datetime('now'))");
  struct Case {
    const char* route;
    std::string body;
    int status;
    const char* answer;
  } cases[] = {
      {"set_individual_service", R"({"uuid":"s1","service_id":42})", 400, R"({"kind":"service_not_found"})"},
      {"set_individual_default_lesson_kind", R"({"uuid":"s1","kind_id":999})", 400, R"({"kind":"lesson_kind_not_found"})"},
      {"set_individual_default_lesson_kind", R"({"uuid":"nobody","kind_id":999})", 404, R"({"kind":"person_not_found"})"},
      {"set_individual_contact", R"({"uuid":"m1","phone":"1"})", 409, R"({"kind":"person_merged"})"},
      {"set_individual_show_in_planning", R"(["d1", false])", 409, R"({"kind":"person_deleted"})"},
      {"set_individual_service", R"({"uuid":"s1","service_id":1,"service_note":")" + std::string(201, 'x') + R"("})",
       400, R"({"kind":"invalid_note"})"},
  };
  for (const auto& c : cases) {
    auto r = post(c.route, c.body);
    EXPECT_EQ(r.status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.route;
  }
  EXPECT_FALSE(audit->try_recv());
}

TEST_F(PeopleRoutes, TheEducatorOrderAnswersEveryFailureAsAnInternalError) {
  exec("UPDATE individuals SET sort_order = 3 WHERE uuid = 'e1'");
  LogCapture logs("error");
  auto r = post("set_educator_sort_order", R"({"ordered_uuids":["e1","s1"]})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"internal_error"})");
  EXPECT_EQ(logs.count("educator_role_invalid"), 1u);
  EXPECT_EQ(value<std::int64_t>("SELECT sort_order FROM individuals WHERE uuid='e1'"), 3);
  EXPECT_FALSE(audit->try_recv());

  auto ok = post("set_educator_sort_order", R"({"ordered_uuids":["e1"]})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true})");
  EXPECT_EQ(audit->try_recv()->data.dump(), R"({"count":1})");
}

TEST_F(PeopleRoutes, AContactIsStoredTrimmedAndReadBack) {
  ASSERT_EQ(post("set_individual_contact", R"({"uuid":"e1","phone":"  0555  "})").status, 200);
  auto got = post("get_individual_contact", R"({"uuid":"e1"})");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"("0555")");
  EXPECT_EQ(post("get_individual_contact", R"({"uuid":"s1"})").body, "null");
  EXPECT_EQ(audit->try_recv()->data.dump(), R"({"present":true,"uuid":"e1"})");
  ASSERT_EQ(post("set_individual_contact", R"({"uuid":"e1"})").status, 200);
  EXPECT_EQ(post("get_individual_contact", R"({"uuid":"e1"})").body, "null");
}

TEST_F(PeopleRoutes, ServicePreferenceAndPlanningSettings) {
  exec("INSERT INTO services (id, name) VALUES (5, 'Sarı')");
  exec("INSERT INTO lesson_kinds (id, name) VALUES (40, 'Bireysel')");
  auto service = post("set_individual_service",
                      R"({"uuid":"s1","service_id":5,"service_note":" kapı ","return_service_mode":"other","return_service_id":5})");
  ASSERT_EQ(service.status, 200) << service.body;
  EXPECT_EQ(text("SELECT service_note || '/' || return_service_mode FROM individuals WHERE uuid = 's1'"), "kapı/same");
  EXPECT_EQ(audit->try_recv()->data.dump(),
            R"({"pick":{"note":" kapı ","return_note":null,"return_service_id":5,"return_service_mode":"other","service_id":5},"uuid":"s1"})");
  ASSERT_EQ(post("set_individual_default_lesson_kind", R"(["s1", 40])").status, 200);
  EXPECT_EQ(value<std::int64_t>("SELECT default_lesson_kind_id FROM individuals WHERE uuid='s1'"), 40);
  ASSERT_EQ(post("set_individual_default_lesson_kind", R"({"uuid":"s1"})").status, 200);
  EXPECT_EQ(value<std::int64_t>("SELECT default_lesson_kind_id IS NULL FROM individuals WHERE uuid='s1'"), 1);
  ASSERT_EQ(post("set_individual_show_in_planning", R"({"uuid":"e1","value":false})").status, 200);
  EXPECT_EQ(value<std::int64_t>("SELECT show_in_planning FROM individuals WHERE uuid='e1'"), 0);
}

TEST_F(PeopleRoutes, TheReadRoutes) {
  exec("UPDATE individuals SET full_name_plain = 'Ali' WHERE uuid = 'e1'");
  exec("INSERT INTO individuals(uuid, full_name, individual_type, deleted_at) VALUES ('e2', 'Cem', 2, datetime('now'))");
  auto educators = post("list_educators", "");
  EXPECT_EQ(educators.status, 200);
  EXPECT_EQ(educators.body, R"([{"uuid":"e1","display_name":"Ali","source":"zuv"}])");
  auto all = post("list_individuals", "anything");
  EXPECT_EQ(all.status, 200);
  auto parsed = nlohmann::json::parse(all.body);
  ASSERT_EQ(parsed.size(), 3u) << "deleted people are listed";
  EXPECT_EQ(parsed[0].size(), 21u);
  EXPECT_EQ(post("get_db_stats", "").body, R"({"activities":0,"people":2})");

  exec("UPDATE individuals SET source = 'other' WHERE uuid = 'e2'");
  LogCapture logs("error");
  auto broken = post("list_individuals", "");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, R"({"error":"internal_error"})");
  EXPECT_EQ(logs.count("api iç hata: "), 1u);
}

// The people list is compressed as it is written; whatever the coding, the client decodes the same
// text, and a client that takes none gets that text plain.
TEST_F(PeopleRoutes, ThePeopleListGoesInTheCodingTheClientAccepts) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
       "INSERT INTO individuals(uuid, full_name, individual_type) SELECT 'p' || i, 'Kişi ' || i, 1 FROM n");
  std::optional<std::string> plain;
  for (auto [accept, coding] : {std::pair{"identity", ""}, std::pair{"gzip", "gzip"}, std::pair{"gzip, br", "br"}}) {
    auto r = post("list_individuals", "", {{"Accept-Encoding", accept}});
    ASSERT_EQ(r.status, 200) << accept;
    EXPECT_EQ(r.header("content-encoding").value_or(""), coding) << accept;
    EXPECT_EQ(r.header("vary"), "Accept-Encoding") << accept;
    if (!plain) {
      plain = r.body;
      ASSERT_EQ(nlohmann::json::parse(*plain).size(), 302u);
    }
    EXPECT_EQ(r.body, *plain) << accept;  // as decoded by the client
  }
}

}  // namespace
}  // namespace quorel::test
