// The provider-settings route that lists the Yo-Peck databases, against the loopback TDS responder.
#include "db/log_capture.hpp"
#include "fakes/tds_server.hpp"
#include "web_api/fixture.hpp"

namespace quorel::test {
namespace {

class ProviderApi : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    add_user("yonetici", "Yönetici", "parola");
    cookie = "quorel_session=" + sign_in("yonetici", "parola");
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
  std::string cookie;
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

  auto r = store(R"({"wecos_user":"oturum-1","krm_kod":"K42","extra":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(value<std::string>("SELECT krm_kod FROM wecos_session"), "K42");
  EXPECT_EQ(value<std::int64_t>("SELECT instr(wecos_user_cipher, 'oturum') FROM wecos_session"), 0);
  auto e = rx.try_recv();
  ASSERT_TRUE(e);
  EXPECT_EQ(core::event_name(*e), "external_session_changed");
}

}  // namespace
}  // namespace quorel::test
