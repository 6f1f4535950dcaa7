#include "telemetry/crash_reporter.hpp"

#include "fakes/ingest_server.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::telemetry;

namespace {

// Keeps what the client hands over for sending.
class RecordingTransport : public Transport {
 public:
  void send(Event e) override {
    std::lock_guard lk(mu);
    events.push_back(std::move(e));
  }
  bool flush(std::chrono::milliseconds) override { return true; }
  std::vector<Event> sent() {
    std::lock_guard lk(mu);
    return events;
  }
  std::mutex mu;
  std::vector<Event> events;
};

struct ClientFixture : ::testing::Test {
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::string mode;
  CrashClient client{ClientOptions{"quorel@1.5.0", "production", 100, [this] { return std::string_view(mode); }},
                     transport};
};

}  // namespace

TEST_F(ClientFixture, EventLeavesScrubbedWithAppModeOnceSet) {
  Event e;
  e.message = "sunucu 10.0.0.5 yanıt vermedi";
  e.exceptions.push_back({"std::runtime_error", std::string("kişi 12345678901 bulunamadı")});
  e.extra["rows"] = nlohmann::json::array({nlohmann::json{{"who", "ad 12345678901"}}, 12345678901LL});
  e.tags["raw"] = "12345678901";
  e.user = User{std::string("7"), std::string("ayse"), std::nullopt};
  e.server_name = "OFIS-PC";
  client.capture_event(e);
  mode = "hub";
  client.capture_message("x", Level::warning);

  auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 2u);
  const auto& s = sent[0];
  EXPECT_EQ(s.message, "sunucu [ip] yanıt vermedi");
  EXPECT_EQ(s.exceptions[0].value, "kişi [id] bulunamadı");
  EXPECT_EQ(s.extra.at("rows")[0]["who"], "ad [id]");
  EXPECT_EQ(s.extra.at("rows")[1], 12345678901LL);
  EXPECT_EQ(s.tags.at("raw"), "12345678901");  // tags are not redacted
  EXPECT_FALSE(s.user);
  EXPECT_FALSE(s.server_name);
  EXPECT_FALSE(s.tags.contains("app_mode"));
  EXPECT_EQ(s.release, "quorel@1.5.0");
  EXPECT_EQ(s.environment, "production");
  EXPECT_EQ(s.event_id.size(), 32u);
  EXPECT_EQ(sent[1].tags.at("app_mode"), "hub");
  EXPECT_EQ(sent[1].level, Level::warning);
}

TEST_F(ClientFixture, BreadcrumbsConsoleDroppedOthersRedactedLast100Kept) {
  client.add_breadcrumb(Breadcrumb{std::string("console"), std::string("log"), {}, Level::info, ""});
  client.add_breadcrumb(
      Breadcrumb{std::string("http"), std::string("GET http://10.0.0.1/api"), {{"ip", "10.0.0.2"}}, Level::info, ""});
  client.capture_message("first", Level::error);
  auto first = transport->sent().at(0);
  ASSERT_EQ(first.breadcrumbs.size(), 1u);
  EXPECT_EQ(first.breadcrumbs[0].category, "http");
  EXPECT_EQ(first.breadcrumbs[0].message, "GET [url]/api");
  EXPECT_EQ(first.breadcrumbs[0].data.at("ip"), "[ip]");

  for (int i = 0; i < 120; ++i) {
    client.add_breadcrumb(Breadcrumb{std::string("nav"), std::to_string(i), {}, Level::info, ""});
  }
  client.capture_message("second", Level::error);
  auto second = transport->sent().at(1);
  ASSERT_EQ(second.breadcrumbs.size(), 100u);
  EXPECT_EQ(second.breadcrumbs.front().message, "20");
  EXPECT_EQ(second.breadcrumbs.back().message, "119");
}

TEST_F(ClientFixture, CommandFailureFiltersCapAndCut) {
  std::atomic<std::uint32_t> counter{0};
  auto report = [&](std::string_view command, std::string_view kind, std::string_view detail) {
    capture_command_failure(&client, counter, "webkitgtk", command, kind, detail);
  };
  report("login", "error", "x");
  report("import_fetch_day", "network_error", "x");
  report("import_fetch_day", "error", "busy");
  EXPECT_EQ(counter.load(), 0u);
  EXPECT_TRUE(transport->sent().empty());

  report("import_fetch_day", "error", "busy now");
  auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, "import_fetch_day failed (error)");
  EXPECT_EQ(sent[0].level, Level::warning);
  EXPECT_EQ(sent[0].tags.at("command"), "import_fetch_day");
  EXPECT_EQ(sent[0].tags.at("shell"), "webkitgtk");
  EXPECT_EQ(sent[0].tags.at("error_kind"), "error");
  EXPECT_EQ(sent[0].extra.at("error_detail"), "busy now");

  // Cut to 600 characters after redaction: an identity number across the cut is not half kept.
  std::string detail(595, 'a');
  detail += " 12345678901";
  detail += " " + std::string(100, 'b');
  report("save", "error", detail);
  auto cut = transport->sent().back().extra.at("error_detail").get<std::string>();
  EXPECT_EQ(cut.size(), 600u);
  EXPECT_EQ(cut.substr(595), " [id]");

  std::string turkish;
  for (int i = 0; i < 700; ++i) turkish += "ş";
  report("save", "error", turkish);
  EXPECT_EQ(transport->sent().back().extra.at("error_detail").get<std::string>().size(), 1200u);

  // Three counted so far; the 200th is sent, the 201st is not.
  while (counter.load() < 199) report("save", "error", "e");
  auto before = transport->sent().size();
  report("save", "error", "e");
  EXPECT_EQ(transport->sent().size(), before + 1);
  report("save", "error", "e");
  report("save", "error", "e");
  EXPECT_EQ(transport->sent().size(), before + 1);
}

