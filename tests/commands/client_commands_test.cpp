// The client-mode commands and the application-state commands, through the dispatcher, against
// a loopback hub.
#include "client_runtime/config.hpp"
#include "client_runtime/runtime.hpp"
#include "commands/client.hpp"
#include "commands/zuv_session.hpp"
#include "commands/dispatcher.hpp"
#include "fakes/bkds_server.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/http_server.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

namespace quorel::test {
namespace {

using nlohmann::json;

const std::string kMasterHex(64, '5');

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fakes::FakeResponse answer_with(int status, std::string body, std::vector<std::pair<std::string, std::string>> h = {}) {
  fakes::FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(h);
  return r;
}

class ClientCommands : public ::testing::Test {
 protected:
  ClientCommands()
      : data_env_("XDG_DATA_HOME", (home_ / "data").string()),
        config_env_("XDG_CONFIG_HOME", (home_ / "config").string()),
        key_env_("QUOREL_MASTER_KEY", kMasterHex) {}
  ~ClientCommands() override { rt_.shutdown(); }

  commands::CommandReply call(const std::string& name, json args = json::object()) {
    return call_command(app_, name, std::move(args));
  }
  std::filesystem::path data_dir() const { return home_ / "data" / "quorel"; }
  void on(const std::string& method, const std::string& path, fakes::FakeResponse r) {
    hub_.on(method, path, [r](const fakes::FakeRequest&) { return r; });
  }
  // Client mode with a running runtime signed in at the loopback hub.
  std::shared_ptr<client_runtime::HubClient> install_runtime(std::optional<std::string> token = "tok") {
    client_runtime::ClientConfig c;
    c.mode = "client";
    c.hub_url = hub_.base_url();
    auto key = config::parse_key_hex(kMasterHex);
    auto made = client_runtime::new_hub_client(data_dir(), c, *key);
    EXPECT_TRUE(made);
    if (token) (*made)->set_session_token(*token);
    state_->client_runtime->set(*made);
    return *made;
  }

  TempDir home_;
  ScopedEnv data_env_, config_env_, key_env_;
  fakes::FakeHttpServer hub_;
  runtime::Runtime rt_{2};
  std::shared_ptr<core::AppState> state_ = std::make_shared<core::AppState>();
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  core::AppHandle app_{state_, shell_, rt_.executor(), runtime::system_clock()};
};

TEST_F(ClientCommands, SetupWritesClientJsonOnlyAfterASuccessfulSignIn) {
  on("GET", "/api/health", answer_with(200, R"({"status":"ok","version":"1.5.0"})"));
  on("POST", "/api/login", answer_with(401, R"({"error":"invalid_credentials"})"));
  const json args{{"hubUrl", " " + hub_.base_url() + "/ignored/path "}, {"username", " ayse "}, {"password", "bad"},
                  {"remember", true}};
  auto refused = call("client_setup", args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid_credentials");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "client.json"));
  EXPECT_EQ(*call("get_app_mode"), R"("hub")");

  on("POST", "/api/login", answer_with(200, R"({"user_id":3,"username":"Ayşe"})",
                                       {{"Set-Cookie", "quorel_session=s3; HttpOnly; Path=/"}}));
  auto done = call("client_setup", args);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "null");
  auto file = json::parse(slurp(data_dir() / "client.json"));
  EXPECT_EQ(file["mode"], "client");
  EXPECT_EQ(file["hub_url"], hub_.base_url());
  EXPECT_EQ(file["remembered_username"], "ayse");
  EXPECT_EQ(file["cached_user_id"], 3);
  EXPECT_EQ(file["persist_session"], true);
  EXPECT_TRUE(file.contains("session_token_enc"));
  EXPECT_EQ(json::parse(hub_.requests().back().body)["username"], " ayse ") << "the hub gets the name as typed";
  EXPECT_EQ(*call("get_app_mode"), R"("client")");
  EXPECT_FALSE(state_->client_runtime->has_value()) << "the running copy keeps its mode until restarted";

  EXPECT_EQ(call("client_setup", json{{"hubUrl", "ftp://x"}, {"username", "a"}, {"password", "b"}, {"remember", false}})
                .error(),
            "invalid_url");
  EXPECT_EQ(*call("client_reset"), "null");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "client.json"));
  EXPECT_EQ(*call("client_reset"), "null") << "nothing to remove is fine";
  EXPECT_EQ(*call("get_app_mode"), R"("hub")");
  std::filesystem::create_directories(data_dir());
  std::ofstream(data_dir() / "client.json") << "{broken";
  EXPECT_EQ(*call("get_app_mode"), R"("client")");
}

