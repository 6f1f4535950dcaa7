// Each client of an outside server against its fake, answering an error page that repeats the
// request: the error text the client gives (which logs, answers, audit entries, events and stored
// summaries are built from) carries the page's head, and none of the credentials the request sent,
// on one line.
#include "cloud/worker.hpp"
#include "desktop/updater.hpp"
#include "fakes/bkds_server.hpp"
#include "fakes/lila_server.hpp"
#include "fakes/tds_server.hpp"
#include "fakes/update_feed.hpp"
#include "fakes/wecos_server.hpp"
#include "fakes/worker_server.hpp"
#include "fakes/zuv_server.hpp"
#include "libs/bkds/client.hpp"
#include "libs/ecop/ecop.hpp"
#include "libs/lila/client.hpp"
#include "libs/wecos/wecos.hpp"
#include "libs/yopeck/yopeck.hpp"
#include "support/db.hpp"
#include "support/mariadb_fixture.hpp"
#include "support/test_support.hpp"
#include "zuv/client.hpp"
#include "zuv/fetch.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorel::test {
namespace {

using fakes::FakeRequest;
using fakes::FakeResponse;

// What one client made of the echoing error: its text, the credentials its request carried, and a
// piece of the page that shows the page reached the text at all.
struct Outcome {
  std::string text;
  std::vector<std::string> secrets;
  std::string from_page;
};

auto echo(int status) {
  return [status](const FakeRequest& r) { return FakeResponse::echo(r, status); };
}

std::string header_of(const fakes::FakeHttpServer& http, const std::string& path, const std::string& name) {
  for (const auto& r : http.requests())
    if (r.path == path && r.headers.count(name)) return r.headers.at(name);
  return {};
}

Outcome zuv_case() {
  fakes::FakeZuvServer server;
  server.http().on("GET", "/api/users/get-data/", echo(500));
  auto client = zuv::ApiClient::create(server.base_url(), std::chrono::seconds(10));
  if (!client) throw std::runtime_error(client.error());
  client->set_credentials(server.username(), server.password());
  auto me = run_async(zuv::fetch_me(*client));
  if (me) throw std::runtime_error("zuv: no error");
  auto tokens = client->tokens();
  return {zuv::to_string(me.error()), {tokens.access.value_or("?"), server.password()}, "HTTP_AUTHORIZATION"};
}

Outcome cloud_case() {
  TempDir dir;
  auto pool = open_migrated_pool(dir.path() / "q.db");
  config::Key32 key;
  key.fill(7);
  fakes::FakeWorkerServer worker(key);
  const std::string path = "/tenants/" + fakes::FakeWorkerServer::encode("kurum") + "/config";
  worker.http().on("PUT", path, echo(500));
  auto r = run_async(cloud::provision_tenant_in_worker(pool, worker.base_url(), "kurum", key, std::chrono::seconds(10)));
  if (r) throw std::runtime_error("cloud: no error");
  return {r.error(), {header_of(worker.http(), path, "x-signature")}, "HTTP_X_SIGNATURE"};
}

Outcome lila_case(fakes::FakeLilaServer::Generation generation, const std::string& path) {
  fakes::FakeLilaServer lila(generation);
  lila.set_students({{1001, "0b9f3c2e-3333-4a4a-9c9c-0123456789ab", "Ali Veli", ""}});
  lila.set_educators({{2001, "0b9f3c2e-2222-4a4a-9c9c-0123456789ab", "Ayşe Öğretmen", ""}});
  lila.set_lessons({{1, "2025-03-12", "10:00", "10:40", "1. Ders", 2001, {1001}, ""}});
  lila.echo_at("POST", path, 500);
  auto client = run_async(lila::lila_connect(lila.app_url(), "kurum", "lila-parola"));
  if (!client) throw std::runtime_error("lila: " + lila::display_lila_error(client.error()));
  const auto day = std::chrono::year_month_day{std::chrono::year{2025} / 3 / 12};
  auto plans = run_async((*client)->fetch_plans(day, day));
  if (plans) throw std::runtime_error("lila: no error");
  // The session cookie the server handed out and the client sent back.
  std::string session = header_of(lila.http(), lila.http().requests().back().path, "cookie");
  session = session.substr(session.find("LilaSession=") + 12);
  session = session.substr(0, session.find(';'));
  return {lila::display_lila_error(plans.error()), {"lila-parola", session}, "sign-in:"};
}

Outcome yopeck_case() {
  fakes::FakeTdsServer tds;
  tds.echo_login(true);
  auto r = run_async(yopeck::yopeck_connect(yopeck::yopeck_config_from_url(
      "127.0.0.1:" + std::to_string(tds.port()) + "/" + tds.database(), tds.user(), tds.password())));
  if (r) throw std::runtime_error("yopeck: no error");
  return {yopeck::display_yopeck_error(r.error()), {tds.password()}, "Login failed for user"};
}

Outcome ecop_case() {
  MariadbServer server;
  server.exec(R"(USE ecop;
    INSERT INTO dnm_trp VALUES (15, '2024-03-05', '09:40:00', 1, 7, 1, 1);
    CREATE TRIGGER yanki BEFORE UPDATE ON dnm_trp FOR EACH ROW
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'parola ecop-test-pw reddedildi\n2026-03-05 INFO quorel: yankı satırı')");
  auto conn = run_async(ecop::ecop_connect(ecop::ecop_config_from_url(
      "127.0.0.1:" + std::to_string(server.port()), std::string(MariadbServer::kUser), std::string(MariadbServer::kPassword))));
  if (!conn) throw std::runtime_error("ecop: " + conn.error().text());
  auto r = run_async(ecop::ecop_update_saat(*conn, "15", ecop::TimeOfDay{9 * 3600 + 47 * 60}));
  if (r) throw std::runtime_error("ecop: no error");
  return {r.error().text(), {std::string(MariadbServer::kPassword)}, "reddedildi"};
}

Outcome wecos_case() {
  fakes::FakeWecosServer wecos("oturum-7f3a9c1d", "KRM90817");
  wecos.set_mode(fakes::FakeWecosServer::Mode::echo);
  auto client = wecos::wecos_client_new(wecos.base_url(), "oturum-7f3a9c1d", "KRM90817");
  if (!client) throw std::runtime_error("wecos: " + wecos::display_wecos_error(client.error()));
  const auto day = std::chrono::year_month_day{std::chrono::year{2026} / 3 / 5};
  auto r = run_async(wecos::wecos_fetch_lessons(*client, day, day));
  if (r) throw std::runtime_error("wecos: no error");
  return {wecos::display_wecos_error(r.error()), {"oturum-7f3a9c1d", "KRM90817"}, "HTTP_COOKIE"};
}

Outcome bkds_case() {
  fakes::FakeBkdsServer server("ref-1", "rem-42");
  auto transport = bkds::bkds_transport_defaults(server.site_url());
  if (!transport) throw std::runtime_error(transport.error().text());
  auto session = bkds::bkds_session_step(*transport, server.api_url(), "ref-1");
  if (!session) throw std::runtime_error("bkds: " + session.error().text());
  const std::string path = "/api/activity/daily-activity/each-individual/";
  server.http().on("GET", path, echo(500));
  auto r = bkds::bkds_fetch_daily_activity(*session->client, session->institution, "2026-03-02", "2026-03-02");
  if (r) throw std::runtime_error("bkds: no error");
  std::string access = header_of(server.http(), path, "authorization");
  access = access.substr(access.find(' ') + 1);
  return {r.error().text(), {access, session->client->refresh_token()}, "HTTP_"};
}

Outcome update_feed_case() {
  // The feed takes no credentials: what it could hand back is a header line of its own making.
  TempDir dir;
  auto tls = fakes::make_tls_files(dir.path());
  fakes::FakeUpdateFeed feed(tls);
  feed.set_manifest(R"({"version":"9.9-x\r\n2026-03-05 INFO quorel: yankı satırı\r\nSet-Cookie: oturum=f00dcafe99"})");
  auto r = desktop::check_feed({feed.base_url(), "anahtar", tls.ca.string()}, "1.0.0");
  if (r) throw std::runtime_error("update feed: no error");
  return {r.error(), {"f00dcafe99"}, "yankı satırı"};
}

TEST(ClientErrors, AnEchoingErrorPageLeavesNoCredentialAndNoLineBreakInTheText) {
  const std::pair<const char*, std::function<Outcome()>> clients[] = {
      {"zuv", zuv_case},
      {"cloud worker", cloud_case},
      {"lila v4", [] { return lila_case(fakes::FakeLilaServer::Generation::v4, "/CPanel/LisansTanim.aspx/Get_Planlama_Liste"); }},
      {"lila v6", [] { return lila_case(fakes::FakeLilaServer::Generation::v6, "/YPlanlama/DataEvents"); }},
      {"yo-peck", yopeck_case},
      {"ecop", ecop_case},
      {"wecos", wecos_case},
      {"bkds", bkds_case},
      {"update feed", update_feed_case},
  };
  for (const auto& [name, run] : clients) {
    SCOPED_TRACE(name);
    Outcome o;
    try {
      o = run();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_NE(o.text.find(o.from_page), std::string::npos) << o.text;
    for (const auto& secret : o.secrets) {
      ASSERT_GE(secret.size(), 4u) << "the fixture lost a credential";
      EXPECT_EQ(o.text.find(secret), std::string::npos) << secret << " in " << o.text;
    }
    EXPECT_EQ(o.text.find_first_of("\r\n"), std::string::npos) << o.text;
  }
}

}  // namespace
}  // namespace quorel::test
