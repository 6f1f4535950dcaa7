#include "commands/dispatcher.hpp"
#include "plan_import/wecos_session.hpp"
#include "support/commands.hpp"
#include "desktop/window_debug_log.hpp"
#include "support/db.hpp"
#include "db/migrations/catalog.hpp"
#include "db/upgrade.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/http_server.hpp"
#include "runtime/runtime.hpp"
#include "support/test_support.hpp"
#include "zuv/scan.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <iostream>
#include <set>

using namespace quorel;
using namespace quorel::core;
using namespace quorel::commands;
using namespace quorel::desktop;

namespace {

// Runs invocations against a state of its own on a small runtime.
struct Harness {
  runtime::Runtime rt{2};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<test::FakeShell> shell = std::make_shared<test::FakeShell>();
  AppHandle app{state, shell, rt.executor(), runtime::system_clock()};

  ~Harness() { rt.shutdown(); }

  // Calls through the shell's side of the bridge and waits for the answer.
  CommandReply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return test::call_command(app, name, std::move(args));
  }
};

std::string error_of(const CommandReply& r) { return r ? std::string("<answered ") + *r + ">" : r.error().text(); }

}  // namespace

TEST(CommandTable, EveryNameIsFoundExactlyAndOnlyThat) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 159u);
  std::set<std::string_view> names;
  std::vector<std::string_view> synchronous;
  for (const auto& c : table) {
    names.insert(c.name);
    const CommandEntry* found = find_command(std::string(c.name));  // a copy: compared by content
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found, &c) << c.name;
    if (c.mode == CommandMode::synchronous) synchronous.push_back(c.name);
    // The same name with its last byte changed is another name.
    std::string near(c.name);
    near.back() = near.back() == 'z' ? 'y' : 'z';
    EXPECT_EQ(find_command(near), nullptr) << near;
  }
  EXPECT_EQ(names.size(), 159u);
  EXPECT_EQ(synchronous, (std::vector<std::string_view>{"restart_app", "open_external_url", "log_window_debug_event",
                                                        "report_command_failure"}));
  EXPECT_NE(find_command("login"), nullptr);
  EXPECT_NE(find_command("compute_actual_plans_for_date_with_overrides"), nullptr);
  EXPECT_NE(find_command("compute_actual_plans_for_date"), find_command("compute_actual_plans_for_date_with_overrides"));
}

TEST(CommandTable, NearNamesAreNotFound) {
  for (const std::string& name : std::vector<std::string>{"Login", "login ", " login", "lo gin", "LOGIN", "", "logi", "restarts", "abcdefg",
                           "abcdefgh", "abcdefghi", "compute_actual_plans_for_date_with_overridess",
                           std::string(200, 'a'), std::string("login\0", 6)}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

TEST(Dispatcher, UnknownNameGetsTheShellTextWithTheNameAsSent) {
  Harness h;
  for (std::string name : {"Login", "login ", "get_startup_State", ""}) {
    EXPECT_EQ(error_of(h.call(name)), "Command " + name + " not found");
  }
  EXPECT_EQ(error_of(h.call("Login")), "Command Login not found");
  // The dispatcher itself leaves an unknown invocation unanswered for the bridge.
  bool answered = false;
  Invocation inv("Login", "{}", [&](CommandReply) { answered = true; });
  EXPECT_FALSE(dispatch_command(h.app, std::move(inv)));
  EXPECT_FALSE(answered);
}

TEST(Dispatcher, ArgumentErrorsHaveTheShellTextAndStopTheCommand) {
  Harness h;
  EXPECT_EQ(error_of(h.call("open_external_url")),
            "invalid args `url` for command `open_external_url`: command open_external_url missing required key url");
  EXPECT_EQ(error_of(h.call("open_external_url", {{"url", 5}})),
            "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(h.call("report_command_failure", {{"kind", "x"}})),
            "invalid args `command` for command `report_command_failure`: command report_command_failure missing "
            "required key command");
  EXPECT_EQ(error_of(h.call("log_window_debug_event", {{"event", "boot"}, {"detail", true}})),
            "invalid args `detail` for command `log_window_debug_event`: invalid type: boolean `true`, expected a "
            "string");
  // Arguments that are no object at all are missing arguments.
  EXPECT_EQ(error_of(h.call("open_external_url", nlohmann::json::array())),
            "invalid args `url` for command `open_external_url`: command open_external_url missing required key url");
  // Only http(s) is opened; the handler's own error comes back unchanged.
  EXPECT_EQ(error_of(h.call("open_external_url", {{"url", "file:///etc/passwd"}})),
            "izin verilmeyen URL: file:///etc/passwd");
}

TEST(Dispatcher, SynchronousCommandsAnswerBeforeTheDispatcherReturns) {
  Harness h;
  test::TempDir dir;
  test::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  std::optional<CommandReply> got;
  Invocation inv("report_command_failure", R"({"command":"list_individuals","kind":"pool_unavailable"})",
                 [&](CommandReply r) { got = std::move(r); });
  EXPECT_TRUE(dispatch_command(h.app, std::move(inv)));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value_or("<error>"), "null");

  got.reset();
  Invocation log_inv("log_window_debug_event", R"({"event":"boot"})", [&](CommandReply r) { got = std::move(r); });
  EXPECT_TRUE(dispatch_command(h.app, std::move(log_inv)));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value_or("<error>"), "null");
}

