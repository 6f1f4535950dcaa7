// The BKDS client over plain HTTP against the loopback BKDS: refresh with rotation, the
// institution, paging, the error kinds and the connect retries.
#include "bkds/compare.hpp"
#include "fakes/bkds_server.hpp"
#include "libs/bkds/client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace quorel {
namespace {

using bkds::BkdsErrorKind;

std::shared_ptr<bkds::BkdsTransport> http_transport(const fakes::FakeBkdsServer& server) {
  auto t = bkds::bkds_transport_defaults(server.site_url());
  if (!t) throw std::runtime_error(t.error().text());
  return *t;
}

fakes::FakeBkdsRow bkds_row(std::string uuid, std::string first, std::string last = "") {
  return {std::move(uuid), "A** B**", "1*******9", 1, std::move(first), std::move(last), 2};
}

TEST(BkdsClient, RefreshRotatesTheTokenAndReadsTheInstitution) {
  fakes::FakeBkdsServer server("ref-1", "rem-42");
  auto session = bkds::bkds_session_step(http_transport(server), server.api_url(), "ref-1");
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(session->institution, "rem-42");
  EXPECT_EQ(session->client->refresh_token(), "ref-2");
  EXPECT_EQ(server.current_refresh_token(), "ref-2");
  // The retired token is refused as an expired session.
  auto again = bkds::bkds_session_step(http_transport(server), server.api_url(), "ref-1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, BkdsErrorKind::session_expired);
  EXPECT_EQ(again.error().text(), "BKDS session expired; browser login required");
}

TEST(BkdsClient, DailyActivityReadsEveryPageOfTheDays) {
  fakes::FakeBkdsServer server;
  server.set_page_size_cap(2);
  std::vector<fakes::FakeBkdsRow> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(bkds_row("p" + std::to_string(i), "2026-03-02T08:00:00+03:00"));
  rows.push_back(bkds_row("other-day", "2026-03-03T08:00:00+03:00"));
  server.add_rows(rows);
  auto session = bkds::bkds_session_step(http_transport(server), server.api_url(), "ref-1");
  ASSERT_TRUE(session);
  auto got = bkds::bkds_fetch_daily_activity(*session->client, session->institution, "2026-03-02", "2026-03-02");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 5u);
  EXPECT_EQ((*got)[4].individual_uuid, "p4");
  EXPECT_EQ((*got)[0].individual_identity_number, "1*******9");
  EXPECT_EQ(server.daily_calls(), 3);  // 2 + 2 + 1 rows, then the count is reached
  auto both = bkds::bkds_fetch_daily_activity(*session->client, session->institution, "2026-03-02", "2026-03-03");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 6u);
}

TEST(BkdsClient, FailuresHaveTheirKindsAndTexts) {
  fakes::FakeBkdsServer server;
  auto session = bkds::bkds_session_step(http_transport(server), server.api_url(), "ref-1");
  ASSERT_TRUE(session);
  server.set_daily_status(404);
  auto missing = bkds::bkds_fetch_daily_activity(*session->client, session->institution, "2026-03-02", "2026-03-02");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, BkdsErrorKind::api);
  EXPECT_EQ(missing.error().text(), R"(BKDS API error (HTTP 404): {"detail":"yok"})");
  EXPECT_EQ(missing.error().report_kind(), "api");
  EXPECT_EQ(missing.error().report_status(), 404);
  EXPECT_FALSE(missing.error().retryable());

  // A row whose time does not read is a bad response naming the field.
  server.set_daily_status(0);
  server.add_rows({bkds_row("bad", "2026-03-02T08:00:00+03:00", "yarın")});
  auto bad = bkds::bkds_fetch_daily_activity(*session->client, session->institution, "2026-03-02", "2026-03-02");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, BkdsErrorKind::bad_response);
  EXPECT_TRUE(bad.error().text().starts_with("unexpected BKDS response: last_exit 'yarın': ")) << bad.error().text();

  // Nobody listens on the port any more: a connect failure, worth another attempt.
  std::string gone;
  {
    fakes::FakeBkdsServer closed;
    gone = closed.api_url();
  }
  auto unreachable = bkds::bkds_session_step(http_transport(server), gone, "ref-1");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().report_kind(), "http_connect");
  EXPECT_TRUE(unreachable.error().text().starts_with("HTTP error: "));
  EXPECT_TRUE(unreachable.error().retryable());
}

