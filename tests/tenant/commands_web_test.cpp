#include "commands/dispatcher.hpp"
#include "commands/setup.hpp"
#include "fakes/fake_shell.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "cloud/tenant_setup.hpp"
#include "tenant/tenant_fixture.hpp"
#include "web_api/setup.hpp"
#include "web_api/routes.hpp"
#include "web_api/sessions.hpp"
#include "web_api/state.hpp"
#include "zuv/client.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace quorel;
using namespace std::chrono_literals;
using fakes::FakeResponse;
using fakes::FakeTenantCheckServer;

namespace {

runtime::awaitable<void> idle_until_stopped(runtime::StopReceiver stop) { co_await stop.wait(); }

// The application as the bootstrap leaves it: pool, key, registry, auto-compute channel, audit
// channel, and poller starters that count what they start.
class Wired : public test::TenantTest {
 protected:
  runtime::Runtime rt{2};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::shared_ptr<test::FakeShell> shell = std::make_shared<test::FakeShell>();
  core::AppHandle handle{state, shell, rt.executor(), runtime::system_clock()};
  std::optional<runtime::Receiver<audit::AuditEntry>> audit_rx;
  std::optional<runtime::Receiver<std::chrono::year_month_day>> compute_rx;
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::vector<std::shared_ptr<zuv::ApiClient>>> started_with =
      std::make_shared<std::vector<std::shared_ptr<zuv::ApiClient>>>();
  std::mutex started_mu;

  void SetUp() override {
    TenantTest::SetUp();
    state->pool->set(shared_pool());
    state->master_key->set(test::kMasterKey);
    state->screen_registry->set(std::make_shared<screens::ScreenRegistry>(shared_pool(), "", test::kServiceKey));
    auto [ctx, crx] = runtime::unbounded_channel<std::chrono::year_month_day>();
    state->auto_compute->set(ctx);
    compute_rx.emplace(std::move(crx));
    auto [atx, arx] = runtime::unbounded_channel<audit::AuditEntry>();
    state->audit_sender->set(atx);
    audit_rx.emplace(std::move(arx));

    core::PollerStarters s;
    s.load_polling_interval = [](db::Pool&) { return 1u; };
    s.spawn_activity_poller = [this](const core::AppHandle& a, auto, std::shared_ptr<zuv::ApiClient> c, std::uint32_t,
                                     auto, auto) { return start(a, c); };
    s.spawn_manual_match_poller = [this](const core::AppHandle& a, auto, std::shared_ptr<zuv::ApiClient> c, auto,
                                         auto) { return start(a, c); };
    commands::SetupContext context;
    context.starters = std::move(s);
    context.signing_key = test::kServiceKey;
    commands::install_setup_context(std::move(context));
  }
  void TearDown() override {
    commands::install_setup_context({});
    if (auto p = state->poller->take()) (*p)->stop.signal();
    if (auto p = state->manual_match_poller->take()) (*p)->stop.signal();
    rt.shutdown();
  }

  core::PollerHandle start(const core::AppHandle& a, std::shared_ptr<zuv::ApiClient> client) {
    auto h = std::make_shared<runtime::StoppableTask>();
    h->task = runtime::spawn(a.executor, idle_until_stopped(h->stop.subscribe()));
    ++*started;
    std::lock_guard lk(started_mu);
    started_with->push_back(std::move(client));
    return h;
  }

  commands::CommandReply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto p = std::make_shared<std::promise<commands::CommandReply>>();
    auto f = p->get_future();
    commands::invoke_command(handle, commands::Invocation(name, args.dump(), [p](commands::CommandReply r) { p->set_value(std::move(r)); }));
    if (f.wait_for(test::scaled(60s)) != std::future_status::ready) throw std::runtime_error("no answer: " + name);
    return f.get();
  }

  nlohmann::json setup_args_json() const {
    return {{"args", {{"server_url", zuv.base_url()}, {"username", zuv.username()}, {"password", zuv.password()}}}};
  }

