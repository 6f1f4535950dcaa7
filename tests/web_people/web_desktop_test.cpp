// The person and account writes through the web API and as desktop commands, on one database:
// both run the one step, so each writes the same audit record, the web's as its session's user and
// the desktop's as its signed-in user.
#include "audit/entry.hpp"
#include "db/log_capture.hpp"
#include "core/app.hpp"
#include "fakes/fake_shell.hpp"
#include "support/commands.hpp"
#include "web_api/signed_in_fixture.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace quorel::test {
namespace {

class PeopleWebAndDesktop : public SignedInWebTest {
 protected:
  void SetUp() override {
    SignedInWebTest::SetUp();
    desktop->pool->set(pool_);
    auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
    desktop->audit_sender->set(tx);
    desktop_audit.emplace(std::move(rx));
    app.emplace(core::AppHandle{desktop, shell, rt_->executor(), clock_});
    web_user = *value<std::int64_t>("SELECT id FROM users WHERE username = 'yonetici'");
    desk_user = add_user("masa", "Masa", "parola");
    desktop->local_session->set(core::LocalSession{"masa", desk_user});
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('s1', 'S', 1)");
  }

  std::shared_ptr<core::AppState> desktop = std::make_shared<core::AppState>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::optional<core::AppHandle> app;
  std::optional<runtime::Receiver<audit::AuditEntry>> desktop_audit;
  std::int64_t web_user = 0;
  std::int64_t desk_user = 0;
};

TEST_F(PeopleWebAndDesktop, AWriteIsAuditedAlikeEachAsItsOwnUser) {
  const auto target = add_user("bora", "Bora", "eski");
  struct Case {
    const char* command;
    nlohmann::json web_body, desktop_args;
  } cases[] = {
      {"set_individual_visible_weekdays", {{"uuid", "s1"}, {"mask", 31}}, {{"uuid", "s1"}, {"mask", 31}}},
      {"set_individual_show_in_planning", {{"uuid", "s1"}, {"value", false}}, {{"uuid", "s1"}, {"value", false}}},
      {"local_user_admin_reset_password",
       {{"user_id", target}, {"new_password", "yeni1"}},
       {{"userId", target}, {"newPassword", "yeni2"}}},
  };
  for (const auto& c : cases) {
    auto web = post(c.command, c.web_body);
    EXPECT_EQ(web.status, 200) << c.command << " " << web.body;
    EXPECT_EQ(web.body, R"({"ok":true})") << c.command;
    auto desk = call_command(*app, c.command, c.desktop_args);
    ASSERT_TRUE(desk) << c.command << " " << desk.error().value().dump();
    EXPECT_EQ(*desk, "null") << c.command;

    auto from_web = audit->try_recv();
    auto from_desktop = desktop_audit->try_recv();
    ASSERT_TRUE(from_web && from_desktop) << c.command;
    EXPECT_EQ(from_web->event, from_desktop->event) << c.command;
    EXPECT_EQ(from_web->data.dump(), from_desktop->data.dump()) << c.command;
    EXPECT_EQ(from_web->actor_id, std::optional(web_user)) << c.command;
    EXPECT_EQ(from_desktop->actor_id, std::optional(desk_user)) << c.command;
    EXPECT_FALSE(audit->try_recv()) << c.command;
    EXPECT_FALSE(desktop_audit->try_recv()) << c.command;
  }
}

// Who acts decides the refusal on both: neither may delete its own account, and nothing is
// audited then.
TEST_F(PeopleWebAndDesktop, EachRefusesToDeleteItsOwnUser) {
  auto web = post("local_user_delete", {{"user_id", web_user}});
  EXPECT_EQ(web.status, 409);
  EXPECT_EQ(web.body, R"({"error":"cannot_delete_self"})");
  auto desk = call_command(*app, "local_user_delete", {{"userId", desk_user}});
  ASSERT_FALSE(desk);
  EXPECT_EQ(desk.error().value(), "cannot_delete_self");

  // Each may delete the other's account.
  EXPECT_EQ(call_command(*app, "local_user_delete", {{"userId", web_user}}).value_or("refused"), "null");
  EXPECT_FALSE(audit->try_recv());
  auto entry = desktop_audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "user.delete");
  EXPECT_EQ(entry->data.dump(), R"({"display_name":"Yönetici","id":)" + std::to_string(web_user) + "}");
}

