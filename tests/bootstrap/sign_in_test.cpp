// The start-up's Zuv sign-in with the stored credentials: at the stored address, after a LAN
// scan, refused, and with a master key that opens nothing.
#include "app/bootstrap.hpp"
#include "bootstrap/bootstrap_fixture.hpp"
#include "db/log_capture.hpp"
#include "queries_people/fixture.hpp"
#include "zuv/client.hpp"

using namespace quorel;

namespace {

class BootstrapSignIn : public test::QueriesDb, public test::BootstrapParts {
 protected:
  void store_credentials(const std::string& url, std::string_view password, const config::Key32& with) {
    auto [cipher, nonce] = seal(password, with);
    run("INSERT INTO credentials (id, server_url, username, password_cipher, password_nonce) VALUES (1, ?1, 'kurum', "
        "?2, ?3)",
        url, cipher, nonce);
  }
  std::shared_ptr<zuv::ApiClient> sign_in(zuv::ScanEnvironment scan) {
    auto r = test::run_async(app::bootstrap_zuv_sign_in(handle, pool_, key, std::move(scan)));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : nullptr;
  }
  std::int64_t stored_rows() { return scalar("SELECT COUNT(*) FROM credentials"); }
};

TEST_F(BootstrapSignIn, NoStoredCredentialsGiveNoClient) {
  EXPECT_EQ(sign_in(no_scan()), nullptr);
  EXPECT_EQ(server.login_count(), 0u);
}

TEST_F(BootstrapSignIn, SignsInAtTheStoredAddress) {
  test::LogCapture logs("info");
  store_credentials(server.base_url(), "gizli-parola", key);
  auto client = sign_in(no_scan());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->base_url(), server.base_url());
  EXPECT_TRUE(client->tokens().access);
  EXPECT_EQ(logs.count("bootstrap: auto-login succeeded"), 1u);
}

TEST_F(BootstrapSignIn, ARefusedPasswordKeepsTheClientWithoutTokensAndTicksTheError) {
  test::LogCapture logs("info");
  auto rx = state->events.subscribe();
  store_credentials(server.base_url(), "yanlış", key);
  auto client = sign_in(scan_of_fake());
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(client->tokens().access);
  EXPECT_EQ(logs.count("bootstrap: auto-login failed: invalid credentials"), 1u);
  EXPECT_EQ(logs.count("LAN scan"), 0u) << "a server that answers is never searched for";
  auto tick = rx.try_recv();
  ASSERT_TRUE(tick);
  auto* t = std::get_if<core::event::StatusTickEvent>(&*tick);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tick.status, "error");
  EXPECT_EQ(t->tick.error, "invalid credentials");
}

// By default a server found on the LAN is only reported: the scan sends it no credentials and
// nothing is stored until the user confirms the address.
TEST_F(BootstrapSignIn, AServerFoundOnTheLanWaitsForConfirmation) {
  test::LogCapture logs("info");
  auto [atx, arx] = runtime::unbounded_channel<audit::AuditEntry>();
  state->audit_sender->set(atx);
  auto rx = state->events.subscribe();
  store_credentials("http://127.0.0.5:1", "gizli-parola", key);
  auto client = sign_in(scan_of_fake());
  ASSERT_NE(client, nullptr);
  const std::string found = "http://127.0.0.9:" + std::to_string(server.http().port());
  EXPECT_EQ(client->base_url(), "http://127.0.0.5:1");
  EXPECT_FALSE(client->tokens().access);
  EXPECT_EQ(server.login_count(), 0u) << "no sign-in is sent to the find";
  EXPECT_EQ(test::value_or_fail(c().query_value<std::string>("SELECT server_url FROM credentials")), "http://127.0.0.5:1");
  EXPECT_EQ(logs.count("bootstrap: ZUV candidate found, not re-pointed without confirmation: " + found), 1u);
  auto tick = rx.try_recv();
  ASSERT_TRUE(tick);
  EXPECT_EQ(std::get<core::event::StatusTickEvent>(*tick).tick.error,
            "Zuv sunucusu yeni bir adreste bulundu: " + found + "; bağlantı ayarlarından onaylayın");
  auto entry = arx.try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "zuv.url_candidate_found");
  EXPECT_EQ(entry->data, (nlohmann::json{{"candidate", found}, {"current", "http://127.0.0.5:1"}}));
}

