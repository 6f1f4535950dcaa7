// The settings, account and stored-login routes of the web API over loopback HTTP.
#include "accounts/users.hpp"
#include "audit/entry.hpp"
#include "support/test_support.hpp"
#include "web_api/fixture.hpp"
#include "web_api/sessions.hpp"

#include <nlohmann/json.hpp>

namespace quorel::test {
namespace {

// The value, or the test stops with the error's text.
template <class T, class E, class F>
T must_ok(std::expected<T, E> r, F text) {
  if (!r) throw std::runtime_error(text(r.error()));
  return std::move(*r);
}

class SettingsApi : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    me = add_user("yonetici", "Yönetici", "parola");
    token = sign_in("yonetici", "parola");
    cookie = "quorel_session=" + token;
    auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
    state_->audit_sender->set(tx);
    audit.emplace(std::move(rx));
  }
  net::HttpResponse post(std::string_view route, const std::string& body = "{}") {
    return post_json(std::string("/api/") + std::string(route), body, {{"Cookie", cookie}});
  }
  std::vector<std::string> audits() {
    std::vector<std::string> out;
    while (auto e = audit->try_recv()) out.push_back(e->event + "=" + e->data.dump());
    return out;
  }

  ScopedPasswordRounds cheap;
  std::int64_t me = 0;
  std::string token, cookie;
  std::optional<runtime::Receiver<audit::AuditEntry>> audit;
};

TEST_F(SettingsApi, EachPreferenceSetIsReadBackAndTheConfigurationHasItsNineteenMembers) {
  struct Pair {
    std::string set, body, get, read;
  } pairs[] = {
      {"set_keep_awake", R"({"enabled":false})", "get_keep_awake", "false"},
      {"set_polling_interval", R"({"seconds":61})", "get_polling_interval", "60"},
      {"set_plan_filter_prefs", R"({"only_entry":false,"only_planned":true})", "get_plan_filter_prefs",
       R"({"only_entry":false,"only_planned":true})"},
      {"set_notification_prefs", R"({"mode":"always"})", "get_notification_prefs", R"({"mode":"always"})"},
  };
  for (const auto& p : pairs) {
    auto r = post(p.set, p.body);
    EXPECT_EQ(r.status, 200) << p.set << ": " << r.body;
    r = post(p.get);
    EXPECT_EQ(r.status, 200) << p.get;
    EXPECT_EQ(r.body, p.read) << p.get;
  }
  // The interval's record names the one it replaced, as the desktop's does.
  EXPECT_EQ(audits(), (std::vector<std::string>{R"(settings.keep_awake_update={"enabled":false})",
                                                R"(settings.polling_interval_update={"after":60,"before":1})",
                                                R"(settings.notification_prefs_update={"mode":"always"})"}));
  auto r = post("set_notification_prefs", R"({"mode":"OFF"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(post("get_notification_prefs").body, R"({"mode":"always"})");
  // The desktop command's form, the record as `prefs`, is taken as well, with the same checks.
  struct Form {
    std::string body;
    unsigned status;
    std::string stored;
  } forms[] = {
      {R"({"prefs":{"mode":"off"}})", 200, R"({"mode":"off"})"},
      {R"({"prefs":{"mode":"OFF"}})", 500, R"({"mode":"off"})"},
      {R"({"mode":"when_closed"})", 200, R"({"mode":"when_closed"})"},
      {R"({})", 422, R"({"mode":"when_closed"})"},
      {R"({"prefs":{}})", 422, R"({"mode":"when_closed"})"},
  };
  for (const auto& f : forms) {
    r = post("set_notification_prefs", f.body);
    EXPECT_EQ(r.status, f.status) << f.body << ": " << r.body;
    EXPECT_EQ(post("get_notification_prefs").body, f.stored) << f.body;
  }

  r = post("get_tenant_config");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(nlohmann::json::parse(r.body).size(), 19u);
  r = post("get_stored_credentials_meta");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
}

TEST_F(SettingsApi, LocalUserRoutesAnswerTheirCodesAs409AndAChangeKeepsOnlyTheCallersSession) {
  auto other = must_ok(accounts::create_desktop_user(*pool_, "Bora", "eski"), accounts::local_user_error_text);
  struct Case {
    std::string route, body;
    unsigned status;
    std::string answer;
  } cases[] = {
      {"local_user_create", R"({"display_name":"Ali Veli","password":"x"})", 409, R"({"error":"invalid_username"})"},
      {"local_user_create", R"({"display_name":"BORA","password":"x"})", 409, R"({"error":"username_taken"})"},
      {"local_user_create", R"({"display_name":"Cem","password":""})", 409, R"({"error":"empty_password"})"},
      {"local_user_delete", R"({"user_id":)" + std::to_string(me) + "}", 409, R"({"error":"cannot_delete_self"})"},
      {"local_user_delete", R"({"user_id":4242})", 409, R"({"error":"user_not_found"})"},
      {"local_user_admin_reset_password", R"({"user_id":4242,"new_password":"y"})", 409, R"({"error":"user_not_found"})"},
  };
  for (const auto& c : cases) {
    auto r = post(c.route, c.body);
    EXPECT_EQ(r.status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.route << " " << c.body;
  }
  EXPECT_TRUE(audits().empty());

  auto r = post("local_user_list");
  ASSERT_EQ(r.status, 200);
  auto list = nlohmann::json::parse(r.body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].size(), 10u);
  EXPECT_FALSE(list[1].contains("password_hash"));

  // The caller's own password, a real hash this time; a second browser of the same account.
  exec("UPDATE users SET password_hash = ?1 WHERE id = ?2",
       must_ok(accounts::hash_password("parola"), accounts::local_user_error_text), me);
  exec("INSERT INTO web_sessions (token_hash, user_id, expires_at) VALUES ('other-browser', ?1, '2999-01-01')", me);
  r = post("local_user_change_own_password", R"({"old_password":"yanlış","new_password":"yeni"})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"error":"wrong_old_password"})");
  r = post("local_user_change_own_password", R"({"old_password":"parola","new_password":"yeni"})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(value<std::string>("SELECT group_concat(token_hash) FROM web_sessions"), web_api::sha256_hex(token));
  EXPECT_EQ(post("local_user_list").status, 200);  // still signed in

  r = post("local_user_admin_reset_password", R"({"user_id":)" + std::to_string(other) + R"(,"new_password":"z"})");
  EXPECT_EQ(r.status, 200);
  r = post("local_user_delete", R"({"user_id":)" + std::to_string(other) + "}");
  EXPECT_EQ(r.status, 200);
  r = post("local_user_delete", R"({"user_id":4242})");
  EXPECT_EQ(r.body, R"({"error":"last_user_protected"})");
  EXPECT_EQ(audits(), (std::vector<std::string>{
                          R"(user.password_change_self={"id":)" + std::to_string(me) + "}",
                          R"(user.password_reset_admin={"target_id":)" + std::to_string(other) +
                              R"(,"target_username":"bora"})",
                          R"(user.delete={"display_name":"Bora","id":)" + std::to_string(other) + "}"}));
}

}  // namespace
}  // namespace quorel::test
