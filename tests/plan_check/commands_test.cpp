// The plan_check_run command as the shell calls it, against the loopback Lila server and a real
// migrated SQLCipher file: a run with the source and lesson-hour checks end to end, the one provider
// permit while a blocked provider holds it, and the permit back after an error and a cancellation.
#include "auto_sync/lock.hpp"
#include "commands/plan_check.hpp"
#include "core/app.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/lila_server.hpp"
#include "plan_check/run.hpp"
#include "plan_import/credentials.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace quorel::test {
namespace {

using namespace std::chrono;

class PlanCheckCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = open_migrated_pool(dir / "q.db");
    key.fill(9);
    state->master_key->set(key);
    state->pool->set(pool);
    // 2025-03-12 12:00 at +03:00: the checked days are past.
    clock->set_system_now(sys_days{year{2025} / 3 / 12} + hours(9));
    shell->add_emit_listener([this](std::string_view name, const std::string& payload) {
      std::lock_guard lk(mu);
      events.push_back(std::string(name) + " " + payload);
    });

    sql("INSERT OR IGNORE INTO app_settings (id) VALUES (1)");
    sql("UPDATE app_settings SET external_provider = 'lila' WHERE id = 1");
    sql("INSERT INTO individuals (uuid, full_name, full_name_plain, identity_number_plain, individual_type) VALUES "
        "('edu', '***', 'Ayşe Öğretmen', '10000002001', 2), ('ali', '***', 'Ali Veli', '10000001001', 1)");
    sql("INSERT INTO external_person_links (provider, external_kind, external_id, zuv_uuid, ignored) VALUES "
        "('lila', 'student', '1001', 'ali', 0)");
    // Kind 2 has no camera check: the actual times are the planned ones.
    sql("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES "
        "(1, '2025-03-10T09:00:00+03:00', '2025-03-10T09:40:00+03:00', 'edu', 2)");
    sql("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 'ali')");
    ASSERT_TRUE(plan_import::store_provider_credentials(key, *pool, "lila", lila.app_url(), "kurum", "lila-parola"));

    lila.set_students({{1001, "", "Ali Veli", "10000001001"}, {1003, "", "Ece Ak", ""}});
    lila.set_educators({{2001, "", "Ayşe Öğretmen", "10000002001"}});
    lila.set_hour_definitions({{"09:10", "09", "10", "Birinci"}, {"13:00", "13", "00", "Beşinci"}});
    // Lila holds Ali's lesson at 09:10; Ece has no local person.
    lila.set_lessons({{1, "2025-03-10", "09:10", "09:50", "09:10", 2001, {1001}, ""},
                      {2, "2025-03-10", "13:00", "13:40", "13:00", 2001, {1003}, ""},
                      {3, "2025-03-13", "09:10", "09:50", "09:10", 2001, {1001}, ""}});
  }
  void TearDown() override { rt.shutdown(); }

  void sql(std::string_view text) {
    auto c = value_or_fail(pool->acquire());
    auto r = c->execute(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
  }
  std::string call(nlohmann::json args) {
    auto r = call_command(app, "plan_check_run", std::move(args));
    return r ? *r : "error: " + r.error().text();
  }
  std::vector<std::string> progress_events() {
    std::lock_guard lk(mu);
    return events;
  }

  TempDir dir;
  config::Key32 key;
  std::shared_ptr<db::Pool> pool;
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  core::AppHandle app{state, shell, rt.executor(), clock};
  fakes::FakeLilaServer lila{fakes::FakeLilaServer::Generation::v4};
  std::mutex mu;
  std::vector<std::string> events;
};

