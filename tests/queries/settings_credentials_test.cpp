// Settings values, the stored logins and sessions, and the provider password choice.
#include "db/queries/credentials.hpp"
#include "db/queries/settings_rows.hpp"
#include "db/secrets.hpp"
#include "fixture.hpp"
#include "plan_import/credentials.hpp"

using namespace quorel;
using plan_import::PlanImportError;

namespace {

const config::Key32 kKey = [] {
  config::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 1);
  return k;
}();

using SettingsRows = test::QueryDb;

TEST_F(SettingsRows, FreshDatabaseValues) {
  EXPECT_EQ(test::value_or_fail(db::select_external_provider(pool())), "");
  EXPECT_EQ(test::value_or_fail(db::load_ecop_transport(pool())), "web");
  EXPECT_EQ(test::value_or_fail(db::load_tenant(pool())), "");
  EXPECT_EQ(test::value_or_fail(db::load_notification_mode(pool())), "when_closed");
  EXPECT_EQ(test::value_or_fail(db::select_wecos_session(pool())), std::nullopt);
  EXPECT_EQ(test::value_or_fail(db::select_bkds_session(pool())), std::nullopt);
  EXPECT_EQ(test::value_or_fail(db::select_provider_credentials(pool(), "lila")), std::nullopt);
  EXPECT_EQ(test::value_or_fail(db::select_zuv_credentials(pool())), std::nullopt);
  EXPECT_EQ(test::value_or_fail(db::select_mobile_link(pool())), std::nullopt);
}

TEST_F(SettingsRows, ExternalProviderUpdateAndCheck) {
  exec("UPDATE app_settings SET updated_at = '2000-01-01 00:00:00'");
  EXPECT_EQ(test::value_or_fail(db::update_external_provider(pool(), "yopeck")), 1);
  EXPECT_EQ(test::value_or_fail(db::select_external_provider(pool())), "yopeck");
  auto c = conn();
  EXPECT_NE(test::value_or_fail(c->query_value<std::string>("SELECT updated_at FROM app_settings")), "2000-01-01 00:00:00");

  auto bad = db::update_external_provider(pool(), "wecos");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("CHECK constraint failed"), std::string::npos) << bad.error();
  EXPECT_EQ(test::value_or_fail(db::select_external_provider(pool())), "yopeck");
}

TEST_F(SettingsRows, MissingSettingsRow) {
  exec("DELETE FROM app_settings");
  for (auto r : {db::select_external_provider(pool()), db::load_ecop_transport(pool()), db::load_tenant(pool())}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no rows returned by a query that expected to return at least one row");
  }
  EXPECT_EQ(test::value_or_fail(db::update_external_provider(pool(), "lila")), 0);
  // The notification mode ensures the row itself.
  EXPECT_EQ(test::value_or_fail(db::load_notification_mode(pool())), "when_closed");
  EXPECT_EQ(test::value_or_fail(db::load_tenant(pool())), "");
}

TEST_F(SettingsRows, ZuvCredentialsAndMobileLink) {
  exec("INSERT INTO credentials (id, server_url, username, password_cipher, password_nonce) "
       "VALUES (1, 'http://10.0.0.5', 'admin', X'0102', X'0304')");
  EXPECT_EQ(test::value_or_fail(db::select_zuv_credentials(pool())),
            (db::ZuvCredentialsRow{"admin", {1, 2}, {3, 4}, "http://10.0.0.5"}));
  EXPECT_EQ(test::value_or_fail(db::update_zuv_server_url(pool(), "http://10.0.0.9")), 1);
  EXPECT_EQ(test::value_or_fail(db::select_zuv_credentials(pool()))->server_url, "http://10.0.0.9");
  EXPECT_EQ(test::value_or_fail(db::delete_zuv_credentials(pool())), 1);
  EXPECT_EQ(test::value_or_fail(db::select_zuv_credentials(pool())), std::nullopt);

  exec("INSERT INTO mobile_link (id, access_code, producer_jwt, relay_url) VALUES (1, 'AC', 'jwt', 'wss://r')");
  EXPECT_EQ(test::value_or_fail(db::select_mobile_link(pool())), (db::MobileLinkRow{"AC", "jwt", "wss://r", "", ""}));
}

TEST_F(SettingsRows, DamagedSealedColumnIsAnError) {
  exec("INSERT INTO credentials (id, server_url, username, password_cipher, password_nonce) "
       "VALUES (1, 'http://h', 'admin', 'not a blob', X'00')");
  auto r = db::select_zuv_credentials(pool());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("password_cipher"), std::string::npos) << r.error();
}

