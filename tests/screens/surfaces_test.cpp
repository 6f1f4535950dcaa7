#include "screens/fixture.hpp"

#include "commands/dispatcher.hpp"
#include "commands/setup.hpp"
#include "core/state.hpp"
#include "fakes/fake_shell.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "screens/registry.hpp"
#include "screens/repo.hpp"
#include "web_api/routes.hpp"
#include "web_api/sessions.hpp"
#include "web_api/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

// A producer that records what it is handed and ends when told to.
struct Recorded {
  std::mutex mu;
  std::vector<std::pair<std::string, std::int64_t>> started;  // kind of producer, screen id
  std::atomic<int> updates{0};
  std::atomic<int> running{0};
};

runtime::awaitable<void> recording_producer(screens::ProducerArgs args, std::shared_ptr<Recorded> rec) {
  ++rec->running;
  args.statuses->write([&](auto& m) {
    if (m) (*m)[args.record.id] = screens::ScreenRuntimeStatus{args.record.id, 0, true, std::nullopt};
  });
  for (;;) {
    if (args.inbox) {
      while (auto msg = args.inbox->try_recv()) {
        if (std::holds_alternative<screens::ScreenRecord>(*msg)) ++rec->updates;
      }
    }
    if (args.shutdown.current()) break;
    co_await runtime::system_clock()->sleep(5ms);
  }
  --rec->running;
}

class ScreenSurfaces : public ScreenDb {
 protected:
  runtime::Runtime rt{2};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  core::AppHandle handle{state, shell, rt.executor(), runtime::system_clock()};
  std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
  std::shared_ptr<screens::ScreenRegistry> registry;
  std::optional<runtime::Receiver<audit::AuditEntry>> audit_rx;
  ScopedEnv worker_env{"QUOREL_WORKER_URL", worker.base_url()};
  std::string token;

  void SetUp() override {
    ScreenDb::SetUp();
    screens::ProducerStarters starters;
    auto start = [this](const char* what) {
      return [this, what](screens::ProducerArgs a) {
        {
          std::lock_guard lk(rec->mu);
          rec->started.emplace_back(what, a.record.id);
        }
        return runtime::spawn(rt.executor(), recording_producer(std::move(a), rec));
      };
    };
    starters.local = start("local");
    starters.server = start("server");
    registry = std::make_shared<screens::ScreenRegistry>(pool_, "", kScreenServiceKey, kScreenMasterKey, starters);
    state->pool->set(pool_);
    state->master_key->set(kScreenMasterKey);
    state->screen_registry->set(registry);
    auto [atx, arx] = runtime::unbounded_channel<audit::AuditEntry>();
    state->audit_sender->set(atx);
    audit_rx.emplace(std::move(arx));
    commands::SetupContext context;
    context.signing_key = kScreenServiceKey;
    commands::install_setup_context(std::move(context));

    exec("INSERT INTO users (username, display_name, password_hash) VALUES ('yonetici', 'Yönetici', 'x')");
    auto user = *conn()->query_value<std::int64_t>("SELECT id FROM users WHERE username = 'yonetici'").value();
    token = web_api::new_session_token();
    auto c = conn();
    ASSERT_TRUE(web_api::insert_web_session(*c, web_api::sha256_hex(token), user, std::nullopt,
                                            web_api::session_expiry_text(1)));
  }
  void TearDown() override {
    commands::install_setup_context({});
    for (auto id : std::vector<std::int64_t>{1, 2, 3, 4, 5}) run_async(screens::stop_screen_producer(registry, id));
    rt.shutdown();
  }

  commands::CommandReply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto p = std::make_shared<std::promise<commands::CommandReply>>();
    auto f = p->get_future();
    commands::invoke_command(handle, commands::Invocation(name, args.dump(),
                                                          [p](commands::CommandReply r) { p->set_value(std::move(r)); }));
    if (f.wait_for(test::scaled(60s)) != std::future_status::ready) throw std::runtime_error("no answer: " + name);
    return f.get();
  }

  std::shared_ptr<http::Router> router() {
    auto web = std::make_shared<web_api::WebServerState>(0, pool_, core::EventHub{handle, state->events},
                                                         kScreenMasterKey, web_api::AccountService{}, rt.executor(),
                                                         runtime::system_clock());
    web->screen_registry = state->screen_registry;
    web->audit_sender = state->audit_sender;
    return web_api::build_api_router(web);
  }

  http::Response post(http::Router& r, const std::string& path, std::string body) {
    http::Request req;
    req.method = "POST";
    req.path = path;
    req.target = path;
    req.headers.emplace_back("cookie", "quorel_session=" + token);
    req.headers.emplace_back("content-type", "application/json");
    req.body = std::move(body);
    return run_async(r.dispatch(req), 60s);
  }

  // The running count once the started tasks had their first turn.
  int running_settled(int want) {
    eventually([&] { return rec->running.load() == want; });
    return rec->running.load();
  }

  std::vector<std::string> audit_events() {
    std::vector<std::string> out;
    while (auto e = audit_rx->try_recv()) out.push_back(e->event);
    return out;
  }

  static nlohmann::json input_json(const std::string& name, const std::string& mode = "local") {
    return {{"name", name}, {"kind", "live_feed"},   {"mode", mode},      {"password", "gizli"},
            {"role_filter", "all"}, {"name_display", "masked"}, {"enabled", true}, {"config_json", "{}"}};
  }
};

