// The web API's check of the stored activities against a loopback Zuv server.
#include "audit/entry.hpp"
#include "db/log_capture.hpp"
#include "fakes/zuv_server.hpp"
#include "support/db.hpp"
#include "web_api/signed_in_fixture.hpp"
#include "zuv/client.hpp"

#include <nlohmann/json.hpp>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

class VerifyApi : public SignedInWebTest {
 protected:
  void SetUp() override {
    SignedInWebTest::SetUp();
    // 2026-12-15 12:00 at +03:00.
    clock_->set_system_now(std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 9h);
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('p1', 'Ayşe', 1)");
    server.set_individuals({person_record("p1", "Ayşe"), person_record("p5", "Can")});
  }
  void TearDown() override {
    events.reset();
    WebServerTest::TearDown();
  }
  void install_client() {
    auto made = zuv::ApiClient::create(server.base_url());
    ASSERT_TRUE(made) << made.error();
    made->set_credentials(server.username(), server.password());
    state_->api_client->set(std::make_shared<zuv::ApiClient>(std::move(*made)));
  }
  net::HttpResponse verify(const std::string& body) {
    return post_json("/api/verify_zuv_data", body, {{"Cookie", cookie}});
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    while (auto e = events->try_recv()) out.emplace_back(core::event_name(*e));
    return out;
  }

  fakes::FakeZuvServer server;
  std::optional<runtime::BroadcastReceiver<core::AppEvent>> events{events_.subscribe()};
};

TEST_F(VerifyApi, StoresWhatIsMissingRecomputesItsDaysAndTellsTheInterfaces) {
  auto r = verify(R"({"days":2})");
  EXPECT_EQ(r.status, 500);  // no Zuv client yet
  EXPECT_EQ(r.body, R"({"error":"internal_error"})");
  EXPECT_FALSE(audit->try_recv());

  install_client();
  server.set_activities({activity_record("today", "p5", "2026-12-15T08:00:00+03:00"),
                         activity_record("yesterday", "p1", "2026-12-14T09:00:00+03:00"),
                         activity_record("too-old", "p1", "2026-12-13T23:59:59+03:00")});
  // A lesson of yesterday: its day is computed again once the missing entry is stored.
  exec("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES "
       "(1, '2026-12-14T09:00:00+03:00', '2026-12-14T09:40:00+03:00', 'p1')");
  r = verify(R"({"days":0})");  // clamped to one day: today only
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"days":1,"scanned":1,"missing":1,"inserted":1,"pages":2})");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"plans_updated", "individuals_synced", "activity_new"}));
  EXPECT_EQ(*value<std::int64_t>("SELECT count(*) FROM plans WHERE actual_source IS NOT NULL"), 0);

  r = verify(R"({"days":2})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"days":2,"scanned":2,"missing":1,"inserted":1,"pages":2})");
  EXPECT_EQ(event_names(), std::vector<std::string>{"plans_updated"});  // nothing of today was new
  EXPECT_EQ(*value<std::int64_t>("SELECT count(*) FROM plans WHERE actual_source IS NOT NULL"), 1);
  EXPECT_EQ(audited(), (std::vector<std::string>{R"(zuv.verify={"days":1,"inserted":1,"missing":1,"scanned":1})",
                                               R"(zuv.verify={"days":2,"inserted":1,"missing":1,"scanned":2})"}));
}

TEST_F(VerifyApi, FailuresAreLoggedByTheirOwnTexts) {
  install_client();
  server.script("/api/activities/individual-activity/", {fakes::FakeResponse::json("{}", 404)});
  {
    LogCapture logs("error");
    auto r = verify(R"({"days":1})");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(logs.count("verify_zuv_data api hatası: bad status 404"), 1u) << ::testing::PrintToString(logs.lines());
    EXPECT_FALSE(audit->try_recv());
  }

  // A day whose recompute fails (a plan time that does not read) is named by its date.
  server.set_activities({activity_record("today", "p1", "2026-12-15T08:00:00+03:00")});
  exec("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES (1, '2026-12-15Tbozuk', 'x', 'p1')");
  LogCapture logs("error");
  auto r = verify(R"({"days":1})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(logs.count("verify sonrası recompute başarısız iso=2026-12-15 e="), 1u) << ::testing::PrintToString(logs.lines());
}

}  // namespace
}  // namespace quorel::test