TEST(Dsn, OnlyHttpsOrLoopbackHttpUnderTest) {
  auto d = parse_dsn("https://0123456789abcdef0123456789abcdef@ingest.example/42");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->envelope_url(), "https://ingest.example/api/42/envelope/");
  EXPECT_FALSE(parse_dsn("http://0123456789abcdef0123456789abcdef@ingest.example/42"));
  EXPECT_FALSE(parse_dsn("http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42"));
  EXPECT_TRUE(parse_dsn("http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42", true));
  EXPECT_FALSE(parse_dsn("http://0123456789abcdef0123456789abcdef@10.0.0.1:9/42", true));
  EXPECT_FALSE(parse_dsn("https://short@ingest.example/42"));
  EXPECT_FALSE(parse_dsn("https://0123456789abcdef0123456789abcdef@ingest.example/abc"));
}

TEST(HttpTransport, DeliversEnvelopeToIngest) {
  test::IngestServer server;
  auto dsn = parse_dsn(fmt::format("http://0123456789abcdef0123456789abcdef@127.0.0.1:{}/42", server.port()), true);
  ASSERT_TRUE(dsn);
  CrashClient client(ClientOptions{"quorel@1.5.0", "production", 100, nullptr}, make_http_transport(*dsn));
  std::atomic<std::uint32_t> counter{0};
  capture_command_failure(&client, counter, "web", "plan_save", "error", "kişi 12345678901 http://10.0.0.1/x");
  ASSERT_TRUE(client.flush(std::chrono::seconds(10)));
  ASSERT_TRUE(server.wait_for(1));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/42/envelope/");
  EXPECT_EQ(req.headers.at("content-type"), "application/x-sentry-envelope");
  EXPECT_NE(req.headers.at("x-sentry-auth").find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);

  // Envelope: header line, item header with the payload's length, payload.
  auto nl1 = req.body.find('\n');
  auto nl2 = req.body.find('\n', nl1 + 1);
  auto header = nlohmann::json::parse(req.body.substr(0, nl1));
  auto item = nlohmann::json::parse(req.body.substr(nl1 + 1, nl2 - nl1 - 1));
  auto payload_text = req.body.substr(nl2 + 1, item["length"].get<std::size_t>());
  auto payload = nlohmann::json::parse(payload_text);
  EXPECT_EQ(item["type"], "event");
  EXPECT_EQ(header["event_id"], payload["event_id"]);
  EXPECT_EQ(payload["level"], "warning");
  EXPECT_EQ(payload["message"]["formatted"], "plan_save failed (error)");
  EXPECT_EQ(payload["extra"]["error_detail"], "kişi [id] [url]/x");
  EXPECT_EQ(payload["tags"]["shell"], "web");
  EXPECT_EQ(payload["release"], "quorel@1.5.0");
  EXPECT_FALSE(payload.contains("user"));
  EXPECT_FALSE(payload.contains("server_name"));
}

TEST(CrashReporter, NoDsnSendsNothingAndInstallsClient) {
  test::ScopedEnv dsn(kCrashDsnVariable, std::nullopt);
  {
    auto guard = init_crash_reporter(nullptr);
    auto c = crash_client();
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->sends());
    // Captures run through the hooks and go nowhere.
    capture_command_failure(kDesktopShellTag, "plan_save", "error", "");
  }
  EXPECT_EQ(crash_client(), nullptr);
}

TEST(CrashReporter, PlainHttpDsnIsRefusedInTheProduct) {
  test::IngestServer server;
  test::ScopedEnv dsn(kCrashDsnVariable,
                      fmt::format("http://0123456789abcdef0123456789abcdef@127.0.0.1:{}/42", server.port()));
  auto guard = init_crash_reporter(nullptr);
  ASSERT_NE(crash_client(), nullptr);
  EXPECT_FALSE(crash_client()->sends());
  capture_message("x", Level::error);
  crash_client()->flush(std::chrono::seconds(1));
  EXPECT_TRUE(server.requests().empty());
}