  std::vector<audit::AuditEntry> audits() {
    std::vector<audit::AuditEntry> out;
    while (auto e = audit_rx->try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

// The web side: the API router over the same database, with or without the application.
class WebSetup : public Wired {
 protected:
  std::string token;
  std::int64_t user_id = 0;

  void SetUp() override {
    Wired::SetUp();
    exec("INSERT INTO users (username, display_name, password_hash) VALUES ('yonetici', 'Yönetici', 'x')");
    user_id = *conn()->query_value<std::int64_t>("SELECT id FROM users WHERE username = 'yonetici'").value();
    token = web_api::new_session_token();
    auto c = conn();
    ASSERT_TRUE(web_api::insert_web_session(*c, web_api::sha256_hex(token), user_id, std::nullopt,
                                               web_api::session_expiry_text(1)));
  }

  std::shared_ptr<http::Router> router(bool with_app) {
    std::optional<core::AppHandle> app;
    if (with_app) app = handle;
    auto web = std::make_shared<web_api::WebServerState>(0, shared_pool(), core::EventHub{app, state->events},
                                                            test::kMasterKey, web_api::AccountService{},
                                                            rt.executor(), runtime::system_clock());
    // As the bootstrap links them: the server reads the application's client and audit queue.
    web->api_client = state->api_client;
    web->audit_sender = state->audit_sender;
    return web_api::build_api_router(web);
  }

  http::Response post(http::Router& r, const std::string& path, std::string body, bool signed_in = true) {
    http::Request req;
    req.method = "POST";
    req.path = path;
    req.target = path;
    if (signed_in) req.headers.emplace_back("cookie", "quorel_session=" + token);
    req.headers.emplace_back("content-type", "application/json");
    req.body = std::move(body);
    return test::run_async(r.dispatch(req), 60s);
  }

  std::string setup_body(std::string server_url) const {
    nlohmann::json b = {{"args", {{"server_url", server_url}, {"username", zuv.username()}, {"password", zuv.password()}}}};
    return b.dump();
  }
};

}  // namespace

TEST_F(Wired, SetupCommandBindsInstallsTheClientAndRestartsThePollers) {
  zuv.set_account(7, "Deneme Kurumu");
  worker.accept_tenant("Deneme Kurumu");
  auto r = call("setup_credentials", setup_args_json());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "null");

  EXPECT_EQ(settings().tenant, "Deneme Kurumu");
  EXPECT_EQ(settings().relay_url, std::optional<std::string>(test::kRelay));
  EXPECT_TRUE(worker.received().at(0).signature_ok);
  auto client = state->api_client->get();
  ASSERT_TRUE(client && *client);
  EXPECT_EQ((*client)->base_url(), zuv.base_url());
  EXPECT_EQ(started->load(), 2);
  EXPECT_EQ(started_with->at(0), *client);
  EXPECT_TRUE(state->poller->has_value());
  EXPECT_TRUE(state->manual_match_poller->has_value());

  auto entries = audits();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event, "zuv.credentials_setup");
  EXPECT_EQ(entries[0].data, (nlohmann::json{{"server_url", zuv.base_url()}, {"username", zuv.username()},
                                             {"tenant", "Deneme Kurumu"}}));
  EXPECT_EQ(entries[0].data.dump().find(zuv.password()), std::string::npos);
}

TEST_F(Wired, SetupCommandErrors) {
  zuv.set_login_status(401);
  EXPECT_EQ(call("setup_credentials", setup_args_json()).error(), "invalid_credentials");
  EXPECT_FALSE(state->api_client->has_value());
  EXPECT_EQ(started->load(), 0);
  EXPECT_TRUE(audits().empty());

  // Inside `args` the keys stay snake_case.
  nlohmann::json camel = {{"args", {{"serverUrl", "http://x"}, {"username", "u"}, {"password", "p"}}}};
  EXPECT_EQ(call("setup_credentials", camel).error(),
            "invalid args `args` for command `setup_credentials`: missing field `server_url`");

  state->master_key->take();
  EXPECT_EQ(call("setup_credentials", setup_args_json()).error(), "master_key_unavailable");
  state->pool->take();
  EXPECT_EQ(call("setup_credentials", setup_args_json()).error(), "pool_unavailable");
}

