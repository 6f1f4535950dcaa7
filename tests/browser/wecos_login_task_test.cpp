// The WEÇOS sign-in commands and their task: headless chromium against the loopback WEÇOS
// sign-in page, the session stored in a real SQLCipher file or handed to a loopback hub, the
// shell events as the window receives them.
#include "client_runtime/config.hpp"
#include "client_runtime/runtime.hpp"
#include "commands/wecos_login.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/http_server.hpp"
#include "fakes/wecos_server.hpp"
#include "plan_import/wecos_session.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

using namespace quorel;
using namespace std::chrono_literals;

namespace {

const config::Key32 kKey = [] {
  config::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(3 * i + 5);
  return k;
}();

struct SignIn {
  runtime::Runtime rt{2};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::shared_ptr<test::FakeShell> shell = std::make_shared<test::FakeShell>();
  core::AppHandle app{state, shell, rt.executor(), runtime::system_clock()};
  test::TempDir dir;
  fakes::FakeWecosServer wecos{"oturum-7", "K42"};
  mutable std::mutex mu;
  std::vector<std::string> events;  // "name payload"
  std::vector<int> pids;            // every browser the sign-ins started

  SignIn() {
    shell->add_emit_listener([this](std::string_view name, const std::string& payload) {
      std::lock_guard lk(mu);
      events.push_back(std::string(name) + " " + payload);
    });
  }
  ~SignIn() {
    // Whatever a case left running ends before the runtime goes.
    (void)test::call_command(app, "wecos_cancel_login");
    test::eventually([&] { return !state->wecos_login->has_value() && finals() == starts; }, 15s);
    rt.shutdown();
  }

  void with_database() {
    pool = test::open_migrated_pool(dir / "quorel.db");
    state->pool->set(pool);
    state->master_key->set(kKey);
  }

  commands::WecosLoginSetup setup() {
    commands::WecosLoginSetup s;
    s.base_url = wecos.base_url() + "/";
    s.profiles_root = dir / "browser-profiles";
    s.timings = {100ms, 50ms, 30s};
    s.launch = [this, root = s.profiles_root]() {
      auto b = platform::launch_headless_browser(root);
      if (b) {
        std::lock_guard lk(mu);
        pids.push_back((*b)->pid());
      }
      return b;
    };
    return s;
  }

  commands::CommandReply start(std::optional<commands::WecosLoginSetup> s = std::nullopt) {
    auto reply = test::run_async(commands::start_wecos_login(app, s ? std::move(*s) : setup()));
    if (reply) ++starts;
    return reply;
  }

  std::vector<std::string> seen() const {
    std::lock_guard lk(mu);
    return events;
  }
  std::size_t finals() const {
    std::size_t n = 0;
    for (const auto& e : seen()) n += e.starts_with("wecos_login_done ") || e.starts_with("wecos_login_error ");
    return n;
  }
  bool waiting_for(const std::string& event, std::size_t count = 1) {
    return test::eventually([&] {
      std::size_t n = 0;
      for (const auto& e : seen()) n += e == event;
      return n >= count;
    }, 20s);
  }
  bool browsers_gone() {
    return test::eventually([&] {
      std::lock_guard lk(mu);
      for (int pid : pids)
        if (::kill(pid, 0) == 0) return false;
      return true;
    }, 15s);
  }

  std::shared_ptr<db::Pool> pool;
  std::size_t starts = 0;
};

const std::string kOpening = R"(wecos_login_progress {"message":"Tarayıcı açılıyor","phase":"opening"})";
const std::string kWaiting = R"(wecos_login_progress {"message":"WEÇOS girişi bekleniyor","phase":"login_wait"})";

std::string error_of(const commands::CommandReply& r) { return r ? "<answered " + *r + ">" : r.error().text(); }

}  // namespace

TEST(WecosLoginTask, SignsInStoresTheSessionAndClosesTheWindow) {
  SignIn s;
  s.with_database();
  s.wecos.set_login("ok", 300);
  ASSERT_EQ(s.start().value_or("<error>"), "null");
  ASSERT_TRUE(s.waiting_for("wecos_login_done null")) << testing::PrintToString(s.seen());
  EXPECT_EQ(s.seen(), (std::vector<std::string>{kOpening, kWaiting, "wecos_login_done null"}));
  auto stored = plan_import::load_stored_wecos_session(*s.pool, kKey);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->wecos_user, "oturum-7");
  EXPECT_EQ(stored->krm_kod, "K42");
  auto conn = s.pool->acquire().value();
  EXPECT_EQ(*conn->query_value<std::string>("SELECT tc_no FROM wecos_session WHERE id = 1"), "");
  EXPECT_FALSE(s.state->wecos_login->has_value());
  EXPECT_TRUE(s.browsers_gone());
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::is_empty(s.dir / "browser-profiles"); }, 10s));
}

