// The provider-settings route that lists the Yo-Peck databases, against the loopback TDS responder.
#include "db/log_capture.hpp"
#include "fakes/tds_server.hpp"
#include "web_api/signed_in_fixture.hpp"

namespace quorel::test {
namespace {

class ProviderApi : public SignedInWebTest {
 protected:
  void SetUp() override {
    SignedInWebTest::SetUp();
    const std::vector<std::string> all{"dbo.timetable", "dbo.MerSaat", "dbo.personel", "dbo.student"};
    tds.set_databases({{"YOPECK", 5, 0, all},
                       {"ARSIV", 6, 0, all},
                       {"OGRENCISIZ", 7, 0, {"dbo.timetable", "dbo.MerSaat", "dbo.personel"}},
                       {"KAPALI", 8, 1, all}});
  }
  net::HttpResponse discover(const std::string& server_url, const std::string& password) {
    nlohmann::json body{{"server_url", server_url}, {"username", tds.user()}, {"password", password}};
    return post_json("/api/yopeck_discover_database", body.dump(), {{"Cookie", cookie}});
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(tds.port()); }
  fakes::FakeTdsServer tds;
};

TEST_F(ProviderApi, ListsTheYopeckDatabasesSignedInToMaster) {
  auto r = discover(address() + "/OGRENCISIZ", tds.password());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"(["ARSIV","YOPECK"])");
  EXPECT_EQ(tds.received().back().database, "master");

  tds.set_databases({});
  r = discover(address(), tds.password());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]");
}

TEST_F(ProviderApi, FailuresAreLoggedAndAnsweredAsInternalErrors) {
  LogCapture logs("error");
  auto r = discover(address(), "yanlış");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"internal_error"})");
  EXPECT_EQ(logs.count("api iç hata: bağlantı hatası: Login failed for user 'yopeck'."), 1u);

  r = post_json("/api/yopeck_discover_database", R"({"server_url":"x","username":"u"})", {{"Cookie", cookie}});
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.body.find("missing field `password`"), std::string::npos) << r.body;
  r = post_json("/api/yopeck_discover_database", R"({"server_url":"x","username":"u","password":"p"})");
  EXPECT_EQ(r.status, 401);
}

