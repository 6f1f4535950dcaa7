// The mobile, catalogue, account, sync job, setup and verification reads and runs whose web route
// runs the desktop's step, sent both ways on one database: the web's answer against the desktop's
// (the same bytes, or the desktop's record in the web's own shape), and a failure's wording on each
// side (the desktop's error; the web's status, body and log line).
#include "auto_sync/lock.hpp"
#include "db/log_capture.hpp"
#include "support/db.hpp"
#include "web_api/web_and_desktop_fixture.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quorel::test {
namespace {

class RunsAlike : public WebAndDesktopTest {
 protected:
  void SetUp() override {
    WebAndDesktopTest::SetUp();
    serve_inside_the_desktop();
    seed_lesson_kinds(*pool_);
    exec("INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES "
         "('e1', '***', 'Ayşe Öğretmen', 2)");
    add_mobile_user();
  }
  void add_mobile_user() {
    ScopedPasswordRounds cheap;
    auto made = command("mobile_user_create", {{"displayName", "Tel"}, {"username", "tel"}, {"password", "pw"},
                                               {"role", "viewer"}, {"scopedEducatorUuid", "e1"},
                                               {"canStartEarly", false}, {"flowScope", "all"},
                                               {"nameDisplay", "plain"}});
    ASSERT_TRUE(made.ok) << made.value;
  }
  // The desktop's answer as it was written.
  std::string desktop_text(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto r = call_command(*app, name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().value());
    return r ? *r : std::string();
  }
  std::vector<std::string> audit_actions() {
    std::vector<std::string> out;
    while (auto e = audit->try_recv()) out.push_back(e->event);
    return out;
  }
};

TEST_F(RunsAlike, TheWebAnswersTheDesktopsBytesOrItsOwnShapeOfThem) {
  // The kinds are written by the catalogue's own list writer on the web, the record writer on the
  // desktop: the same bytes.
  for (const char* name : {"mobile_user_list", "get_educators_for_mobile_scope", "get_mobile_provisioning_info",
                           "get_auto_sync_jobs", "list_lesson_kinds"}) {
    SCOPED_TRACE(name);
    const auto desk = desktop_text(name);
    ASSERT_FALSE(desk.empty());
    auto r = post(name, nlohmann::json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, desk);
  }

  // The accounts: the web's record is the wider one; the desktop's fields are among it, alike.
  auto users = nlohmann::json::parse(desktop_text("local_user_list"));
  auto r = post("local_user_list", nlohmann::json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  auto web_users = nlohmann::json::parse(r.body);
  ASSERT_EQ(web_users.size(), users.size());
  ASSERT_EQ(users.size(), 2u) << "the administrator and the phone's account";
  for (std::size_t i = 0; i < users.size(); ++i) {
    nlohmann::json narrowed;
    for (const auto& [key, _] : users[i].items()) narrowed[key] = web_users[i].at(key);
    EXPECT_EQ(narrowed, users[i]);
  }
  EXPECT_EQ(web_users[1]["mobile_role"], "viewer");
  EXPECT_EQ(web_users[1]["scoped_educator_uuid"], "e1");
}

TEST_F(RunsAlike, AJobsChangeIsStoredAlikeAndAuditedOnTheDesktopOnly) {
  audit_actions();
  const nlohmann::json job = {{"job", "saat"}, {"enabled", true}, {"triggers", {{{"time", "7:30"}, {"span_days", 2}}}}};
  const auto desk = desktop_text("set_auto_sync_job", {{"job", job}});
  EXPECT_EQ(nlohmann::json::parse(desk)["triggers"][0]["time"], "07:30");
  EXPECT_EQ(audit_actions(), (std::vector<std::string>{"auto_sync.configure"}));
  auto r = post("set_auto_sync_job", {{"job", job}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, desk);
  EXPECT_TRUE(audit_actions().empty());
}

// A refusal or failure on each side: the desktop's error text; the web's status with its body, or
// its 500 after the log line that names the failure.
TEST_F(RunsAlike, FailuresInEachSidesWords) {
  auto permit = auto_sync::try_provider_operation();
  ASSERT_TRUE(permit.has_value());
  struct Case {
    std::string name;
    nlohmann::json desktop;
    nlohmann::json web;
    std::string desktop_error;
    unsigned web_status;
    std::string web_body_or_log;  // the body of a refusal, the log line of a 500
  };
  const nlohmann::json no_triggers = {{"job", {{"job", "saat"}, {"enabled", true}}}};
  const auto no_triggers_reply = call_command(*app, "set_auto_sync_job", no_triggers);
  ASSERT_FALSE(no_triggers_reply.has_value());
  const auto no_triggers_error = no_triggers_reply.error().value().get<std::string>();
  for (const auto& c : std::vector<Case>{
           {"verify_zuv_data", {{"days", 3}}, {{"days", 3}}, "client_unavailable", 500,
            "api iç hata: client_unavailable"},
           {"sync_tenant_from_api", {}, {}, "client_unavailable", 503, R"({"error":"client_unavailable"})"},
           {"run_auto_sync_now", {{"job", "import"}}, {{"job", "import"}}, "busy", 500, "api yazma hatası: busy"},
           // A name that is no job is refused on both sides, not answered as a run.
           {"run_auto_sync_now", {{"job", "nope"}}, {{"job", "nope"}}, "unknown_job", 400, R"({"error":"unknown_job"})"},
           {"set_auto_sync_job", no_triggers, no_triggers, no_triggers_error, 500,
            "api iç hata: " + no_triggers_error},
       }) {
    SCOPED_TRACE(c.name);
    LogCapture logs("error");
    auto desk = command(c.name, c.desktop.is_null() ? nlohmann::json::object() : c.desktop);
    EXPECT_FALSE(desk.ok);
    EXPECT_EQ(desk.value, c.desktop_error);
    auto r = post(c.name, c.web.is_null() ? nlohmann::json::object() : c.web);
    EXPECT_EQ(r.status, c.web_status);
    if (c.web_status == 500) {
      EXPECT_EQ(r.body, R"({"error":"internal_error"})");
      EXPECT_EQ(logs.count(c.web_body_or_log), 1u) << ::testing::PrintToString(logs.lines());
    } else {
      EXPECT_EQ(r.body, c.web_body_or_log);
    }
  }

  // The kinds' table unreadable: a query's failure on the desktop, its own text in the web's log.
  exec("ALTER TABLE lesson_kinds RENAME TO lesson_kinds_away");
  LogCapture logs("error");
  auto desk = command("list_lesson_kinds");
  ASSERT_FALSE(desk.ok);
  const std::string error = desk.value.get<std::string>();
  ASSERT_TRUE(error.starts_with("query: ")) << error;
  auto r = post("list_lesson_kinds", nlohmann::json::object());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(logs.count("api iç hata: " + error.substr(std::string("query: ").size())), 1u)
      << ::testing::PrintToString(logs.lines());
  EXPECT_EQ(logs.count("api iç hata: query: "), 0u);
}

// A job run by hand is audited as whoever ran it: the web's run as the session's user, never as
// the user signed in at the desktop, with "via": "client" when a client-mode copy relayed it; the
// desktop's as that user.
TEST_F(RunsAlike, ARunByHandIsAuditedAsWhoeverRanIt) {
  const auto web_user = value<std::int64_t>("SELECT id FROM users WHERE username = 'yonetici'");
  ASSERT_TRUE(web_user);
  desktop->local_session->set(core::LocalSession{"masa", *web_user + 100});
  audit_actions();
  auto run_entry = [&]() -> std::optional<audit::AuditEntry> {
    std::optional<audit::AuditEntry> found;
    while (auto e = audit->try_recv()) {
      if (e->event == "auto_sync.import_run") found = std::move(*e);
    }
    return found;
  };

  // No provider: the run fails as a whole, is recorded and audited all the same.
  auto r = post("run_auto_sync_now", {{"job", "import"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true})");
  auto web = run_entry();
  ASSERT_TRUE(web);
  EXPECT_EQ(web->actor_id, web_user);
  EXPECT_EQ(web->actor_username, std::nullopt);
  EXPECT_EQ(web->data["status"], "error");

  auto desk = command("run_auto_sync_now", {{"job", "import"}});
  ASSERT_TRUE(desk.ok) << desk.value;
  auto local = run_entry();
  ASSERT_TRUE(local);
  EXPECT_EQ(local->actor_id, *web_user + 100);
  EXPECT_EQ(local->actor_username, "masa");
  EXPECT_EQ(local->data, web->data);

  // A client-mode copy's run is the web session's, marked as every web record a client copy makes.
  auto relayed = post_json("/api/run_auto_sync_now", R"({"job":"import"})", {{"Cookie", cookie}, {"x-quorel-client", "1"}});
  ASSERT_EQ(relayed.status, 200) << relayed.body;
  auto client = run_entry();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->actor_id, web_user);
  auto expected = web->data;
  expected["via"] = "client";
  EXPECT_EQ(client->data, expected);
  EXPECT_FALSE(web->data.contains("via"));
}

}  // namespace
}  // namespace quorel::test