TEST_F(ScreenSurfaces, CommandsAndRoutesAnswerTheSameJson) {
  auto r = router();
  auto made = call("create_screen", {{"input", input_json("Hol")}});
  ASSERT_TRUE(made) << made.error();
  auto detail = nlohmann::json::parse(*made);
  EXPECT_EQ(detail["password"], "");
  EXPECT_EQ(detail["access_code"].get<std::string>().size(), 8u);
  auto id = detail["id"].get<std::int64_t>();

  auto web_made = post(*r, "/api/create_screen", nlohmann::json{{"input", input_json("Sunucu", "server")}}.dump());
  ASSERT_EQ(web_made.status, 200u) << web_made.body;

  auto list = call("list_screens");
  ASSERT_TRUE(list);
  EXPECT_EQ(post(*r, "/api/list_screens", "{}").body, *list);
  EXPECT_EQ(nlohmann::json::parse(*list).size(), 2u);
  auto one = call("get_screen", {{"id", id}});
  ASSERT_TRUE(one);
  EXPECT_EQ(post(*r, "/api/get_screen", nlohmann::json{{"id", id}}.dump()).body, *one);
  auto runtime_list = call("list_screen_runtime");
  ASSERT_TRUE(runtime_list);
  EXPECT_EQ(nlohmann::json::parse(*runtime_list).size(), 2u);
  EXPECT_EQ(post(*r, "/api/list_screen_runtime", "{}").body, *runtime_list);
  {
    std::lock_guard lk(rec->mu);
    ASSERT_EQ(rec->started.size(), 2u);
    EXPECT_EQ(rec->started[0].first, "local");
    EXPECT_EQ(rec->started[1].first, "server");
  }
  // The registration reply's relay address became the registry's default.
  EXPECT_EQ(registry->relay_url.get(), "wss://relay.new/ws");
  EXPECT_EQ(audit_events(), (std::vector<std::string>{"screen.create", "screen.create"}));

  state->screen_registry->take();
  EXPECT_EQ(*call("list_screen_runtime"), "[]");
  state->pool->take();
  EXPECT_EQ(call("list_screens").error(), "pool not ready");
}

TEST_F(ScreenSurfaces, UpdatesReachTheRunningProducer) {
  auto made = call("create_screen", {{"input", input_json("Yerel")}});
  ASSERT_TRUE(made) << made.error();
  auto id = nlohmann::json::parse(*made)["id"].get<std::int64_t>();
  // Same password, local screen: the record goes to the running producer, no restart.
  auto renamed = call("update_screen", {{"id", id}, {"input", input_json("Yeni")}});
  ASSERT_TRUE(renamed) << renamed.error();
  eventually([&] { return rec->updates != 0; });
  EXPECT_EQ(rec->updates.load(), 1);
  {
    std::lock_guard lk(rec->mu);
    EXPECT_EQ(rec->started.size(), 1u);
  }
  // Switched off: stopped, and its status is gone.
  ASSERT_TRUE(call("set_screen_enabled", {{"id", id}, {"enabled", false}}));
  EXPECT_EQ(running_settled(0), 0);
  EXPECT_EQ(*call("list_screen_runtime"), "[]");
  ASSERT_TRUE(call("set_screen_enabled", {{"id", id}, {"enabled", true}}));
  EXPECT_EQ(running_settled(1), 1);
  // A new password restarts it.
  ASSERT_TRUE(call("set_screen_password", {{"id", id}, {"newPassword", "yeni"}}));
  {
    std::lock_guard lk(rec->mu);
    EXPECT_EQ(rec->started.size(), 3u);
  }
  EXPECT_EQ(running_settled(1), 1);
  ASSERT_TRUE(call("delete_screen", {{"id", id}}));
  EXPECT_EQ(running_settled(0), 0);
  EXPECT_EQ(count_screens(), 0);
  EXPECT_EQ(audit_events(), (std::vector<std::string>{"screen.create", "screen.update", "screen.set_enabled",
                                                       "screen.set_enabled", "screen.set_password", "screen.delete"}));
}

