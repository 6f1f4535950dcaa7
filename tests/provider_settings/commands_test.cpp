// The provider-settings desktop commands as the shell calls them, over a real database and the
// TDS responder.
#include "core/app.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/tds_server.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

class ProviderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = open_migrated_pool(dir / "q.db");
    config::Key32 key;
    key.fill(4);
    state->master_key->set(key);
  }
  void TearDown() override { rt.shutdown(); }
  void open_database() { state->pool->set(pool); }

  // The answer's JSON text, or "error: " and the error value's text.
  std::string call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto r = call_command(app, name, std::move(args));
    return r ? *r : "error: " + r.error().text();
  }
  std::optional<std::string> text(std::string_view sql) {
    auto c = value_or_fail(pool->acquire());
    return value_or_fail(c->query_value<std::string>(sql));
  }
  nlohmann::json login(const std::string& provider, const std::string& url, const std::string& password) {
    return {{"provider", provider}, {"serverUrl", url}, {"username", tds.user()}, {"password", password}};
  }

  TempDir dir;
  std::shared_ptr<db::Pool> pool;
  runtime::Runtime rt{2};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  core::AppHandle app{state, std::make_shared<FakeShell>(), rt.executor(), std::make_shared<runtime::ManualClock>()};
  fakes::FakeTdsServer tds;
};

TEST_F(ProviderCommands, RefusalsBeforeTheDatabaseIsOpen) {
  EXPECT_EQ(call("set_external_provider", {{"provider", "Lila"}}), "error: invalid_provider");
  EXPECT_EQ(call("set_external_provider", {{"provider", "lila"}}), "error: pool_unavailable");
  EXPECT_EQ(call("set_ecop_transport", {{"transport", " web"}}), "error: invalid_transport");
  EXPECT_EQ(call("get_ecop_transport"), "error: pool_unavailable");
  EXPECT_EQ(call("get_provider_credentials", {{"provider", "lila"}}),
            R"(error: {"kind":"internal","message":"database not ready"})");
  EXPECT_EQ(call("import_save_person_links", {{"provider", "lila"}, {"decisions", nlohmann::json::array()}}),
            R"(error: {"kind":"internal","message":"database not ready"})");
  EXPECT_EQ(call("save_provider_credentials", login("yopeck", "x", "y")),
            R"(error: {"kind":"internal","message":"database not ready"})");
  EXPECT_EQ(call("test_provider_connection", login("yopeck", "x", "y")), "error: connection_failed");
  // Arguments are read first.
  EXPECT_NE(call("set_ecop_transport").find("transport"), std::string::npos);
  EXPECT_NE(call("import_save_person_links", {{"provider", "lila"}, {"decisions", {{{"kind", "student"}, {"external_id", "1"}}}}})
                .find("ignored"),
            std::string::npos);
}

TEST_F(ProviderCommands, ChooseSaveShowAndRemoveAProvider) {
  open_database();
  EXPECT_EQ(call("get_external_provider"), R"("")");
  EXPECT_EQ(call("get_ecop_transport"), R"("web")");
  EXPECT_EQ(call("set_ecop_transport", {{"transport", "mysql"}}), "null");
  EXPECT_EQ(call("get_ecop_transport"), R"("mysql")");
  EXPECT_EQ(call("set_ecop_transport", {{"transport", "WEB"}}), "error: invalid_transport");
  EXPECT_EQ(call("get_ecop_transport"), R"("mysql")");

  std::string url = "127.0.0.1:" + std::to_string(tds.port()) + "/YOPECK";
  EXPECT_EQ(call("set_external_provider", {{"provider", "yopeck"}}), "null");
  EXPECT_EQ(call("get_external_provider"), R"("yopeck")");
  EXPECT_EQ(call("test_provider_connection", login("yopeck", url, "yanlış")), "error: connection_failed");
  EXPECT_EQ(call("test_provider_connection", login("yopeck", url, tds.password())), "null");
  EXPECT_EQ(call("save_provider_credentials", login("yopeck", url, tds.password())), "null");
  EXPECT_EQ(call("save_provider_credentials", login("yopeck", url + "2", "")), R"(error: {"kind":"no_credentials"})");
  EXPECT_EQ(call("save_provider_credentials", login("Yopeck", url, "x")), R"(error: {"kind":"unknown_provider"})");
  auto refused = call("save_provider_credentials", login("yopeck", url, "yanlış"));
  EXPECT_TRUE(refused.starts_with(R"(error: {"kind":"internal","message":"bağlantı hatası: )")) << refused;
  EXPECT_EQ(call("get_provider_credentials", {{"provider", "yopeck"}}),
            R"({"server_url":")" + url + R"(","username":"yopeck"})");
  EXPECT_EQ(call("get_provider_credentials", {{"provider", "lila"}}), "null");

  // Removing forgets the choice and its login together; other logins stay.
  ASSERT_TRUE(value_or_fail(pool->acquire())
                  ->execute("INSERT INTO provider_credentials (provider, server_url, username, password_cipher, "
                            "password_nonce) VALUES ('lila', 'u', 'n', x'00', x'00')"));
  EXPECT_EQ(call("remove_external_provider"), "null");
  EXPECT_EQ(call("get_external_provider"), R"("")");
  EXPECT_EQ(text("SELECT group_concat(provider) FROM provider_credentials"), "lila");
  EXPECT_EQ(call("remove_external_provider"), "null");
  EXPECT_EQ(text("SELECT group_concat(provider) FROM provider_credentials"), "lila");
}

TEST_F(ProviderCommands, SettersMakeAMissingSettingsRow) {
  open_database();
  ASSERT_TRUE(value_or_fail(pool->acquire())->execute("DELETE FROM app_settings"));
  EXPECT_EQ(call("set_external_provider", {{"provider", "ecop"}}), "null");
  EXPECT_EQ(call("get_external_provider"), R"("ecop")");
  ASSERT_TRUE(value_or_fail(pool->acquire())->execute("DELETE FROM app_settings"));
  EXPECT_EQ(call("set_ecop_transport", {{"transport", "mysql"}}), "null");
  EXPECT_EQ(call("get_ecop_transport"), R"("mysql")");
}

TEST_F(ProviderCommands, PersonLinksAnswerTheImportErrorObject) {
  open_database();
  ASSERT_TRUE(value_or_fail(pool->acquire())
                  ->execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('s-1', 'Ali', 1)"));
  auto decision = [](const char* kind, nlohmann::json uuid) {
    return nlohmann::json{{"kind", kind}, {"external_id", "7"}, {"zuv_uuid", uuid}, {"ignored", false}};
  };
  EXPECT_EQ(call("import_save_person_links", {{"provider", "lila"}, {"decisions", {decision("student", "s-1")}}}), "null");
  EXPECT_EQ(call("import_save_person_links",
                 {{"provider", "lila"}, {"decisions", {decision("student", nullptr), decision("educator", "s-1")}}}),
            R"(error: {"kind":"person_unavailable"})");
  EXPECT_EQ(text("SELECT zuv_uuid FROM external_person_links"), "s-1");
}

}  // namespace
}  // namespace quorel::test