TEST_F(ClientCommands, ProbeInfoAndHubAddressChange) {
  on("GET", "/api/health", answer_with(200, R"({"status":"ok"})"));
  EXPECT_EQ(*call("client_probe_hub", json{{"url", hub_.base_url()}}),
            R"({"status":"ok","url":")" + hub_.base_url() + R"(","version":null})");
  EXPECT_EQ(call("client_probe_hub", json{{"url", "  "}}).error(), "empty_url");
  EXPECT_EQ(call("client_probe_hub", json{{"url", "http://127.0.0.1:1"}}).error(), "network_error");
  EXPECT_EQ(*call("client_info"), R"({"hub_url":null,"link_state":"reconnecting"})");
  EXPECT_EQ(call("client_set_hub_url", json{{"url", hub_.base_url()}}).error(), "client_not_ready");

  auto rt = install_runtime();
  EXPECT_EQ(*call("client_info"), R"({"hub_url":")" + hub_.base_url() + R"(","link_state":"reconnecting"})");
  rt->link_connected = true;
  EXPECT_EQ(json::parse(*call("client_info"))["link_state"], "connected");

  const std::string typed = "127.0.0.1:" + std::to_string(hub_.port()) + "/x";
  EXPECT_EQ(*call("client_set_hub_url", json{{"url", typed}}), "\"" + hub_.base_url() + "\"");
  EXPECT_EQ(json::parse(slurp(data_dir() / "client.json"))["hub_url"], hub_.base_url());
  on("GET", "/api/health", answer_with(404, "no"));
  EXPECT_EQ(call("client_set_hub_url", json{{"url", "http://127.0.0.1:9"}}).error(), "network_error");
  EXPECT_EQ(rt->client_hub_url(), hub_.base_url()) << "a failed probe changes nothing";
}

TEST_F(ClientCommands, ForwardedCallsAnswerTheHubsJsonAndErrorValues) {
  EXPECT_EQ(call("client_api_call", json{{"command", "x"}, {"args", nullptr}}).error(), "client_not_ready");
  auto rt = install_runtime();
  on("POST", "/api/list_educators", answer_with(200, R"([{"id":1,"name":"Ayşe"}])"));
  EXPECT_EQ(json::parse(*call("client_api_call", json{{"command", "list_educators"}, {"args", {{"a", 1}}}})),
            json::parse(R"([{"id":1,"name":"Ayşe"}])"));
  EXPECT_EQ(hub_.requests().back().body, R"({"a":1})");
  // The hub's answer goes on as its own bytes; the arguments as the bridge read them.
  const std::string as_sent = R"({"z":[1.50,"\u00e9"], "a":null})";
  on("POST", "/api/list_services", answer_with(200, as_sent));
  EXPECT_EQ(*call("client_api_call", json::parse(R"({"command":"list_services","args":{"b":{"y":2.50,"x":-3},"a":"ş"}})")),
            as_sent);
  EXPECT_EQ(hub_.requests().back().body, R"({"a":"ş","b":{"x":-3,"y":2.5}})");
  EXPECT_NE(call("client_api_call", json{{"command", "x"}}).error().text().find("missing required key args"), std::string::npos);

  on("POST", "/api/merge_people", answer_with(404, R"({"kind":"person_not_found","uuid":"u1"})"));
  auto kind = call("client_api_call", json{{"command", "merge_people"}, {"args", json::object()}});
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().value(), json::parse(R"({"kind":"person_not_found","uuid":"u1"})"));
  auto text = call("client_api_call", json{{"command", "Login"}, {"args", json::object()}});
  EXPECT_EQ(text.error().value(), json("invalid_command"));

  on("POST", "/api/list_educators", answer_with(401, ""));
  EXPECT_EQ(call("client_api_call", json{{"command", "list_educators"}, {"args", nullptr}}).error(), "unauthorized");
  auto calls = shell_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "emit:client_session_expired"), 1);
  EXPECT_FALSE(rt->client_mode_active());
}

TEST_F(ClientCommands, ExportWritesTheBodyWholeOrNotAtAll) {
  install_runtime();
  const auto dest = home_ / "report.xlsx";
  std::ofstream(dest) << "old report";
  on("POST", "/api/export_session_report_xlsx", answer_with(200, R"({"raw":"json bytes"})"));
  const json args{{"command", "export_session_report_xlsx"}, {"args", {{"date", "2026-01-02"}}}, {"destPath", dest.string()}};
  EXPECT_EQ(*call("client_export", args), "null");
  EXPECT_EQ(slurp(dest), R"({"raw":"json bytes"})");
  EXPECT_FALSE(std::filesystem::exists(home_ / "report.xlsx.part"));

  on("POST", "/api/export_session_report_xlsx", answer_with(404, R"({"kind":"no_data"})"));
  EXPECT_EQ(call("client_export", args).error().value(), json::parse(R"({"kind":"no_data"})"));
  EXPECT_EQ(slurp(dest), R"({"raw":"json bytes"})") << "a failed export leaves the file as it was";

  on("POST", "/api/export_session_report_xlsx", answer_with(200, "bytes"));
  auto missing = args;
  missing["destPath"] = (home_ / "no" / "such" / "r.xlsx").string();
  EXPECT_EQ(call("client_export", missing).error(), "write_failed: No such file or directory");

  on("POST", "/api/export_session_report_xlsx", answer_with(401, ""));
  EXPECT_EQ(call("client_export", args).error(), "unauthorized");
  auto calls = shell_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "emit:client_session_expired"), 1);
}

