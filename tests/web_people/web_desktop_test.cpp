// The person and account writes through the web API and as desktop commands, on one database:
// both run the one step, so each writes the same audit record, the web's as its session's user and
// the desktop's as its signed-in user.
#include "audit/entry.hpp"
#include "core/app.hpp"
#include "fakes/fake_shell.hpp"
#include "support/commands.hpp"
#include "web_api/signed_in_fixture.hpp"

#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace quorel::test