TEST_F(BootstrapSignIn, WithAutoRepointTheAddressTheScanSignsInAtIsStored) {
  test::LogCapture logs("info");
  auto [atx, arx] = runtime::unbounded_channel<audit::AuditEntry>();
  state->audit_sender->set(atx);
  run("INSERT OR IGNORE INTO app_settings (id) VALUES (1)");
  run("UPDATE app_settings SET zuv_auto_repoint = 1");
  store_credentials("http://127.0.0.5:1", "gizli-parola", key);
  auto client = sign_in(scan_of_fake());
  ASSERT_NE(client, nullptr);
  const std::string found = "http://127.0.0.9:" + std::to_string(server.http().port());
  EXPECT_EQ(client->base_url(), found);
  EXPECT_TRUE(client->tokens().access) << "the scan's own sign-in supplies the tokens";
  EXPECT_EQ(test::value_or_fail(c().query_value<std::string>("SELECT server_url FROM credentials")), found);
  EXPECT_EQ(logs.count("bootstrap: auto-recovered Zuv url via LAN scan: " + found), 1u);
  EXPECT_EQ(logs.count("bootstrap: auto-login succeeded"), 0u);
  auto entry = arx.try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "zuv.url_auto_recovered");
  EXPECT_EQ(entry->data, (nlohmann::json{{"new", found}, {"old", "http://127.0.0.5:1"}}));

  // A stored https address is never given up for a plain http find, nor its password sent there.
  run("UPDATE credentials SET server_url = 'https://127.0.0.5:1'");
  const auto logins = server.login_count();
  client = sign_in(scan_of_fake());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->base_url(), "https://127.0.0.5:1");
  EXPECT_EQ(server.login_count(), logins);
  EXPECT_EQ(test::value_or_fail(c().query_value<std::string>("SELECT server_url FROM credentials")), "https://127.0.0.5:1");
}

TEST_F(BootstrapSignIn, NothingFoundOnTheLanTicksTheScanFailure) {
  auto rx = state->events.subscribe();
  store_credentials("http://127.0.0.5:1", "gizli-parola", key);
  auto client = sign_in(no_scan());
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(client->tokens().access);
  auto tick = rx.try_recv();
  ASSERT_TRUE(tick);
  EXPECT_EQ(std::get<core::event::StatusTickEvent>(*tick).tick.error, "auto-login + scan failed");
}

// A login sealed under another key is damaged when the key opens other secrets, and the key is
// wrong when it opens none: then the login stays for the right key.
TEST_F(BootstrapSignIn, AnUnopenableLoginIsDeletedOnlyWhenTheKeyOpensOtherSecrets) {
  config::Key32 other{};
  other.fill(9);
  for (bool key_opens_another_secret : {true, false}) {
    SCOPED_TRACE(key_opens_another_secret);
    run("DELETE FROM credentials");
    run("INSERT OR IGNORE INTO app_settings (id) VALUES (1)");
    run("UPDATE app_settings SET auto_login_user_id = NULL, auto_login_password_enc = NULL, "
        "auto_login_password_nonce = NULL");
    store_credentials(server.base_url(), "gizli-parola", other);
    if (key_opens_another_secret) {
      auto [cipher, nonce] = seal("yerel", key);
      run("UPDATE app_settings SET auto_login_password_enc = ?1, "
          "auto_login_password_nonce = ?2",
          cipher, nonce);
    }
    test::LogCapture logs("info");
    EXPECT_EQ(sign_in(no_scan()), nullptr);
    EXPECT_EQ(logs.count("credentials decryption failed, clearing stored credentials: "), 1u);
    EXPECT_EQ(stored_rows(), key_opens_another_secret ? 0 : 1);
    EXPECT_EQ(logs.count("MASTER KEY MISMATCH"), key_opens_another_secret ? 0u : 1u);
  }
  EXPECT_EQ(server.login_count(), 0u);
}

}  // namespace