TEST(Dispatcher, TaskCommandsAnswerLaterAndSideBySide) {
  Harness h;
  // Task commands answer from the runtime; two at once both answer.
  std::vector<std::future<CommandReply>> answers;
  for (int i = 0; i < 2; ++i) {
    auto p = std::make_shared<std::promise<CommandReply>>();
    answers.push_back(p->get_future());
    invoke_command(h.app, Invocation("get_startup_state", "{}",
                                     [p](CommandReply r) { p->set_value(std::move(r)); }));
  }
  for (auto& f : answers) {
    ASSERT_EQ(f.wait_for(test::scaled(std::chrono::seconds(20))), std::future_status::ready);
    EXPECT_EQ(f.get().value_or("<error>"), R"({"status":"loading"})");
  }
  auto range = h.call("suggest_ip_range");
  ASSERT_TRUE(range) << range.error();
  EXPECT_TRUE(*range == "null" || range->starts_with(R"({"start":")")) << *range;
}

TEST(Dispatcher, StartupStateFollowsTheDatabase) {
  Harness h;
  test::TempDir dir;
  auto path = dir / "quorel.db";
  auto pool = test::open_test_pool(path);
  ASSERT_TRUE(db::upgrade_schema(pool, path, db::migrations::all(), db::LegacyPolicy::Heal));
  auto status = [&] { return h.call("get_startup_state").value_or("<error>"); };

  EXPECT_EQ(status(), R"({"status":"loading"})");
  h.state->pool->set(pool);
  EXPECT_EQ(status(), R"({"status":"needs_setup"})");
  ASSERT_TRUE(pool->execute(
      "INSERT INTO credentials (id, username, password_cipher, password_nonce, server_url) "
      "VALUES (1, 'zuv', x'00', x'00', 'http://10.0.0.2')"));
  EXPECT_EQ(status(), R"({"status":"needs_setup"})");  // no tenant yet
  ASSERT_TRUE(pool->execute("UPDATE app_settings SET tenant = ?1 WHERE id = 1", std::string(" \t\xc2\xa0 ")));
  EXPECT_EQ(status(), R"({"status":"needs_setup"})");  // blank is no tenant
  ASSERT_TRUE(pool->execute("UPDATE app_settings SET tenant = 'kurum' WHERE id = 1"));
  EXPECT_EQ(status(), R"({"status":"needs_local_user"})");
  ASSERT_TRUE(pool->execute(
      "INSERT INTO users (username, display_name, password_hash) VALUES ('ayse', 'Ayşe', 'x')"));
  EXPECT_EQ(status(), R"({"status":"locked"})");
  h.state->local_session->set(LocalSession{"ayse", 1});
  EXPECT_EQ(status(), R"({"status":"ready"})");

  // A query that fails is answered as its error text.
  ASSERT_TRUE(pool->execute_batch("DROP TABLE users"));
  auto r = h.call("get_startup_state");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no such table: main.users");
}

// Every name of the table answers, even with no arguments and nothing installed: a command with
// a handler answers through it (an error is an answer), one without says clearly that it is not
// built yet. A name that found nothing, or that never answered, is a fault.
TEST(Dispatcher, EveryCommandOfTheTableAnswers) {
  Harness h;
  for (const auto& c : command_table()) {
    std::string n(c.name);
    CommandReply r;
    try {
      r = h.call(n);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_NE(error_of(r), command_not_found(n));
    if (c.has_handler()) {
      EXPECT_NE(error_of(r), not_available_yet(n)) << "a handler that is not used: " << n;
    } else {
      EXPECT_EQ(error_of(r), not_available_yet(n));
    }
  }
  EXPECT_EQ(not_available_yet("login"), "not available yet: the command login has no handler in this build");
}

namespace {

// Both scan ports listening on 127.0.0.10, with an HTTP answer on the first.
TEST(Dispatcher, ScanIpRangeAnswersTheFirstHostThatAnswersOnBothPorts) {
  Harness h;
  std::optional<fakes::FakeHttpServer> web;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor second(io);
  try {
    web.emplace("127.0.0.10", zuv::kZuvProbePorts[0]);
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.10"), zuv::kZuvProbePorts[1]);
    second.open(ep.protocol());
    second.bind(ep);
    second.listen();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "the scan's fixed ports are taken on 127.0.0.10: " << e.what();
  }
  EXPECT_EQ(h.call("scan_ip_range_for_zuv", {{"start", "127.0.0.8"}, {"end", "127.0.0.11"}}).value_or("<error>"),
            "\"http://127.0.0.10:3000\"");
  // A range that runs backwards or is too long is no range: nothing is probed.
  EXPECT_EQ(h.call("scan_ip_range_for_zuv", {{"start", "127.0.0.11"}, {"end", "127.0.0.8"}}).value_or("<error>"),
            "null");
  EXPECT_EQ(h.call("scan_ip_range_for_zuv", {{"start", "127.0.0.0"}, {"end", "127.0.4.0"}}).value_or("<error>"),
            "null");
  EXPECT_FALSE(h.call("scan_ip_range_for_zuv", {{"start", "127.0.0.8"}}));
  // Probes still in flight when the scan answered end within their own bounds (at most 1.3 s);
  // the runtime must not be stopped under them: it runs until they are done.
  EXPECT_TRUE(h.rt.drain(std::chrono::seconds(10)));
}

}  // namespace

TEST(Dispatcher, WecosSessionStatusReadsOnlyWhenTheSessionWasObtained) {
  Harness h;
  test::TempDir dir;
  auto path = dir / "quorel.db";
  auto pool = test::open_test_pool(path);
  ASSERT_TRUE(db::upgrade_schema(pool, path, db::migrations::all(), db::LegacyPolicy::Heal));
  EXPECT_EQ(error_of(h.call("wecos_session_status")), "pool_unavailable");
  h.state->pool->set(pool);
  EXPECT_EQ(h.call("wecos_session_status").value_or("<error>"), "null");
  config::Key32 key{};
  ASSERT_TRUE(plan_import::store_wecos_session(*pool, key, "oturum", "K42"));
  auto when = h.call("wecos_session_status");
  ASSERT_TRUE(when) << error_of(when);
  auto text = nlohmann::json::parse(*when).get<std::string>();
  EXPECT_EQ(text, *pool->acquire().value()->query_value<std::string>("SELECT obtained_at FROM wecos_session"));
  EXPECT_EQ(text.size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
}