// The record is there from the start: a second start is refused while the user still signs in,
// a cancel then closes that window and ends the task with one error, and the old task leaves
// the record of a sign-in started after the cancel alone.
TEST(WecosLoginTask, OneSignInAtATimeAndACancelEndsTheWaitingWindow) {
  SignIn s;
  s.with_database();
  s.wecos.set_login("never");
  ASSERT_EQ(s.start().value_or("<error>"), "null");
  ASSERT_TRUE(s.waiting_for(kWaiting));
  EXPECT_EQ(error_of(s.start()), "already_running");
  EXPECT_EQ(test::call_command(s.app, "wecos_cancel_login").value_or("<error>"), "null");
  EXPECT_FALSE(s.state->wecos_login->has_value());
  ASSERT_EQ(s.start().value_or("<error>"), "null");  // at once, before the first task has ended
  ASSERT_TRUE(s.waiting_for(R"(wecos_login_error {"message":"giris_iptal"})"));
  ASSERT_TRUE(s.waiting_for(kWaiting, 2));
  EXPECT_TRUE(s.state->wecos_login->has_value()) << "the first task cleared the second sign-in's record";
  EXPECT_EQ(s.finals(), 1u);
  {
    std::lock_guard lk(s.mu);
    ASSERT_EQ(s.pids.size(), 2u);
  }
  EXPECT_TRUE(test::eventually([&] { return ::kill(s.pids[0], 0) != 0; }, 15s)) << "the cancelled window stays open";
  EXPECT_EQ(::kill(s.pids[1], 0), 0);
  EXPECT_EQ(test::call_command(s.app, "wecos_cancel_login").value_or("<error>"), "null");
  ASSERT_TRUE(s.waiting_for(R"(wecos_login_error {"message":"giris_iptal"})", 2));
  EXPECT_TRUE(s.browsers_gone());
  EXPECT_FALSE(plan_import::load_stored_wecos_session(*s.pool, kKey)) << "a cancelled sign-in stores nothing";
  EXPECT_EQ(test::call_command(s.app, "wecos_cancel_login").value_or("<error>"), "null") << "nothing under way";
}

TEST(WecosLoginTask, FailuresEndInOneErrorAndStoreNothing) {
  SignIn s;
  s.with_database();
  ASSERT_TRUE(plan_import::store_wecos_session(*s.pool, kKey, "eski", "K1"));

  // No browser: the error right after "opening".
  auto missing = s.setup();
  missing.launch = [] {
    return platform::launch_browser_with({.headless = true, .profiles_root = "/nonexistent-root/p",
                                          .executable = std::filesystem::path("/nonexistent/chromium")});
  };
  ASSERT_EQ(s.start(std::move(missing)).value_or("<error>"), "null");
  ASSERT_TRUE(test::eventually([&] { return s.finals() == 1; }, 20s));
  auto events = s.seen();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], kOpening);
  EXPECT_TRUE(events[1].starts_with(R"(wecos_login_error {"message":"browser launch: )")) << events[1];
  EXPECT_TRUE(test::eventually([&] { return !s.state->wecos_login->has_value(); }, 5s));

  // Signed in, but the store fails: the window still closes and the slot empties first.
  s.wecos.set_login("ok", 0);
  ASSERT_TRUE(s.pool->execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON wecos_session BEGIN SELECT RAISE(ABORT, 'kayit reddedildi'); END;"
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON wecos_session BEGIN SELECT RAISE(ABORT, 'kayit reddedildi'); END;"));
  ASSERT_EQ(s.start().value_or("<error>"), "null");
  ASSERT_TRUE(test::eventually([&] { return s.finals() == 2; }, 20s));
  events = s.seen();
  EXPECT_NE(events.back().find("kayit reddedildi"), std::string::npos) << events.back();
  EXPECT_TRUE(events.back().starts_with("wecos_login_error ")) << events.back();
  EXPECT_FALSE(s.state->wecos_login->has_value());
  EXPECT_TRUE(s.browsers_gone());
  auto kept = plan_import::load_stored_wecos_session(*s.pool, kKey);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->wecos_user, "eski");
}

TEST(WecosLoginTask, RefusalsComeBeforeAnyBrowser) {
  SignIn s;
  EXPECT_EQ(error_of(s.start()), "pool_unavailable");
  s.state->pool->set(test::open_migrated_pool(s.dir / "quorel.db"));
  EXPECT_EQ(error_of(s.start()), "master_key_unavailable");
  s.state->client_runtime->set(nullptr);  // client mode whose hub client could not be built
  EXPECT_EQ(error_of(s.start()), "client_not_ready");
  s.state->client_runtime->take();
  s.state->master_key->set(kKey);
  s.state->wecos_login->set(core::WecosLogin{});
  EXPECT_EQ(error_of(s.start()), "already_running");
  s.state->wecos_login->take();
  EXPECT_TRUE(s.seen().empty());
  EXPECT_FALSE(std::filesystem::exists(s.dir / "browser-profiles"));
}

TEST(WecosLoginTask, ClientModeHandsTheSessionToTheHub) {
  SignIn s;
  fakes::FakeHttpServer hub;
  hub.on("GET", "/api/session", [](const fakes::FakeRequest&) { return fakes::FakeResponse::json(R"({"authenticated":false})"); });
  hub.on("POST", "/api/wecos_store_session", [](const fakes::FakeRequest&) { return fakes::FakeResponse::json("{}"); });
  client_runtime::ClientConfig config;
  config.mode = "client";
  config.hub_url = hub.base_url();
  auto rt = client_runtime::new_hub_client(s.dir.path(), config, kKey);
  ASSERT_TRUE(rt) << rt.error();
  s.state->client_runtime->set(*rt);
  s.wecos.set_login("ok", 0);
  ASSERT_EQ(s.start().value_or("<error>"), "null");
  ASSERT_TRUE(s.waiting_for("wecos_login_done null")) << testing::PrintToString(s.seen());
  auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/session");
  EXPECT_EQ(requests[1].path, "/api/wecos_store_session");
  auto body = nlohmann::json::parse(requests[1].body);
  EXPECT_EQ(body["wecos_user"], "oturum-7");
  EXPECT_EQ(body["krm_kod"], "K42");
  EXPECT_TRUE(s.browsers_gone());
}