TEST_F(Wired, SetupCommandWithoutRegistryKeepsTheOldClient) {
  zuv.set_login_status(std::nullopt);
  worker.accept_tenant("Deneme Kurumu");
  state->screen_registry->take();
  EXPECT_EQ(call("setup_credentials", setup_args_json()).error(), "screen_registry_unavailable");
  EXPECT_TRUE(credentials()) << "the credentials are stored before the restart";
  EXPECT_FALSE(state->api_client->has_value());
  EXPECT_EQ(started->load(), 0);
}

TEST_F(Wired, SyncCommand) {
  EXPECT_EQ(call("sync_tenant_from_api").error(), "client_unavailable");
  auto c = zuv::ApiClient::create(zuv.base_url());
  ASSERT_TRUE(c);
  c->set_credentials(zuv.username(), zuv.password());
  state->api_client->set(std::make_shared<zuv::ApiClient>(std::move(*c)));
  zuv.set_account(7, " Deneme Kurumu ");
  worker.accept_tenant("Deneme Kurumu");
  auto r = call("sync_tenant_from_api");
  ASSERT_TRUE(r) << r.error();
  auto j = nlohmann::json::parse(*r);
  EXPECT_EQ(j["tenant"], "Deneme Kurumu");
  EXPECT_EQ(j["relay_url"], test::kRelay);
  EXPECT_TRUE(audits().empty()) << "the desktop command records no audit entry";
  state->pool->take();
  EXPECT_EQ(call("sync_tenant_from_api").error(), "pool_unavailable");
}

TEST_F(WebSetup, ServerAddressMustBeHttpWithAHost) {
  auto r = router(true);
  for (std::string bad : {"", "zuv.local:8000", "ftp://zuv.local", "file:///etc/passwd", "http://", "http://:80/",
                          "javascript:alert(1)"}) {
    SCOPED_TRACE(bad);
    auto res = post(*r, "/api/setup_credentials", setup_body(bad));
    EXPECT_EQ(res.status, 400u);
    EXPECT_EQ(res.body, R"({"error":"invalid_server_url"})");
  }
  EXPECT_EQ(zuv.login_count(), 0u);
  EXPECT_FALSE(credentials());
  EXPECT_TRUE(web_api::valid_zuv_server_url("HTTP://192.168.1.20:8000"));
  EXPECT_TRUE(web_api::valid_zuv_server_url("https://zuv.okul.local/"));
}

TEST_F(WebSetup, AnEmptyPasswordWithoutStoredCredentialsIsRefusedBeforeTheServerIsAsked) {
  auto r = router(true);
  nlohmann::json b = {{"args", {{"server_url", zuv.base_url()}, {"username", zuv.username()}, {"password", ""}}}};
  auto res = post(*r, "/api/setup_credentials", b.dump());
  EXPECT_EQ(res.status, 400u);
  EXPECT_EQ(res.body, R"({"error":"invalid_credentials"})");
  EXPECT_EQ(zuv.login_count(), 0u);
  EXPECT_FALSE(credentials());
}

TEST_F(WebSetup, SetupRouteAnswers) {
  auto r = router(true);
  EXPECT_EQ(post(*r, "/api/setup_credentials", setup_body(zuv.base_url()), false).status, 401u);

  check.set_answer(FakeTenantCheckServer::ambiguous(R"([{"kurum_adi":"A","mernis_kodu":"1","adres":"x"}])"));
  auto picker = post(*r, "/api/setup_credentials", setup_body(zuv.base_url()));
  EXPECT_EQ(picker.status, 400u);
  EXPECT_EQ(nlohmann::json::parse(picker.body)["error"],
            R"(tenant_picker_required:[{"kurum_adi":"A","mernis_kodu":"1","adres":"x"}])");
  EXPECT_FALSE(state->api_client->has_value());

  check.set_answer(FakeTenantCheckServer::no_match());
  worker.accept_tenant("Deneme Kurumu");
  test::LogCapture log("debug");
  auto ok = post(*r, "/api/setup_credentials", setup_body(zuv.base_url()));
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, R"({"ok":true})");
  EXPECT_TRUE(state->api_client->has_value());
  EXPECT_EQ(started->load(), 2);
  EXPECT_TRUE(worker.received().at(0).signature_ok);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(zuv.password()), std::string::npos) << line;

  auto entries = audits();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event, "zuv.credentials_setup");
  EXPECT_EQ(entries[0].actor_id, std::optional<std::int64_t>(user_id));
  EXPECT_EQ(entries[0].data["tenant"], "Deneme Kurumu");
  EXPECT_FALSE(entries[0].data.contains("password"));
}