TEST_F(ScreenSurfaces, RouteFailuresAndBadInput) {
  LogCapture logs("error");
  auto r = router();
  auto blank = input_json(" ");
  auto refused = post(*r, "/api/create_screen", nlohmann::json{{"input", blank}}.dump());
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body, R"({"error":"name_empty"})");
  auto tracking = input_json("Servis");
  tracking["kind"] = "service_tracking";
  auto hidden = post(*r, "/api/create_screen", nlohmann::json{{"input", tracking}}.dump());
  EXPECT_EQ(hidden.status, 500u);
  EXPECT_EQ(hidden.body, R"({"error":"internal_error"})");

  worker.script({fakes::FakeResponse::json("{}", 409)});
  auto conflict = post(*r, "/api/create_screen", nlohmann::json{{"input", input_json("X")}}.dump());
  EXPECT_EQ(conflict.status, 500u);

  auto no_key = input_json("Y");
  no_key.erase("enabled");
  EXPECT_EQ(post(*r, "/api/create_screen", nlohmann::json{{"input", no_key}}.dump()).status, 422u);
  EXPECT_TRUE(call("create_screen", {{"input", no_key}}).error().text().starts_with("invalid args `input` for command `create_screen`"));
  EXPECT_EQ(post(*r, "/api/update_screen", nlohmann::json{{"id", 99}, {"input", input_json("Z")}}.dump()).status, 500u);

  EXPECT_EQ(post(*r, "/api/delete_screen", R"({"id":99})").body, R"({"ok":true})");
  EXPECT_EQ(post(*r, "/api/set_screen_enabled", R"({"id":99,"enabled":true})").body, R"({"ok":true})");
  EXPECT_EQ(post(*r, "/api/set_screen_password", R"({"id":99,"new_password":""})").status, 500u);
  EXPECT_EQ(post(*r, "/api/regenerate_access_code", R"({"id":99})").status, 500u);
  // Each change without a refusal of its own logs its failure under the screens' target, in its words.
  auto logged = [&](std::string_view words) {
    std::size_t n = 0;
    for (const auto& line : logs.lines())
      n += line.find("web_server::api_screens") != std::string::npos && line.find(words) != std::string::npos;
    return n;
  };
  EXPECT_EQ(logged("screen api set_password hatası: "), 1u);
  EXPECT_EQ(logged("screen api regenerate hatası: "), 1u);
  EXPECT_EQ(count_screens(), 0);
  EXPECT_EQ(audit_events(), (std::vector<std::string>{"screen.delete", "screen.set_enabled"}));
}

TEST_F(ScreenSurfaces, NetworkInfo) {
  auto r = router();
  exec("UPDATE app_settings SET web_port = 70000, relay_url = NULL, presence_url = NULL WHERE id = 1");
  auto info = call("get_network_info");
  ASSERT_TRUE(info) << info.error();
  auto j = nlohmann::json::parse(*info);
  EXPECT_EQ(j["web_port"], 8080);
  EXPECT_TRUE(j["relay_url"].is_null());
  EXPECT_TRUE(j["presence_url"].is_null());
  EXPECT_EQ(j["worker_url"], worker.base_url());
  EXPECT_EQ(post(*r, "/api/get_network_info", "{}").body, *info);
  exec("UPDATE app_settings SET web_port = 0 WHERE id = 1");
  EXPECT_EQ(nlohmann::json::parse(*call("get_network_info"))["web_port"], 0);
}

// The ports are the servers' own: the setting, unless the run moved the server (--lan-port for
// the screen link's port, --web-port for the web server's).
TEST_F(ScreenSurfaces, NetworkInfoPortsFollowTheServers) {
  auto r = router();
  exec("UPDATE app_settings SET desktop_port = 8899, web_port = 8181 WHERE id = 1");
  struct Case {
    const char* member;
    std::optional<std::uint16_t> platform::RunOverrides::*moved_by;
    int stored;
  };
  for (const auto& c : {Case{"port", &platform::RunOverrides::lan_port, 8899},
                        Case{"web_port", &platform::RunOverrides::web_port, 8181}}) {
    auto& overrides = platform::run_overrides();
    overrides.lan_port.reset();
    overrides.web_port.reset();
    EXPECT_EQ(nlohmann::json::parse(*call("get_network_info"))[c.member], c.stored) << c.member;
    overrides.*c.moved_by = std::uint16_t{19123};
    auto moved = call("get_network_info");
    auto web = post(*r, "/api/get_network_info", "{}").body;
    overrides.*c.moved_by = std::nullopt;
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(nlohmann::json::parse(*moved)[c.member], 19123) << c.member;
    EXPECT_EQ(nlohmann::json::parse(web)[c.member], 19123) << c.member;
  }
}

TEST_F(ScreenSurfaces, RegistryStartAllAndRaces) {
  raw_screen("AAAAAAAA");
  raw_screen("BBBBBBBB", "live_feed", "server");
  raw_screen("CCCCCCCC", "live_feed", "local", 0);
  ASSERT_TRUE(run_async(screens::screen_registry_start_all(registry)));
  EXPECT_EQ(running_settled(2), 2);
  // Two starts of one screen leave one producer.
  auto row = screens::get_screen_row(pool(), 1);
  ASSERT_TRUE(row);
  run_async(screens::start_screen_producer(registry, *row));
  EXPECT_EQ(running_settled(2), 2);
  // A disabled record stops a running producer.
  row->enabled = false;
  run_async(screens::start_screen_producer(registry, *row));
  EXPECT_EQ(running_settled(1), 1);
  // A row that cannot be read starts none.
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE screens SET kind = 'Bogus' WHERE id = 1");
  run_async(screens::stop_screen_producer(registry, 2));
  auto failed = run_async(screens::screen_registry_start_all(registry));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "invalid kind value: Bogus");
  EXPECT_EQ(running_settled(0), 0);
}

}  // namespace
}  // namespace quorel::test
