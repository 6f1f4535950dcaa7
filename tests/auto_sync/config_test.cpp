// The scheduled jobs' settings: the check and normalisation of a job, and the commands that store
// and read both jobs over a real database.
#include "auto_sync/config.hpp"

#include "core/app.hpp"
#include "fakes/fake_shell.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using auto_sync::AutoSyncJob;
using auto_sync::AutoSyncTrigger;

AutoSyncJob job_of(std::string name, bool enabled, std::vector<AutoSyncTrigger> triggers) {
  AutoSyncJob j;
  j.job = std::move(name);
  j.enabled = enabled;
  j.triggers = std::move(triggers);
  return j;
}

TEST(AutoSyncValidation, RulesInOrderAndNormalisedTimes) {
  struct Case {
    AutoSyncJob job;
    std::string answer;  // the error code, or the times after normalisation joined by ","
  };
  std::vector<AutoSyncTrigger> seven(7, AutoSyncTrigger{"bad", 99});
  std::vector<AutoSyncTrigger> six;
  for (int h = 1; h <= 6; ++h) six.push_back({std::to_string(h) + ":00", 0});
  const Case cases[] = {
      {job_of("Import", false, {}), "unknown_job"},
      {job_of("import", false, seven), "too_many_triggers"},
      {job_of("import", false, six), "01:00,02:00,03:00,04:00,05:00,06:00"},
      {job_of("saat", false, {{" 8:00 ", 0}, {"18:00", 1}, {"7:5", 40}}), "07:05,08:00,18:00"},
      {job_of("saat", false, {{"08:00", 0}, {"8:00", 1}}), "duplicate_time"},
      {job_of("saat", false, {{"08:00:00", 0}}), "invalid_time"},
      {job_of("saat", false, {{"24:00", 0}}), "invalid_time"},
      {job_of("saat", false, {{"08:00", 41}}), "span_too_large"},
      {job_of("saat", false, {{"x", 0}, {"09:00", 99}}), "invalid_time"},
      {job_of("import", true, {}), "triggers_required"},
      {job_of("import", false, {}), ""},
  };
  for (const auto& c : cases) {
    auto got = auto_sync::validate_auto_sync_job(c.job);
    std::string answer;
    if (!got) {
      answer = got.error();
    } else {
      for (const auto& t : got->triggers) answer += (answer.empty() ? "" : ",") + t.time;
    }
    EXPECT_EQ(answer, c.answer) << c.job.job << " " << c.job.triggers.size();
  }
  auto spans = auto_sync::validate_auto_sync_job(job_of("saat", false, {{"18:00", 3}, {"08:00", 0}}));
  ASSERT_TRUE(spans);
  EXPECT_EQ(spans->triggers[0].span_days, 0);
  EXPECT_EQ(auto_sync::largest_span(*spans), 3);
}

class AutoSyncCommands : public ::testing::Test {
 protected:
  void SetUp() override { pool = open_migrated_pool(dir / "q.db"); }
  void TearDown() override { rt.shutdown(); }
  std::string call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto r = call_command(app, name, std::move(args));
    return r ? *r : "error: " + r.error().text();
  }
  void exec(std::string_view sql) {
    auto c = value_or_fail(pool->acquire());
    ASSERT_TRUE(c->execute(sql));
  }

  TempDir dir;
  std::shared_ptr<db::Pool> pool;
  runtime::Runtime rt{2};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  core::AppHandle app{state, std::make_shared<FakeShell>(), rt.executor(), std::make_shared<runtime::ManualClock>()};
};

TEST_F(AutoSyncCommands, StoreReadBackAndDefaults) {
  nlohmann::json bad = {{"job", "Import"}};
  EXPECT_EQ(call("set_auto_sync_job", {{"job", bad}}), "error: pool_unavailable");
  EXPECT_EQ(call("get_auto_sync_jobs"), "error: pool_unavailable");
  EXPECT_EQ(call("run_auto_sync_now", {{"job", "import"}}), "error: pool_unavailable");
  state->pool->set(pool);
  EXPECT_EQ(call("run_auto_sync_now", {{"job", "import"}}), "error: no_master_key");
  EXPECT_EQ(call("set_auto_sync_job", {{"job", bad}}), "error: unknown_job");

  exec("UPDATE auto_sync_jobs SET last_run_at = '2025-03-01T08:00:00+03:00', last_run_status = 'ok', "
       "last_run_summary = '{\"applied\":2}' WHERE job = 'import'");
  nlohmann::json job = {{"job", "import"},
                        {"enabled", true},
                        {"triggers", {{{"time", " 18:00"}, {"span_days", 1}}, {{"time", "8:00"}, {"span_days", 0}}}},
                        {"weekdays", 255},
                        {"last_run_status", "error"}};
  auto stored = nlohmann::json::parse(call("set_auto_sync_job", {{"job", job}}));
  EXPECT_EQ(stored["triggers"], nlohmann::json::parse(R"([{"time":"08:00","span_days":0},{"time":"18:00","span_days":1}])"));
  EXPECT_EQ(stored["weekdays"], 127);
  EXPECT_EQ(stored["update_on_time_change"], false);  // absent from the argument
  EXPECT_EQ(stored["last_run_status"], "ok");         // the trace is not the caller's to change
  EXPECT_EQ(stored["last_run_summary"], nlohmann::json::parse(R"({"applied":2})"));
  auto c = value_or_fail(pool->acquire());
  EXPECT_EQ(*value_or_fail(c->query_value<std::string>("SELECT triggers FROM auto_sync_jobs WHERE job = 'import'")),
            R"([{"time":"08:00","span_days":0},{"time":"18:00","span_days":1}])");

  exec("DELETE FROM auto_sync_jobs WHERE job = 'saat'");
  exec("UPDATE auto_sync_jobs SET triggers = 'not json', last_run_summary = '' WHERE job = 'import'");
  auto both = nlohmann::json::parse(call("get_auto_sync_jobs"));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["job"], "import");
  EXPECT_EQ(both[0]["triggers"], nlohmann::json::array());
  EXPECT_TRUE(!both[0].contains("last_run_summary") || both[0]["last_run_summary"].is_null());
  EXPECT_EQ(both[1]["job"], "saat");
  EXPECT_EQ(both[1]["enabled"], false);
  EXPECT_EQ(both[1]["update_on_time_change"], false);
  exec("DELETE FROM auto_sync_jobs");
  EXPECT_TRUE(auto_sync::load_auto_sync_job(*pool, "import")->update_on_time_change);
}

}  // namespace
}  // namespace quorel::test