// The people and merge reads on one database: each side answers the same bytes for the same rows,
// a refusal in its own form, and a broken table in its own words.
TEST_F(PeopleWebAndDesktop, TheReadsAnswerTheSameRowsEachInItsOwnForm) {
  exec("INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number, identity_number_plain,"
       " individual_type) VALUES ('e1', 'zuv', 'A*i V**i', 'Ali Veli', '1*********1', '12345678901', 2)");
  exec("INSERT INTO individual_contact (uuid, phone) VALUES ('s1', '0555')");
  auto created = post("create_local_person",
                      {{"input", {{"full_name_plain", "Ali Veli"}, {"individual_type", 2}}}});
  ASSERT_EQ(created.status, 200) << created.body;
  const auto local = nlohmann::json::parse(created.body)["uuid"].get<std::string>();
  auto proposed = post("prepare_local_person_merge",
                       {{"input",
                         {{"uuid", local},
                          {"full_name_plain", "Ali Veli"},
                          {"identity_number_plain", "12345678901"},
                          {"show_in_planning", true},
                          {"visible_weekdays", 127}}},
                        {"target_uuid", "e1"}});
  ASSERT_EQ(proposed.status, 200) << proposed.body;

  // `desktop` is the answer's text, or the refusal's JSON after "refused ".
  struct Case {
    const char* command;
    nlohmann::json web_body, desktop_args;
    unsigned status;
    std::string web, desktop;
  } cases[] = {
      {"list_educators", {}, {}, 200,
       R"([{"uuid":"e1","display_name":"Ali Veli","source":"zuv"},{"uuid":")" + local +
           R"(","display_name":"Ali Veli","source":"local"}])", ""},
      {"get_db_stats", {}, {}, 200, R"({"activities":0,"people":3})", ""},
      {"get_individual_contact", {{"uuid", "s1"}}, {{"uuid", "s1"}}, 200, R"("0555")", ""},
      {"get_individual_contact", {{"uuid", "e1"}}, {{"uuid", "e1"}}, 200, "null", ""},
      {"preview_person_delete", {{"uuid", "s1"}}, {{"uuid", "s1"}}, 200,
       R"({"uuid":"s1","source":"zuv","deleted_at":null,"merged_into_uuid":null,"references":{"activities":0,)"
       R"("educator_plans":0,"shifted_plans":0,"student_plans":0,"mobile_scopes":0,"external_person_links":0,)"
       R"("educator_session_screens":0,"merge_aliases":0,"merge_history":0},"hard_delete_eligible":true,)"
       R"("lineage_exists":false,"may_reappear_after_sync":true})", ""},
      {"preview_person_delete", {{"uuid", "nobody"}}, {{"uuid", "nobody"}}, 404, R"({"kind":"person_not_found"})",
       R"(refused {"kind":"person_not_found"})"},
      {"preview_person_merge", {{"source_uuid", "nobody"}, {"target_uuid", "e1"}},
       {{"sourceUuid", "nobody"}, {"targetUuid", "e1"}}, 404, R"({"kind":"person_not_found"})",
       R"(refused "person_not_found")"},
      {"list_person_merge_candidates", {}, {}, 200, "", ""},
  };
  for (auto& c : cases) {
    auto web = post(c.command, c.web_body.is_null() ? nlohmann::json::object() : c.web_body);
    auto desk = call_command(*app, c.command, c.desktop_args.is_null() ? nlohmann::json::object() : c.desktop_args);
    const std::string desktop = desk ? *desk : "refused " + desk.error().value().dump();
    EXPECT_EQ(web.status, c.status) << c.command << " " << web.body;
    if (!c.web.empty()) EXPECT_EQ(web.body, c.web) << c.command;
    EXPECT_EQ(desktop, c.desktop.empty() ? web.body : c.desktop) << c.command;
  }
  auto pending = nlohmann::json::parse(post("list_person_merge_candidates", nlohmann::json::object()).body);
  ASSERT_EQ(pending.size(), 1u) << pending;
  EXPECT_EQ((std::set<std::string>{pending[0]["person_a"]["uuid"], pending[0]["person_b"]["uuid"]}),
            (std::set<std::string>{local, "e1"}));
  EXPECT_EQ(audited().size(), 2u) << "the reads record nothing beyond the two writes";
  EXPECT_FALSE(desktop_audit->try_recv());

  exec("DROP TABLE individual_contact");
  exec("DROP TABLE person_merge_candidates");
  struct Broken {
    const char* command;
    unsigned status;
    const char *web, *web_log, *desktop, *desktop_log;
  } broken[] = {
      {"get_individual_contact", 500, R"({"error":"internal_error"})", "api iç hata: ",
       "no such table: individual_contact", nullptr},
      {"list_person_merge_candidates", 500, R"({"kind":"internal_error"})", "person merge web request failed",
       "internal_error", "person merge command failed"},
      {"take_unsurfaced_person_merge_candidates", 500, R"({"kind":"internal_error"})",
       "person merge web request failed", "internal_error", "person merge command failed"},
  };
  for (const auto& b : broken) {
    const nlohmann::json args = std::string_view(b.command) == "get_individual_contact"
                                    ? nlohmann::json{{"uuid", "s1"}}
                                    : nlohmann::json::object();
    LogCapture web_logs("error");
    auto web = post(b.command, args);
    EXPECT_EQ(web.status, b.status) << b.command;
    EXPECT_EQ(web.body, b.web) << b.command;
    EXPECT_EQ(web_logs.count(b.web_log), 1u) << b.command;
    LogCapture desk_logs("error");
    auto desk = call_command(*app, b.command, args);
    ASSERT_FALSE(desk) << b.command << " " << *desk;
    EXPECT_NE(desk.error().text().find(b.desktop), std::string::npos) << b.command << " " << desk.error();
    if (b.desktop_log) EXPECT_EQ(desk_logs.count(b.desktop_log), 1u) << b.command;
    EXPECT_EQ(desk_logs.count(b.web_log), 0u) << b.command;
  }
}

}  // namespace
}  // namespace quorel::test