TEST(BkdsClient, ApiErrorTextIsCutAndRedacted) {
  std::string body = "Authorization: Bearer sekret-token-123 " + std::string(400, 'x');
  auto e = bkds::BkdsError::api(500, body);
  EXPECT_EQ(e.text().find("sekret-token-123"), std::string::npos) << e.text();
  EXPECT_LE(e.message.size(), 320u);
  EXPECT_TRUE(e.retryable());
}

TEST(BkdsClient, LoopbackAddresses) {
  struct Case {
    const char* url;
    bool loopback;
  };
  for (auto c : {Case{"http://localhost:8080/api", true}, Case{"http://LocalHost/api", true},
                 Case{"http://127.0.0.1:9/api", true}, Case{"https://127.200.3.4/api", true},
                 Case{"http://[::1]:8080/api", true}, Case{"https://bkds-api.meb.gov.tr/api", false},
                 Case{"http://128.0.0.1/api", false}, Case{"http://127.0.0.1.example.com/", false},
                 Case{"localhost", false}, Case{"", false}, Case{"http://user@127.0.0.1/", true}}) {
    EXPECT_EQ(bkds::is_loopback_base_url(c.url), c.loopback) << c.url;
  }
}

TEST(BkdsClient, DedupeKeepsTheFirstOfEachUuidInOrder) {
  std::vector<bkds::DailyActivityRow> rows(4);
  rows[0].individual_uuid = "b";
  rows[0].individual_full_name = "first b";
  rows[1].individual_uuid = "a";
  rows[2].individual_uuid = "b";
  rows[2].individual_full_name = "second b";
  rows[3].individual_uuid = "c";
  auto out = bkds::bkds_dedupe_individuals(rows);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].individual_full_name, "first b");
  EXPECT_EQ(out[1].individual_uuid, "a");
  EXPECT_EQ(out[2].individual_uuid, "c");
}

TEST(BkdsConnect, RetriesServerErrorsAndNotOthers) {
  fakes::FakeBkdsServer server;
  server.set_refresh_failures(2, 503);
  std::vector<nlohmann::json> events;
  auto progress = [&](nlohmann::json v) { events.push_back(std::move(v)); };
  bkds::ConnectWaits waits{std::chrono::milliseconds(10), std::chrono::milliseconds(10)};
  auto session = bkds::bkds_connect_direct(server.api_url(), "ref-1", progress, waits);
  ASSERT_TRUE(session) << session.error().text();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].dump(), R"({"attempt":1,"max_attempts":3,"phase":"retrying","stage":"connect"})");
  EXPECT_EQ(events[1]["attempt"], 2);
  EXPECT_EQ(server.refresh_calls(), 3);

  // Three failures: the third is final.
  fakes::FakeBkdsServer down;
  down.set_refresh_failures(5, 502);
  auto failed = bkds::bkds_connect_direct(down.api_url(), "ref-1", nullptr, waits);
  ASSERT_FALSE(failed);
  EXPECT_EQ(down.refresh_calls(), 3);
  EXPECT_EQ(*bkds::bkds_connect_error_text(failed.error(), false),
            R"(BKDS oturumu yenilenemedi: BKDS API error (HTTP 502): {"detail":"unavailable"})");

  // A refused token is not retried and asks for a sign-in.
  fakes::FakeBkdsServer refusing;
  refusing.set_refresh_refused(true);
  auto refused = bkds::bkds_connect_direct(refusing.api_url(), "ref-1", nullptr, waits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refusing.refresh_calls(), 1);
  EXPECT_FALSE(bkds::bkds_connect_error_text(refused.error(), false).has_value());
}

}  // namespace
}  // namespace quorel