TEST_F(ProviderApi, StoresAWecosSessionHandedOver) {
  auto rx = events_.subscribe();
  auto store = [&](std::string body) {
    return post_json("/api/wecos_store_session", std::move(body), {{"Cookie", cookie}});
  };
  for (std::string bad : {R"({"wecos_user":"  ","krm_kod":"K"})", R"({"wecos_user":"u","krm_kod":""})",
                          R"({"wecos_user":"u; admin=1","krm_kod":"K"})", R"({"wecos_user":"u","krm_kod":"K\r\nX: y"})"}) {
    auto r = store(bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, R"({"error":"invalid_body"})");
  }
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM wecos_session"), 0);
  EXPECT_FALSE(rx.try_recv());
  EXPECT_TRUE(audited().empty());

  auto r = store(R"({"wecos_user":"oturum-1","krm_kod":"K42","extra":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(value<std::string>("SELECT krm_kod FROM wecos_session"), "K42");
  EXPECT_EQ(value<std::int64_t>("SELECT instr(wecos_user_cipher, 'oturum') FROM wecos_session"), 0);
  auto e = rx.try_recv();
  ASSERT_TRUE(e);
  EXPECT_EQ(core::event_name(*e), "external_session_changed");
  EXPECT_EQ(audited(), std::vector<std::string>{"wecos.session_stored={}"});
}

TEST_F(ProviderApi, ProviderChoiceAndTransportRefuseOtherNamesAsInternalErrors) {
  LogCapture logs("error");
  auto post = [&](const char* route, std::string body) { return post_json(route, std::move(body), {{"Cookie", cookie}}); };
  for (const char* bad : {"Lila", " lila", ""}) {
    auto r = post("/api/set_external_provider", nlohmann::json{{"provider", bad}}.dump());
    EXPECT_EQ(r.status, 500) << bad;
    EXPECT_EQ(r.body, R"({"error":"internal_error"})");
  }
  EXPECT_EQ(logs.count("api iç hata: invalid_provider"), 3u);
  EXPECT_EQ(value<std::string>("SELECT external_provider FROM app_settings"), "");
  auto r = post("/api/set_external_provider", R"({"provider":"ecop"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(value<std::string>("SELECT external_provider FROM app_settings"), "ecop");

  r = post("/api/set_ecop_transport", R"({"transport":"MySQL"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(logs.count("api iç hata: invalid_transport"), 1u);
  EXPECT_EQ(post("/api/set_ecop_transport", R"({"transport":"mysql"})").status, 200);
  EXPECT_EQ(value<std::string>("SELECT ecop_transport FROM app_settings"), "mysql");

  // The body of the removal is never read.
  r = post("/api/remove_external_provider", "not json");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(value<std::string>("SELECT external_provider FROM app_settings"), "");
}

TEST_F(ProviderApi, SavesALoginOnlyAfterItsTrialAndNeverAnswersThePassword) {
  auto post = [&](const char* route, nlohmann::json body) { return post_json(route, body.dump(), {{"Cookie", cookie}}); };
  auto form = [&](std::string url, std::string password) {
    return nlohmann::json{{"provider", "yopeck"}, {"server_url", url}, {"username", tds.user()}, {"password", password}};
  };
  std::string url = address() + "/YOPECK";
  auto r = post("/api/test_provider_connection", form(url, tds.password()));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM provider_credentials"), 0);
  {
    LogCapture logs("error");
    r = post("/api/test_provider_connection", form(url, "yanlış"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"internal_error"})");
    EXPECT_EQ(logs.count("api iç hata: connection_failed"), 1u);
  }

  r = post("/api/save_provider_credentials", form(url, tds.password()));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(value<std::int64_t>("SELECT length(password_nonce) FROM provider_credentials"), 12);
  r = post("/api/get_provider_credentials", {{"provider", "yopeck"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"server_url":")" + url + R"(","username":"yopeck"})");
  r = post("/api/get_provider_credentials", {{"provider", "YOPECK"}});
  EXPECT_EQ(r.body, "null");

  // A blank password for another address: refused before any connection is made there.
  fakes::FakeTdsServer other(tds.user(), tds.password());
  r = post("/api/save_provider_credentials", form("127.0.0.1:" + std::to_string(other.port()) + "/YOPECK", ""));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"kind":"no_credentials"})");
  EXPECT_FALSE(other.last_login_version().has_value());

  r = post("/api/save_provider_credentials", form(address(), tds.password()));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body,
            R"x({"kind":"internal","message":"yapılandırma hatası: veritabanı adı eksik (host:port/veritabani)"})x");
  auto unknown = form(url, "x");
  unknown["provider"] = "bkds";
  r = post("/api/save_provider_credentials", unknown);
  EXPECT_EQ(r.body, R"({"kind":"unknown_provider"})");
  EXPECT_EQ(value<std::string>("SELECT server_url FROM provider_credentials"), url);

  // Removing the chosen provider takes its login along.
  EXPECT_EQ(post("/api/set_external_provider", {{"provider", "yopeck"}}).status, 200);
  EXPECT_EQ(post("/api/remove_external_provider", nlohmann::json::object()).status, 200);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM provider_credentials"), 0);
}

TEST_F(ProviderApi, SavesPersonLinksAllOrNone) {
  exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('s-1', 'Ali', 1), ('e-1', 'Ayşe', 2)");
  auto save = [&](nlohmann::json decisions) {
    return post_json("/api/import_save_person_links", nlohmann::json{{"provider", "ecop"}, {"decisions", decisions}}.dump(),
                     {{"Cookie", cookie}});
  };
  auto r = save({{{"kind", "student"}, {"external_id", "7"}, {"zuv_uuid", "s-1"}, {"ignored", false}},
                 {{"kind", "educator"}, {"external_id", "9"}, {"ignored", true}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null");
  r = save({{{"kind", "student"}, {"external_id", "8"}, {"zuv_uuid", "s-1"}, {"ignored", false}},
            {{"kind", "student"}, {"external_id", "9"}, {"zuv_uuid", "e-1"}, {"ignored", false}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"kind":"person_unavailable"})");
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM external_person_links"), 2);
  EXPECT_EQ(save(nlohmann::json::array()).status, 200);
}

}  // namespace
}  // namespace quorel::test
