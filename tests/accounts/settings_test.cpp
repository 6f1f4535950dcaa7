// The settings row as TenantConfig, the tenant and address writes, the operating settings with
// their fall-backs, and the service addresses from the environment.
#include "commands/diagnostics.hpp"
#include "db/log_capture.hpp"
#include "db/queries/row.hpp"
#include "db/queries/settings_rows.hpp"
#include "queries/fixture.hpp"
#include "cloud/endpoints.hpp"
#include "accounts/settings.hpp"
#include "wire/json.hpp"

using namespace quorel;
using namespace quorel::accounts;
using namespace quorel::cloud;

namespace {

using Settings = test::QueryDb;

TEST_F(Settings, FreshDatabaseGivesTheDocumentedConfiguration) {
  exec("DELETE FROM app_settings");
  auto c = load_app_settings(pool());
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(wire::write(*c),
            R"({"tenant":"","desktop_port":8787,"preferred_subnet":null,"presence_url":null,"relay_url":null,)"
            R"("working_hours_start":"08:00","working_hours_end":"20:00","working_weekdays":127,"grid_minutes":60,)"
            R"("educator_min_break_minutes":10,"student_min_break_minutes":10,"late_start_enabled":true,)"
            R"("late_start_max_minutes":20,"early_finish_enabled":true,"early_finish_max_minutes":20,)"
            R"("early_finish_ignore_educator_exit":true,"early_start_enabled":false,"early_start_max_minutes":15,)"
            R"("contact_phone_enabled":false})");
}

TEST_F(Settings, ReadWithoutTheRowFailsAndDoesNotCreateIt) {
  exec("DELETE FROM app_settings");
  auto r = read_tenant_settings_row(pool());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TenantError::Kind::db);
  EXPECT_EQ(r.error().to_string(), db::kNoRows);
  auto c = conn();
  EXPECT_EQ(test::value_or_fail(c->query_value<std::int64_t>("SELECT COUNT(*) FROM app_settings")), 0);
}

TEST_F(Settings, ValuesOfTheWrongTypeFailTheWholeRead) {
  auto c = conn();
  ASSERT_TRUE(c->execute("PRAGMA ignore_check_constraints = 1"));
  // Only the second statement meets the damage: the first one's values are discarded too.
  ASSERT_TRUE(c->execute("UPDATE app_settings SET early_start_max_minutes = 'x' WHERE id = 1"));
  auto r = read_tenant_settings_row(*c);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("early_start_max_minutes"), std::string::npos) << r.error().to_string();

  ASSERT_TRUE(c->execute("UPDATE app_settings SET early_start_max_minutes = 15, tenant = X'41' WHERE id = 1"));
  EXPECT_FALSE(read_tenant_settings_row(*c));
  // Booleans read as non-zero; narrowed numbers keep their low bits.
  ASSERT_TRUE(c->execute("UPDATE app_settings SET tenant = ' t1 ', late_start_enabled = 0, "
                         "contact_phone_enabled = 1, desktop_port = 65536 + 8080 WHERE id = 1"));
  auto ok = read_tenant_settings_row(*c);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->tenant, " t1 ");
  EXPECT_FALSE(ok->late_start_enabled);
  EXPECT_TRUE(ok->contact_phone_enabled);
  EXPECT_EQ(ok->desktop_port, 8080);
}

TEST_F(Settings, SetTenantChecksTheFormat) {
  const std::string ascii128(128, 'k');
  std::string two_byte128;
  for (int i = 0; i < 128; ++i) two_byte128 += "ş";

  struct Case {
    std::string code;
    bool ok;
  };
  for (const auto& [code, ok] : std::vector<Case>{{ascii128, true},
                                                  {ascii128 + "k", false},
                                                  {two_byte128, true},
                                                  {"ab\rc", false},
                                                  {"ab\nc", false},
                                                  {"  spaced  ", true},
                                                  {"", true}}) {
    ASSERT_TRUE(set_tenant(pool(), "before"));
    auto r = set_tenant(pool(), code);
    EXPECT_EQ(r.has_value(), ok) << code;
    auto stored = test::value_or_fail(db::load_tenant(pool()));
    if (ok) {
      EXPECT_EQ(r->tenant, code);
      EXPECT_EQ(stored, code);
    } else {
      EXPECT_EQ(r.error().to_string(), "invalid tenant format");
      EXPECT_EQ(stored, "before");
    }
  }
}

TEST_F(Settings, ServiceUrlsAreWrittenAndCleared) {
  auto set = update_service_urls(pool(), std::string("wss://r.example"), std::string("wss://p.example"));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->relay_url, "wss://r.example");
  EXPECT_EQ(set->presence_url, "wss://p.example");
  auto cleared = update_service_urls(pool(), std::nullopt, std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->relay_url);
  EXPECT_FALSE(cleared->presence_url);
}