TEST_F(PlanCheckCommand, SourceAndLessonHoursAgainstTheProvider) {
  auto answer = call({{"start", "2025-03-10"}, {"end", "2025-03-11"}, {"checks", {{"source", true}, {"saat", true}}},
                      {"runId", "r1"}});
  ASSERT_EQ(answer.substr(0, 1), "{") << answer;
  auto report = nlohmann::json::parse(answer);
  EXPECT_TRUE(lila.refusals().empty()) << lila.refusals()[0];
  EXPECT_EQ(report["checks"], (nlohmann::json{{"source", true}, {"saat", true}, {"completion", false},
                                              {"coverage", false}}));
  EXPECT_EQ(report["skipped"], nlohmann::json::array());

  const auto& day = report["days"][0];
  EXPECT_EQ(day["source"]["source_lessons"], 2);
  EXPECT_EQ(day["source"]["quorel_plans"], 1);
  EXPECT_EQ(day["source"]["matched"], 1);  // Ali's lesson and the local plan overlap
  ASSERT_EQ(day["source"]["rows"].size(), 1U) << day.dump();
  EXPECT_EQ(day["source"]["rows"][0]["kind"], "unresolved");
  EXPECT_EQ(day["source"]["rows"][0]["unresolved_people"], nlohmann::json::array({"Ece Ak"}));
  EXPECT_EQ(report["unmatched_people"], nlohmann::json::parse(R"([{"kind":"student","full_name":"Ece Ak"}])"));

  EXPECT_EQ(day["saat"]["update"], 1) << day["saat"].dump();
  EXPECT_EQ(day["saat"]["unmatched"], 1);
  ASSERT_EQ(day["saat"]["rows"].size(), 1U);
  EXPECT_EQ(day["saat"]["rows"][0]["ogrenci_ad"], "Ali Veli");
  EXPECT_EQ(day["saat"]["rows"][0]["proposed"], "09:00");
  EXPECT_TRUE(day["completion"].is_null() && day["coverage"].is_null());
  EXPECT_EQ(report["days"][1]["source"]["source_lessons"], 0);  // the 13th lies outside the range
  EXPECT_EQ(report["totals"]["saat_update"], 1);
  EXPECT_EQ(report["totals"]["unresolved"], 1);

  std::vector<std::string> want;
  for (const char* p : {R"({"phase":"fetching","run_id":"r1"})",
                        R"({"day":"2025-03-10","index":1,"phase":"source","run_id":"r1","total":2})",
                        R"({"day":"2025-03-11","index":2,"phase":"source","run_id":"r1","total":2})",
                        R"({"day":"2025-03-10","index":1,"phase":"saat","run_id":"r1","total":2})",
                        R"({"day":"2025-03-11","index":2,"phase":"saat","run_id":"r1","total":2})"}) {
    want.push_back(std::string("plan_check_progress ") + p);
  }
  EXPECT_EQ(progress_events(), want);
  EXPECT_FALSE(auto_sync::provider_operation_lock().is_locked());

  // An array of booleans selects by position; without runId the events carry none.
  {
    std::lock_guard lk(mu);
    events.clear();
  }
  answer = call({{"start", "2025-03-10"}, {"end", "2025-03-10"}, {"checks", {false, false, true}}});
  ASSERT_EQ(answer.substr(0, 1), "{") << answer;
  EXPECT_EQ(progress_events(),
            std::vector<std::string>{
                R"(plan_check_progress {"day":"2025-03-10","index":1,"phase":"completion","total":1})"});
}

TEST_F(PlanCheckCommand, RefusalsComeBeforeAnyProviderWork) {
  struct Case {
    nlohmann::json args;
    std::string want;
  } cases[] = {
      {{{"start", "2025-03-10"}, {"end", "2025-03-10"}, {"checks", nlohmann::json::object()}}, "error: no_checks"},
      {{{"start", "2025-03-10"}, {"end", "2025-03-10"}, {"checks", nlohmann::json::array()}}, "error: no_checks"},
      {{{"start", "2024-02-30"}, {"end", "2024-03-01"}, {"checks", {true}}}, "error: range_invalid"},
      {{{"start", "10.03.2025"}, {"end", "2025-03-10"}, {"checks", {true}}}, "error: range_invalid"},
      {{{"start", "2024-01-01"}, {"end", "2024-04-02"}, {"checks", {true}}}, "error: range_too_long"},
      {{{"start", "2030-01-01"}, {"end", "2030-01-02"}, {"checks", {false, false, true}}}, "error: future_range"},
      {{{"start", "2025-03-10"}, {"end", "2025-03-10"}, {"checks", nullptr}},
       "error: invalid args `checks` for command `plan_check_run`: invalid type: null, expected struct CheckSelection"},
      // The web body may leave the checks off; the desktop never could.
      {{{"start", "2025-03-10"}, {"end", "2025-03-10"}},
       "error: invalid args `checks` for command `plan_check_run`: command plan_check_run missing required key checks"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.args), c.want) << c.args.dump();
  EXPECT_EQ(lila.login_count(), 0U);
  EXPECT_TRUE(progress_events().empty());

  // A leap year's January to April the 1st is 92 dates and runs.
  auto leap = call({{"start", "2024-01-01"}, {"end", "2024-04-01"}, {"checks", {false, false, false, true}}});
  ASSERT_EQ(leap.substr(0, 1), "{") << leap;
  EXPECT_EQ(nlohmann::json::parse(leap)["days"].size(), 92U);

  state->pool->set(nullptr);
  EXPECT_EQ(call({{"start", "2025-03-10"}, {"end", "2025-03-10"}, {"checks", {true}}}), "error: pool_unavailable");
}

