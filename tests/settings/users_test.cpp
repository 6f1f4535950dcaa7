// The local account commands and the stored Zuv account through the command bridge.
#include "accounts/users.hpp"
#include "db/secrets.hpp"
#include "settings/bridge.hpp"
#include "support/test_support.hpp"

namespace quorel::test {
namespace {

// The value, or the test stops with the error's text.
template <class T, class E, class F>
T must(std::expected<T, E> r, F text) {
  if (!r) throw std::runtime_error(text(r.error()));
  return std::move(*r);
}

class AccountCommands : public BridgeDb {
 protected:
  void SetUp() override {
    BridgeDb::SetUp();
    open_database();
  }
  ScopedPasswordRounds cheap;
  std::int64_t count(const std::string& sql) { return *value<std::int64_t>(sql); }
};

TEST_F(AccountCommands, OnlyTheFirstDesktopAccountMayBeCreatedWithoutASignIn) {
  EXPECT_EQ(error("local_user_create", {{"displayName", "Ayşe"}, {"password", ""}}), "empty_password");
  auto first = std::stoll(ok("local_user_create", {{"displayName", "  Ayşe "}, {"password", "parola"}}));
  EXPECT_EQ(error("local_user_create", {{"displayName", "Mehmet"}, {"password", "parola"}}), "session_required");
  EXPECT_EQ(count("SELECT count(*) FROM users"), 1);
  sign_in_as(first, "Ayşe");
  auto second = std::stoll(ok("local_user_create", {{"displayName", "Mehmet"}, {"password", "parola"}}));
  EXPECT_EQ(error("local_user_create", {{"displayName", "AYŞE"}, {"password", "x"}}), "username_taken");
  EXPECT_EQ(audits(), (std::vector<std::string>{
                          R"(user.create={"display_name":"Ayşe","id":)" + std::to_string(first) + "}",
                          R"(user.create={"display_name":"Mehmet","id":)" + std::to_string(second) + "}"}));
  auto list = nlohmann::json::parse(ok("local_user_list"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["username"], "ayşe");
  EXPECT_EQ(list[0].size(), 5u);
  EXPECT_FALSE(list[0].contains("password_hash"));
}

TEST_F(AccountCommands, DeleteAndPasswordCommandsNeedASignInAndKeepTheirRules) {
  auto a = must(accounts::create_desktop_user(*pool_, "Ayse", "eski"), accounts::local_user_error_text);
  auto b = must(accounts::create_desktop_user(*pool_, "Bora", "eski"), accounts::local_user_error_text);
  for (const char* c : {"local_user_delete", "local_user_change_own_password", "local_user_admin_reset_password"}) {
    EXPECT_EQ(error(c, {{"userId", b}, {"oldPassword", "eski"}, {"newPassword", "yeni"}}), "session_required") << c;
  }
  sign_in_as(a, "Ayse");
  EXPECT_EQ(error("local_user_delete", {{"userId", a}}), "cannot_delete_self");
  EXPECT_EQ(error("local_user_delete", {{"userId", 999}}), "user_not_found");
  EXPECT_EQ(error("local_user_change_own_password", {{"oldPassword", "yanlış"}, {"newPassword", "yeni"}}),
            "wrong_old_password");
  EXPECT_EQ(error("local_user_change_own_password", {{"oldPassword", "eski"}, {"newPassword", ""}}), "empty_password");
  EXPECT_EQ(error("local_user_admin_reset_password", {{"userId", b}, {"newPassword", ""}}), "empty_password");
  EXPECT_TRUE(audits().empty());

  // A reset ends what the old password opened: the account's browser sessions and its auto-login.
  exec("INSERT INTO web_sessions (token_hash, user_id, expires_at) VALUES ('h1', ?1, '2999-01-01')", b);
  exec("UPDATE app_settings SET auto_login_user_id = ?1, auto_login_password_enc = x'00', "
       "auto_login_password_nonce = x'00'",
       b);
  EXPECT_EQ(ok("local_user_admin_reset_password", {{"userId", b}, {"newPassword", "yeni"}}), "null");
  EXPECT_EQ(count("SELECT count(*) FROM web_sessions"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM app_settings WHERE auto_login_user_id IS NULL"), 1);
  auto reset = must(accounts::find_user_by_id(*pool_, b), accounts::local_user_error_text);
  ASSERT_TRUE(reset);
  EXPECT_TRUE(*accounts::verify_password("yeni", reset->password_hash));

  exec("INSERT INTO web_sessions (token_hash, user_id, expires_at) VALUES ('h2', ?1, '2999-01-01')", a);
  EXPECT_EQ(ok("local_user_change_own_password", {{"oldPassword", "eski"}, {"newPassword", "yeni"}}), "null");
  EXPECT_EQ(count("SELECT count(*) FROM web_sessions"), 0);
  EXPECT_TRUE(state->local_session->get().has_value());  // the caller stays signed in

  EXPECT_EQ(ok("local_user_delete", {{"userId", b}}), "null");
  EXPECT_EQ(audits(), (std::vector<std::string>{
                          R"(user.password_reset_admin={"target_id":)" + std::to_string(b) + R"(,"target_username":"bora"})",
                          R"(user.password_change_self={"id":)" + std::to_string(a) + "}",
                          R"(user.delete={"display_name":"Bora","id":)" + std::to_string(b) + "}"}));
  EXPECT_EQ(ok("local_user_logout"), "null");
  EXPECT_FALSE(state->local_session->get().has_value());
  EXPECT_EQ(audits(), std::vector<std::string>{R"(user.logout={"id":)" + std::to_string(a) + R"(,"username":"Ayse"})"});
  EXPECT_EQ(ok("local_user_session"), R"({"id":null,"username":null,"remembered_username":null})");
}

TEST_F(AccountCommands, TheStoredPasswordIsShownOnlyToASignedInUserAndEachShowingIsAudited) {
  EXPECT_EQ(ok("get_stored_credentials_meta"), "null");
  config::Key32 key{};
  key.fill(7);
  state->master_key->set(key);
  auto sealed = must(db::encrypt_secret(key, std::string_view("Zuv şifresi")),
                     [](const db::SecretError& e) { return e.to_string(); });
  exec("INSERT INTO credentials (id, username, password_cipher, password_nonce, server_url) VALUES (1, 'kurum', ?1, ?2, "
       "'http://127.0.0.1:9')",
       sealed.ciphertext, sealed.nonce);
  EXPECT_EQ(ok("get_stored_credentials_meta"), R"({"username":"kurum","server_url":"http://127.0.0.1:9"})");
  EXPECT_EQ(error("get_stored_credentials_password"), "session_required");
  sign_in_as(1, "Ayse");
  EXPECT_EQ(ok("get_stored_credentials_password"), R"("Zuv şifresi")");
  auto logged = audits();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], R"(zuv.credentials_password_reveal={"server_url":"http://127.0.0.1:9","username":"kurum"})");

  exec("UPDATE credentials SET password_nonce = x'0102'");
  EXPECT_TRUE(error("get_stored_credentials_password").starts_with("decryption error: "));
  state->master_key->take();
  EXPECT_EQ(error("get_stored_credentials_password"), "master_key_unavailable");
  EXPECT_TRUE(audits().empty());
}

}  // namespace
}  // namespace quorel::test
