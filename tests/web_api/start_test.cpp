// The server task's start: its log lines, a port already taken, and the web port of the
// settings row.
#include "app/bootstrap.hpp"
#include "db/log_capture.hpp"
#include "web_api/fixture.hpp"
#include "web_api/server.hpp"

namespace quorel::test {
namespace {

using StartTest = WebServerTest;

TEST_F(StartTest, ATakenPortEndsTheTaskWithOneWarning) {
  LogCapture log("info");
  // The fixture's listener holds port_.
  run_async(web_api::serve_web_server(state_, port_));
  EXPECT_EQ(log.count("web_server exited: "), 1u);
  EXPECT_EQ(log.count("quorel_desktop_lib::commands"), 1u);
  EXPECT_EQ(log.count("Address already in use"), 1u);
  EXPECT_EQ(log.count("listening"), 0u);
  EXPECT_EQ(send("GET", "/api/health").status, 200);  // the first server is unaffected
}

TEST_F(StartTest, AFreePortIsServedOnEveryIpv4Address) {
  // The free port is found by binding and closing; a parallel test may take it before the
  // server binds, so a lost race is retried with another port.
  LogCapture log("info");
  std::uint16_t port = 0;
  bool listening = false;
  int attempts = 0;
  for (; attempts < 5 && !listening; ++attempts) {
    auto probe = http::Listener::bind(rt_->executor(), 0);
    ASSERT_TRUE(probe);
    port = probe->port();
    probe->close();
    ASSERT_TRUE(eventually([&] { return http::Listener::bind(rt_->executor(), port).has_value(); }));
    runtime::spawn(rt_->executor(), web_api::serve_web_server(state_, port));
    listening = eventually(
        [&] { return log.count("web_server listening on 0.0.0.0:" + std::to_string(port)) == 1; },
        std::chrono::seconds(3));
  }
  ASSERT_TRUE(listening);
  // A start leaves exactly one record of the web server (a lost race adds its failure lines).
  if (attempts == 1) {
    EXPECT_EQ(log.count("quorel_desktop_lib::web_server"), 1u);
  }
  net::HttpClient client;
  net::HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
  auto r = client.send(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, R"({"status":"ok","version":"1.5.0"})");
  // No IPv6 listener.
  req.url = "http://[::1]:" + std::to_string(port) + "/api/health";
  req.connect_timeout = std::chrono::milliseconds(2000);
  EXPECT_FALSE(client.send(req));
}

TEST_F(StartTest, WebPortOfTheSettingsRow) {
  LogCapture log("warn");
  exec("DELETE FROM app_settings");
  EXPECT_EQ(app::web_port_from_settings(*pool_), 8080);  // no settings row
  EXPECT_EQ(log.count("web_port app_settings'ten okunamadı, 8080'e düşülüyor: "), 1u);
  exec("INSERT OR IGNORE INTO app_settings (id) VALUES (1)");
  EXPECT_EQ(app::web_port_from_settings(*pool_), 8080);
  exec("UPDATE app_settings SET web_port = 9091");
  EXPECT_EQ(app::web_port_from_settings(*pool_), 9091);
  exec("UPDATE app_settings SET web_port = 70000");
  EXPECT_EQ(app::web_port_from_settings(*pool_), 8080);
  EXPECT_EQ(log.count("web_port değeri 70000 aralık dışı, 8080'e düşülüyor"), 1u);
  exec("UPDATE app_settings SET web_port = 'x'");
  EXPECT_EQ(app::web_port_from_settings(*pool_), 8080);
  EXPECT_EQ(log.lines().size(), 3u);
}

}  // namespace
}  // namespace quorel::test
