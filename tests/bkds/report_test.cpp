// A failed BKDS connect on the direct path reaches the crash-report ingest fake with its
// integration, stage, kind and status, and a detail without the credentials the server echoed.
#include "bkds/compare.hpp"
#include "fakes/bkds_server.hpp"
#include "fakes/ingest_server.hpp"
#include "telemetry/crash_reporter.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorel {
namespace {

TEST(BkdsFailureReport, ConnectFailureIsReportedRedacted) {
  test::IngestServer ingest;
  auto dsn = telemetry::parse_dsn(
      fmt::format("http://0123456789abcdef0123456789abcdef@127.0.0.1:{}/42", ingest.port()), true);
  ASSERT_TRUE(dsn);
  auto client = std::make_shared<telemetry::CrashClient>(
      telemetry::ClientOptions{"quorel@1.5.0", "production", 100, nullptr}, telemetry::make_http_transport(*dsn));
  auto previous = telemetry::set_crash_client(client);

  fakes::FakeBkdsServer server;
  server.http().on("POST", "/api/users/login/refresh/", [](const fakes::FakeRequest&) {
    return fakes::FakeResponse::json(R"({"detail":"kapalı","echo":"Authorization: Bearer gizli-erisim-1"})", 404);
  });
  auto session = bkds::bkds_connect_direct(server.api_url(), "ref-1", nullptr, {});
  ASSERT_FALSE(session);
  auto text = bkds::bkds_connect_error_text(session.error(), true);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("BKDS oturumu yenilenemedi: BKDS API error (HTTP 404): ")) << *text;
  EXPECT_EQ(text->find("gizli-erisim-1"), std::string::npos);

  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  ASSERT_TRUE(ingest.wait_for(1));
  telemetry::set_crash_client(previous);
  const std::string body = ingest.requests().at(0).body;
  EXPECT_EQ(body.find("gizli-erisim-1"), std::string::npos);
  auto nl1 = body.find('\n');
  auto nl2 = body.find('\n', nl1 + 1);
  auto item = nlohmann::json::parse(body.substr(nl1 + 1, nl2 - nl1 - 1));
  auto payload = nlohmann::json::parse(body.substr(nl2 + 1, item["length"].get<std::size_t>()));
  EXPECT_EQ(payload["tags"]["integration"], "bkds");
  EXPECT_EQ(payload["tags"]["stage"], "connect");
  EXPECT_EQ(payload["tags"]["error_kind"], "api");
  EXPECT_EQ(payload["tags"]["http_status"], "404");
}

}  // namespace
}  // namespace quorel
