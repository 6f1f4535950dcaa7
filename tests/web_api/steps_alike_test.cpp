// The provider, lesson-hour, plan-import and BKDS commands whose web route runs the desktop's
// step, sent both ways on one database: each side's answer and refusal as it writes them, the
// web's logged failures under the text the desktop answers.
#include "bkds/compare.hpp"
#include "db/log_capture.hpp"
#include "plan_import/credentials.hpp"
#include "util/calendar.hpp"
#include "zuv/client.hpp"
#include "web_api/web_and_desktop_fixture.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace quorel::test {
namespace {

class StepsAlike : public WebAndDesktopTest {
 protected:
  void SetUp() override {
    WebAndDesktopTest::SetUp();
    desktop->master_key->set(state_->master_key);
  }
  // The desktop's answer as it is written, or "error: " + its error value.
  std::string desk(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto r = call_command(*app, name, std::move(args));
    if (r) return *r;
    const auto& v = r.error().value();
    return "error: " + (v.is_string() ? v.get<std::string>() : v.dump());
  }
  std::string web(const std::string& name, const nlohmann::json& body) {
    auto r = post(name, body);
    return std::to_string(r.status) + " " + r.body;
  }
};

TEST_F(StepsAlike, ProviderSettings) {
  // A stored login whose user name holds a control character: both sides write it escaped.
  ASSERT_TRUE(plan_import::store_provider_credentials(state_->master_key, *pool_, "lila", "http://lila.örnek",
                                                      "kullanıcı\x01", "gizli"));
  struct Case {
    std::string name;
    nlohmann::json desktop_args, web_body;
    std::string desktop, web;
  };
  const std::string meta = R"({"server_url":"http://lila.örnek","username":"kullanıcı\u0001"})";
  for (const auto& c : std::vector<Case>{
           {"set_external_provider", {{"provider", "lila"}}, {{"provider", "lila"}}, "null", R"(200 {"ok":true})"},
           {"set_external_provider", {{"provider", "Lila"}}, {{"provider", "Lila"}}, "error: invalid_provider",
            R"(500 {"error":"internal_error"})"},
           {"set_ecop_transport", {{"transport", "web"}}, {{"transport", "web"}}, "null", R"(200 {"ok":true})"},
           {"set_ecop_transport", {{"transport", "WEB"}}, {{"transport", "WEB"}}, "error: invalid_transport",
            R"(500 {"error":"internal_error"})"},
           {"get_provider_credentials", {{"provider", "lila"}}, {{"provider", "lila"}}, meta, "200 " + meta},
           {"get_provider_credentials", {{"provider", "ecop"}}, {{"provider", "ecop"}}, "null", "200 null"},
           {"import_save_person_links", {{"provider", "LILA"}, {"decisions", nlohmann::json::array()}},
            {{"provider", "LILA"}, {"decisions", nlohmann::json::array()}}, R"(error: {"kind":"unknown_provider"})",
            R"(400 {"kind":"unknown_provider"})"},
           {"import_save_person_links", {{"provider", "lila"}, {"decisions", nlohmann::json::array()}},
            {{"provider", "lila"}, {"decisions", nlohmann::json::array()}}, "null", "200 null"},
           {"remove_external_provider", nlohmann::json::object(), "no body is read", "null", R"(200 {"ok":true})"},
       }) {
    SCOPED_TRACE(c.name + " " + c.web_body.dump());
    LogCapture logs("error");
    EXPECT_EQ(desk(c.name, c.desktop_args), c.desktop);
    EXPECT_EQ(web(c.name, c.web_body), c.web);
    // The web's 500 is logged under the text the desktop answers.
    if (c.web.starts_with("500")) EXPECT_EQ(logs.count("api iç hata: " + c.desktop.substr(7)), 1u);
  }
  // Removed with its login on either side.
  EXPECT_EQ(desk("get_provider_credentials", {{"provider", "lila"}}), "null");
}

TEST_F(StepsAlike, RemoteStepsRefuseAlike) {
  // Each refused with 400 on the web: the desktop's text as {"error": text}, or its import error
  // object as it is.
  struct Case {
    std::string name;
    nlohmann::json desktop_args, web_body;
    std::string refusal_start;
  };
  for (const auto& c : std::vector<Case>{
           {"lila_saat_preview", {{"date", "2025-03-10x"}}, {{"date", "2025-03-10x"}}, "bad date: trailing input"},
           {"yopeck_saat_preview", {{"date", "2025-03-10"}}, {{"date", "2025-03-10"}}, "no_credentials"},
           {"import_fetch_day", {{"provider", "lila"}, {"date", "2025-02-30"}}, {{"provider", "lila"}, {"date", "2025-02-30"}},
            R"({"kind":"validation","message":"bad date: )"},
           {"import_fetch_range", {{"provider", "lila"}, {"start", "2025-03-01x"}, {"end", "1.3.2025"}},
            {{"provider", "lila"}, {"start", "2025-03-01x"}, {"end", "1.3.2025"}},
            R"({"kind":"validation","message":"bad start: )"},
           {"import_fetch_range", {{"provider", "lila"}, {"start", "2025-03-01"}, {"end", "1.3.2025"}},
            {{"provider", "lila"}, {"start", "2025-03-01"}, {"end", "1.3.2025"}},
            R"({"kind":"validation","message":"bad end: )"},
           {"import_fetch_day", {{"provider", "lila"}, {"date", "2025-03-01"}}, {{"provider", "lila"}, {"date", "2025-03-01"}},
            R"({"kind":"no_credentials"})"},
       }) {
    SCOPED_TRACE(c.name + " " + c.web_body.dump());
    auto refused = desk(c.name, c.desktop_args);
    ASSERT_TRUE(refused.starts_with("error: " + c.refusal_start)) << refused;
    auto text = refused.substr(7);
    auto body = text.starts_with("{") ? text : nlohmann::json{{"error", text}}.dump();
    EXPECT_EQ(web(c.name, c.web_body), "400 " + body);
  }

  // A server nobody answers on: the desktop's text is the web's logged line, behind its 500.
  LogCapture logs("error");
  const nlohmann::json login{{"server_url", "127.0.0.1:1"}, {"username", "u"}, {"password", "p"}};
  auto refused = desk("yopeck_discover_database", {{"serverUrl", "127.0.0.1:1"}, {"username", "u"}, {"password", "p"}});
  ASSERT_TRUE(refused.starts_with("error: ")) << refused;
  EXPECT_EQ(web("yopeck_discover_database", login), R"(500 {"error":"internal_error"})");
  EXPECT_EQ(logs.count("api iç hata: " + refused.substr(7)), 1u) << refused;
}

TEST_F(StepsAlike, BkdsRefusals) {
  // The people check without a Zuv client, then with one nobody answers: the same texts.
  EXPECT_EQ(desk("bkds_fetch_individuals"), "error: client_unavailable");
  EXPECT_EQ(web("bkds_fetch_individuals", nlohmann::json::object()), R"(503 {"error":"client_unavailable"})");
  auto client = zuv::ApiClient::create("http://127.0.0.1:1");
  ASSERT_TRUE(client) << client.error();
  auto shared = std::make_shared<zuv::ApiClient>(std::move(*client));
  desktop->api_client->set(shared);
  state_->api_client->set(shared);
  auto unlisted = desk("bkds_fetch_individuals");
  ASSERT_TRUE(unlisted.starts_with("error: Zuv kişi listesi alınamadı: ")) << unlisted;
  const auto as_web = nlohmann::json{{"error", unlisted.substr(7)}}.dump();
  EXPECT_EQ(web("bkds_fetch_individuals", nlohmann::json::object()), "502 " + as_web);

  const nlohmann::json bad_dates_desk{{"startDate", "2025-03-01"}, {"endDate", "2025-03-32"}};
  const nlohmann::json bad_dates_web{{"start_date", "2025-03-01"}, {"end_date", "2025-03-32"}};
  EXPECT_EQ(desk("bkds_run_comparison", bad_dates_desk), "error: invalid_dates");
  EXPECT_EQ(web("bkds_run_comparison", bad_dates_web), R"(400 {"error":"invalid_dates"})");

  // A session sealed under another key cannot be opened: the desktop answers the text the web logs.
  config::Key32 other{};
  other.fill(9);
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(bkds::store_bkds_refresh_token(*pool_, other, "belirteç", now));
  LogCapture logs("error");
  const nlohmann::json dates_desk{{"startDate", "2025-03-01"}, {"endDate", "2025-03-02"}};
  const nlohmann::json dates_web{{"start_date", "2025-03-01"}, {"end_date", "2025-03-02"}};
  auto refused = desk("bkds_run_comparison", dates_desk);
  ASSERT_TRUE(refused.starts_with("error: ")) << refused;
  EXPECT_EQ(web("bkds_run_comparison", dates_web), R"(500 {"error":"internal_error"})");
  EXPECT_EQ(logs.count("bkds token okunamadı: " + refused.substr(7)), 1u) << refused;
  // A refused run writes no audit record on either side.
  EXPECT_FALSE(audit->try_recv());
}

}  // namespace
}  // namespace quorel::test