TEST_F(Settings, OperatingSettingsAndTheirFallbacks) {
  EXPECT_EQ(load_polling_interval(pool()), 1u);
  EXPECT_TRUE(load_keep_awake(pool()));
  EXPECT_EQ(test::value_or_fail(db::load_notification_mode(pool())), "when_closed");

  auto c = conn();
  ASSERT_TRUE(c->execute("PRAGMA ignore_check_constraints = 1"));
  for (auto [stored, answered] : std::vector<std::pair<std::int64_t, std::uint64_t>>{
           {0, 1}, {7, 7}, {60, 60}, {61, 60}, {600, 60}, {-5, 60}}) {
    ASSERT_TRUE(c->execute("UPDATE app_settings SET polling_interval_seconds = ?1", stored));
    EXPECT_EQ(load_polling_interval(pool()), answered) << stored;
  }
  ASSERT_TRUE(c->execute("UPDATE app_settings SET keep_awake_enabled = 0"));
  EXPECT_FALSE(load_keep_awake(pool()));
  ASSERT_TRUE(c->execute("UPDATE app_settings SET polling_interval_seconds = 'abc'"));
  EXPECT_EQ(load_polling_interval(pool()), 1u);
}

TEST_F(Settings, AnOlderRowWithoutKeepAwakeAnswersTheDefaultSilently) {
  test::LogCapture logs;
  exec("ALTER TABLE app_settings DROP COLUMN keep_awake_enabled");
  EXPECT_TRUE(load_keep_awake(pool()));
  EXPECT_EQ(logs.count("keep-awake"), 0u);
}

TEST_F(Settings, AFailedEnsureIsLoggedAndFallsBack) {
  test::LogCapture logs;
  exec("DROP TABLE app_settings");
  EXPECT_EQ(load_polling_interval(pool()), 1u);
  EXPECT_TRUE(load_keep_awake(pool()));
  EXPECT_EQ(logs.count("app_settings ensure failed while loading polling interval: no such table: app_settings"), 1u);
  EXPECT_EQ(logs.count("app_settings ensure failed while loading keep-awake: no such table"), 1u);
}

TEST(Endpoints, EnvironmentWinsExactlyAsSet) {
  {
    test::ScopedEnv unset("QUOREL_RELAY_URL", std::nullopt);
    EXPECT_EQ(relay_url_from_env(), kDefaultRelayUrl);
  }
  {
    test::ScopedEnv spaced("QUOREL_RELAY_URL", " wss://relay.test ");
    EXPECT_EQ(relay_url_from_env(), " wss://relay.test ");
  }
  {
    test::ScopedEnv empty("QUOREL_WORKER_URL", "");
    EXPECT_EQ(quorel_worker_url(), "");
  }
  {
    test::ScopedEnv bad("QUOREL_TENANT_CHECK_URL", std::string("https://x\xff/"));
    EXPECT_EQ(tenant_check_base_url(), kDefaultTenantCheckUrl);
  }
  {
    test::ScopedEnv unset("QUOREL_PRESENCE_URL", std::nullopt);
    EXPECT_EQ(presence_url_from_env(), kDefaultPresenceUrl);
  }
  EXPECT_TRUE(kDefaultTenantCheckUrl.ends_with("/"));
  EXPECT_FALSE(kDefaultWorkerUrl.ends_with("/"));
}

TEST(Endpoints, UrlHost) {
  struct Case {
    std::string url, host;
  };
  for (const auto& [url, host] : std::vector<Case>{
           {"https://Hub.Example.COM:8443/api/x?y=1", "hub.example.com"},
           {"wss://[2001:DB8:0:0:0:0:0:1]:9000/ws", "[2001:db8::1]"},
           {"http://user:pw@10.0.0.5:8080/", "10.0.0.5"},
           {"http://0x7f.1/", "127.0.0.1"},
           {"http://ÇAĞRI.example/", "xn--ari-1la5z.example"},
           {"not a url", ""},
           {"", ""},
           {"mailto:someone@example.com", ""},
           {"http://", ""},
           {"http://256.1.1.1/", ""},
       }) {
    EXPECT_EQ(url_host_or_empty(url), host) << url;
  }
}

}  // namespace

namespace {

TEST(Diagnostics, JsonValueText) {
  EXPECT_EQ(quorel::commands::json_value_text(nlohmann::json("a\"b")), "a\"b");
  EXPECT_EQ(quorel::commands::json_value_text(nlohmann::json(3.5)), "3.5");
  EXPECT_EQ(quorel::commands::json_value_text(nlohmann::json(nullptr)), "null");
  EXPECT_EQ(quorel::commands::json_value_text(nlohmann::json::array({1, 2})), "[1,2]");
  EXPECT_EQ(quorel::commands::json_value_text(nlohmann::json{{"k", true}}), R"({"k":true})");
}

}  // namespace