TEST_F(SettingsRows, SessionsAreSingletons) {
  auto first = test::must(db::encrypt_secret(kKey, std::string_view("token-1")));
  auto second = test::must(db::encrypt_secret(kKey, std::string_view("token-2")));
  ASSERT_TRUE(db::upsert_bkds_session(pool(), first, *util::StoredInstant::read("2025-01-01T00:00:00Z")));
  exec("UPDATE bkds_session SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(db::upsert_bkds_session(pool(), second, *util::StoredInstant::read("2025-02-01T00:00:00Z")));
  auto row = test::value_or_fail(db::select_bkds_session(pool()));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->obtained_at.text(), "2025-02-01T00:00:00Z");  // kept as written
  EXPECT_EQ(test::must(db::decrypt_secret_text(kKey, {row->refresh_token_cipher, row->refresh_token_nonce})),
            "token-2");
  auto c = conn();
  EXPECT_EQ(test::value_or_fail(c->query_value<std::int64_t>("SELECT count(*) FROM bkds_session WHERE id = 1")), 1);
  EXPECT_NE(test::value_or_fail(c->query_value<std::string>("SELECT updated_at FROM bkds_session")), "2000-01-01 00:00:00");

  ASSERT_TRUE(c->execute("INSERT INTO wecos_session (id, wecos_user_cipher, wecos_user_nonce, krm_kod, tc_no, obtained_at) "
                         "VALUES (1, X'AA', X'BB', '123', '456', 't')"));
  EXPECT_EQ(test::value_or_fail(db::select_wecos_session(pool())), (db::WecosSessionRow{{0xAA}, {0xBB}, "123", "456", "t"}));
}

class ProviderPassword : public test::QueryDb {
 protected:
  void store(const std::string& provider, const std::string& url, const std::string& user, std::string_view password,
             const config::Key32& key = kKey) {
    auto sealed = test::must(db::encrypt_secret(key, password));
    exec("INSERT INTO provider_credentials (provider, server_url, username, password_cipher, password_nonce) "
         "VALUES (?1, ?2, ?3, ?4, ?5)",
         provider, url, user, sealed.ciphertext, sealed.nonce);
  }
  std::string resolve(std::string_view url, std::string_view user, std::string_view typed) {
    auto r = plan_import::resolve_provider_password(kKey, pool(), "lila", url, user, typed);
    if (r) return "password:" + *r;
    return r.error().kind == PlanImportError::Kind::no_credentials ? "no_credentials" : "internal:" + r.error().message;
  }
};

TEST_F(ProviderPassword, StoredPasswordOnlyForTheStoredLoginAndServer) {
  store("lila", "https://lila.example", "ayse", "gizli");
  EXPECT_EQ(resolve("https://lila.example", "ayse", ""), "password:gizli");
  EXPECT_EQ(resolve("https://lila.example", "ayse", "yeni"), "password:yeni");
  EXPECT_EQ(resolve("https://lila.example", "", ""), "password:");
  EXPECT_EQ(resolve("https://lila.example", "", "x"), "password:x");
  // Another account or another host must type the password.
  EXPECT_EQ(resolve("https://lila.example", "mehmet", ""), "no_credentials");
  EXPECT_EQ(resolve("https://attacker.example", "ayse", ""), "no_credentials");
  EXPECT_EQ(resolve("https://lila.example/", "ayse", ""), "no_credentials");
  EXPECT_EQ(plan_import::resolve_provider_password(kKey, pool(), "ecop", "https://lila.example", "ayse", "").error(),
            PlanImportError::no_credentials());
}

TEST_F(ProviderPassword, StoreIsNotReadWhenThePasswordNeedNotComeFromIt) {
  // A damaged table would fail any read: the cases that do not need the store still answer.
  exec("DROP TABLE provider_credentials");
  EXPECT_EQ(resolve("u", "", ""), "password:");
  EXPECT_EQ(resolve("u", "ayse", "typed"), "password:typed");
  EXPECT_TRUE(resolve("u", "ayse", "").starts_with("internal:no such table")) << resolve("u", "ayse", "");
}

TEST_F(ProviderPassword, LoadOpensThePasswordOrSaysWhyNot) {
  store("lila", "https://l", "ayse", "şifre");
  auto ok = test::must(plan_import::load_provider_credentials(kKey, pool(), "lila"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->password, "şifre");
  EXPECT_EQ(ok->server_url, "https://l");
  EXPECT_EQ(ok->username, "ayse");

  config::Key32 other = kKey;
  other[0] ^= 1;
  store("ecop", "https://e", "ayse", "x", other);
  auto wrong_key = plan_import::load_provider_credentials(kKey, pool(), "ecop");
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error().kind, PlanImportError::Kind::internal);
  EXPECT_TRUE(wrong_key.error().message.starts_with("decryption error: ")) << wrong_key.error().message;

  store("yopeck", "https://y", "ayse", std::string_view("ab\xff", 3));
  auto not_utf8 = plan_import::load_provider_credentials(kKey, pool(), "yopeck");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), PlanImportError::internal("invalid utf-8 sequence of 1 bytes from index 2"));
}

TEST(Utf8Error, Texts) {
  EXPECT_EQ(plan_import::utf8_error("düz metin"), std::nullopt);
  EXPECT_EQ(plan_import::utf8_error("a\xc3"), "incomplete utf-8 byte sequence from index 1");
  EXPECT_EQ(plan_import::utf8_error("\xe2\x82x"), "invalid utf-8 sequence of 2 bytes from index 0");
  EXPECT_EQ(plan_import::utf8_error("\xc0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(plan_import::utf8_error("\xed\xa0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");  // surrogate
}

}  // namespace