TEST_F(ClientCommands, BootStateOfClientModeAndTheMainWindow) {
  EXPECT_EQ(call("is_setup_complete").error(), "pool_unavailable");
  EXPECT_EQ(*call("get_startup_state"), R"({"status":"loading"})");
  state_->client_runtime->set(nullptr);  // client mode, client.json unusable
  EXPECT_EQ(*call("get_startup_state"), R"({"status":"needs_setup"})");
  EXPECT_EQ(*call("is_setup_complete"), "false");
  auto rt = install_runtime(std::nullopt);
  EXPECT_EQ(*call("get_startup_state"), R"({"status":"locked"})");
  EXPECT_EQ(*call("is_setup_complete"), "true");
  rt->set_session_token("t");
  EXPECT_EQ(*call("get_startup_state"), R"({"status":"ready"})");

  EXPECT_EQ(call("is_main_window_active").error(), "no main window");
  platform::WindowOptions o;
  o.label = "main";
  ASSERT_TRUE(shell_->build_window(o));
  EXPECT_EQ(*call("is_main_window_active"), "true");
  shell_->window("main")->set_minimized(true);
  EXPECT_EQ(*call("is_main_window_active"), "false");
  shell_->window("main")->set_minimized(false);
  ASSERT_TRUE(shell_->window("main")->hide());
  EXPECT_EQ(*call("is_main_window_active"), "false");
  shell_->fail("is_visible", "window gone");
  EXPECT_EQ(call("is_main_window_active").error(), "window gone");
}

TEST_F(ClientCommands, BkdsClientLoginSignsInHereAndHandsTheTokenToTheHub) {
  // A hub copy opens no browser: the refusal comes before anything else.
  EXPECT_EQ(call("bkds_client_login").error(), "not_available_in_hub_mode");
  state_->client_runtime->set(nullptr);
  EXPECT_EQ(call("bkds_client_login").error(), "client_not_ready");
  EXPECT_TRUE(hub_.requests().empty());

  auto rt = install_runtime();
  on("GET", "/api/session", answer_with(200, R"({"authenticated":true,"user_id":1,"username":"Ayşe"})"));
  on("POST", "/api/bkds_store_session", answer_with(200, R"({"ok":true})"));
  fakes::FakeBkdsServer bkds;
  bkds.set_login_delay_ms(200);
  commands::BkdsClientLoginSetup setup;
  setup.jobs.bkds_site = bkds.site_url();
  setup.headless = true;
  setup.jobs.token_poll = std::chrono::milliseconds(100);
  setup.jobs.token_settle = std::chrono::milliseconds(50);
  setup.jobs.token_limit = std::chrono::seconds(20);
  auto run = [&] {
    std::promise<commands::CommandReply> done;
    runtime::spawn(rt_.executor(), [](core::AppHandle a, commands::BkdsClientLoginSetup s,
                                      std::promise<commands::CommandReply>& d) -> runtime::awaitable<void> {
      d.set_value(co_await commands::bkds_client_login(std::move(a), std::move(s)));
    }(app_, setup, done));
    auto f = done.get_future();
    EXPECT_EQ(f.wait_for(test::scaled(std::chrono::seconds(60))), std::future_status::ready);
    return f.get();
  };
  auto signed_in = run();
  ASSERT_TRUE(signed_in) << signed_in.error().text();
  EXPECT_EQ(*signed_in, "null");
  auto sent = hub_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/api/session");
  EXPECT_EQ(sent[1].path, "/api/bkds_store_session");
  EXPECT_EQ(json::parse(sent[1].body)["refresh_token"], "ref-1");
  EXPECT_FALSE(rt->pending_bkds_token().has_value());

  // The hub dropped our session: the token waits for the next hub sign-in.
  on("POST", "/api/bkds_store_session", answer_with(401, R"({"error":"unauthorized"})"));
  auto expired = run();
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().text(), "session_expired_retry_after_login");
  EXPECT_EQ(rt->pending_bkds_token().get(), std::optional<std::string>("ref-1"));

  // A site that cannot be opened, and a wait that ends without a token: nothing goes to the hub.
  hub_.clear_requests();
  setup.jobs.bkds_site = "http://127.0.0.1:1";
  auto closed = run();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "login_cancelled");
  fakes::FakeBkdsServer never;
  never.set_login_delay_ms(-1);
  setup.jobs.bkds_site = never.site_url();
  setup.jobs.token_limit = std::chrono::milliseconds(500);
  auto timed_out = run();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().text(), "login_cancelled");
  for (const auto& r : hub_.requests()) EXPECT_NE(r.path, "/api/bkds_store_session");
}

}  // namespace
}  // namespace quorel::test