TEST_F(PlanCheckCommand, ABlockedProviderHoldsThePermitUntilItsRunFails) {
  // The plan list answers late, and then with a server error.
  fakes::FakeResponse late;
  late.status = 500;
  late.body = "Sunucu hatası";
  late.delay = milliseconds(1500);
  lila.script("/CPanel/LisansTanim.aspx/Get_Planlama_Liste", {late});

  auto first = std::make_shared<std::promise<commands::CommandReply>>();
  auto first_answer = first->get_future();
  commands::invoke_command(app, commands::Invocation("plan_check_run",
                                                     R"({"start":"2025-03-10","end":"2025-03-10","checks":{"source":true}})",
                                                     [first](commands::CommandReply r) { first->set_value(std::move(r)); }));
  ASSERT_TRUE(eventually([&] { return lila.count("POST", "/CPanel/LisansTanim.aspx/Get_Planlama_Liste") > 0; }));

  EXPECT_EQ(call({{"start", "2025-03-10"}, {"end", "2025-03-10"}, {"checks", {{"saat", true}}}}), "error: busy");
  // Completion and coverage need no provider and take no permit.
  auto beside = call({{"start", "2025-03-10"}, {"end", "2025-03-10"}, {"checks", {{"coverage", true}}}});
  EXPECT_EQ(beside.substr(0, 1), "{") << beside;

  ASSERT_EQ(first_answer.wait_for(test::scaled(seconds(20))), std::future_status::ready);
  auto failed = first_answer.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "provider_error");
  EXPECT_FALSE(auto_sync::provider_operation_lock().is_locked());
  auto again = call({{"start", "2025-03-10"}, {"end", "2025-03-10"}, {"checks", {{"source", true}}}});
  EXPECT_EQ(again.substr(0, 1), "{") << again;
}

TEST_F(PlanCheckCommand, ACancelledRunGivesThePermitBack) {
  auto gate = runtime::Condition::create();
  bool entered = false;
  plan_check::PlanCheckSources sources;
  sources.fetch_range = [&](std::string, year_month_day, year_month_day) -> runtime::awaitable<plan_check::RangeFetchResult> {
    {
      std::lock_guard lk(gate->mutex());
      entered = true;
    }
    gate->notify_all();
    co_await gate->wait([] { return false; });  // until cancelled
    co_return plan_import::ImportFetchResult{};
  };
  boost::asio::cancellation_signal cancel;
  std::promise<std::string> ended;
  boost::asio::co_spawn(
      rt.executor(),
      commands::run_plan_check_guarded(pool, sources, "2025-03-10", "2025-03-10", {true, false, false, false}, clock,
                                       {}),
      boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, auto) {
        ended.set_value(e ? "aborted" : "finished");
      }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(gate->mutex());
    return entered;
  }));
  EXPECT_TRUE(auto_sync::provider_operation_lock().is_locked());
  boost::asio::post(rt.executor(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  auto done = ended.get_future();
  ASSERT_EQ(done.wait_for(test::scaled(seconds(10))), std::future_status::ready);
  EXPECT_EQ(done.get(), "aborted");
  EXPECT_FALSE(auto_sync::provider_operation_lock().is_locked());
}

}  // namespace
}  // namespace quorel::test