TEST_F(WebSetup, SetupRouteWithoutPollersOrApplicationAnswers500AfterStoring) {
  worker.accept_tenant("Deneme Kurumu");
  state->auto_compute->take();
  auto with_app = router(true);
  {
    test::LogCapture log("error");
    auto res = post(*with_app, "/api/setup_credentials", setup_body(zuv.base_url()));
    EXPECT_EQ(res.status, 500u);
    EXPECT_EQ(res.body, R"({"error":"internal_error"})");
    EXPECT_EQ(log.count("setup_credentials: poller reconfigure failed"), 1u);
    EXPECT_EQ(log.count("auto_compute_unavailable"), 1u);
  }
  EXPECT_TRUE(credentials());
  EXPECT_FALSE(state->api_client->has_value());
  EXPECT_TRUE(audits().empty());

  auto headless = router(false);
  test::LogCapture log("error");
  auto res = post(*headless, "/api/setup_credentials", setup_body(zuv.base_url()));
  EXPECT_EQ(res.status, 500u);
  EXPECT_EQ(log.count("setup_credentials: AppHandle yok — poller başlatılamıyor"), 1u);
  zuv.set_login_status(401);
  auto refused = post(*headless, "/api/setup_credentials", setup_body(zuv.base_url()));
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body, R"({"error":"invalid_credentials"})");
}

TEST_F(WebSetup, SyncRoute) {
  auto r = router(true);
  auto none = post(*r, "/api/sync_tenant_from_api", "");
  EXPECT_EQ(none.status, 503u);
  EXPECT_EQ(none.body, R"({"error":"client_unavailable"})");

  auto c = zuv::ApiClient::create(zuv.base_url());
  ASSERT_TRUE(c);
  c->set_credentials(zuv.username(), zuv.password());
  state->api_client->set(std::make_shared<zuv::ApiClient>(std::move(*c)));
  auto events = state->events.subscribe();

  zuv.set_account(7, "   ");
  auto missing = post(*r, "/api/sync_tenant_from_api", "");
  EXPECT_EQ(missing.status, 500u);
  EXPECT_EQ(missing.body, R"({"error":"internal_error"})");
  EXPECT_FALSE(events.try_recv());
  EXPECT_TRUE(audits().empty());

  zuv.set_account(7, "Deneme Kurumu");
  worker.accept_tenant("Deneme Kurumu");
  auto ok = post(*r, "/api/sync_tenant_from_api", "");
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(nlohmann::json::parse(ok.body)["tenant"], "Deneme Kurumu");
  auto e = events.try_recv();
  ASSERT_TRUE(e);
  EXPECT_EQ(core::event_name(*e), "tenant_config_updated");
  auto entries = audits();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event, "tenant.sync_from_api");
  EXPECT_EQ(entries[0].data, nlohmann::json::object());
}

// The routes take the client and the audit queue from the server's own state, as every other
// route does: a server without the application handle still syncs and audits.
TEST_F(WebSetup, SyncRouteWithoutTheApplicationHandleUsesTheServersState) {
  auto c = zuv::ApiClient::create(zuv.base_url());
  ASSERT_TRUE(c);
  c->set_credentials(zuv.username(), zuv.password());
  state->api_client->set(std::make_shared<zuv::ApiClient>(std::move(*c)));
  zuv.set_account(7, "Deneme Kurumu");
  worker.accept_tenant("Deneme Kurumu");
  auto headless = router(false);
  auto ok = post(*headless, "/api/sync_tenant_from_api", "");
  EXPECT_EQ(ok.status, 200u) << ok.body;
  auto entries = audits();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event, "tenant.sync_from_api");
  EXPECT_EQ(entries[0].actor_id, std::optional<std::int64_t>(user_id));
}
