// A run of the import job started by hand, end to end: the loopback Lila server, a real database,
// the manual-plan services; its trace on the job, its event, and the permit it holds.
#include "auto_sync/config.hpp"
#include "auto_sync/lock.hpp"
#include "core/app.hpp"
#include "db/queries/catalog.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/lila_server.hpp"
#include "fakes/wecos_server.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/provider_settings.hpp"
#include "plan_import/wecos_session.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

namespace chr = std::chrono;
using namespace std::chrono_literals;

class ImportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = open_migrated_pool(dir / "q.db");
    key.fill(9);
    state->pool->set(pool);
    state->master_key->set(key);
    clock->set_system_now(chr::sys_days{chr::year{2025} / 3 / 12} + 7h);  // 10:00 at +03:00
    auto c = value_or_fail(pool->acquire());
    ASSERT_TRUE(db::seed_builtin_lesson_kinds(*c));
    ASSERT_TRUE(c->execute("INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES "
                           "('edu', '***', 'Ayşe Öğretmen', 2), ('ali', '***', 'Ali Veli', 1)"));
    lila.set_students({{1001, "", "Ali Veli", ""}, {1003, "", "Ece Ak", "33333333333"}});
    lila.set_educators({{2001, "", "Ayşe Öğretmen", ""}});
    lila.set_hour_definitions({{"1. Ders", "10", "00", "Birinci"}, {"3. Ders", "12", "00", "Üçüncü"}});
    lila.set_lessons({{1, "2025-03-12", "10:00", "10:40", "1. Ders", 2001, {1001}, ""},
                      {2, "2025-03-13", "12:00", "12:40", "3. Ders", 2001, {1003}, ""},
                      {3, "2025-03-15", "10:00", "10:40", "1. Ders", 2001, {1001}, ""}});
  }
  void TearDown() override { rt.shutdown(); }
  std::string call(const std::string& name, nlohmann::json args) {
    auto r = call_command(app, name, std::move(args));
    return r ? *r : "error: " + r.error().text();
  }
  std::int64_t count(std::string_view sql) {
    auto c = value_or_fail(pool->acquire());
    return *value_or_fail(c->query_value<std::int64_t>(sql));
  }
  std::optional<core::event::AutoSyncFinished> finished() {
    std::optional<core::event::AutoSyncFinished> out;
    while (auto e = rx.try_recv())
      if (auto* f = std::get_if<core::event::AutoSyncFinished>(&*e)) out = *f;
    return out;
  }

  TempDir dir;
  config::Key32 key;
  std::shared_ptr<db::Pool> pool;
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  core::AppHandle app{state, std::make_shared<FakeShell>(), rt.executor(), clock};
  runtime::BroadcastReceiver<core::AppEvent> rx = state->events.subscribe();
  fakes::FakeLilaServer lila{fakes::FakeLilaServer::Generation::v4};
};

TEST_F(ImportRun, RunNowImportsTheSpanAndRecordsItsOutcome) {
  // Without a provider the run fails as a whole, yet the command answers null.
  EXPECT_EQ(call("run_auto_sync_now", {{"job", "import"}}), "null");
  auto failed = finished();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, "error");
  EXPECT_EQ(failed->summary, (nlohmann::json{{"reason", "no_provider"}}));

  ASSERT_TRUE(plan_import::set_external_provider(*pool, "lila"));
  ASSERT_TRUE(plan_import::store_provider_credentials(key, *pool, "lila", lila.app_url(), "kurum", "lila-parola"));
  auto c = value_or_fail(pool->acquire());
  ASSERT_TRUE(c->execute("UPDATE auto_sync_jobs SET enabled = 0, create_local_unmatched = 1, triggers = "
                         "'[{\"time\":\"08:00\",\"span_days\":0},{\"time\":\"18:00\",\"span_days\":1}]' "
                         "WHERE job = 'import'"));
  EXPECT_EQ(call("run_auto_sync_now", {{"job", "import"}}), "null");
  auto done = finished();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->job, "import");
  EXPECT_EQ(done->status, "ok") << done->summary.dump();
  // Two days (the disabled job runs all the same): both lessons applied, Ece opened locally; the
  // lesson of the 15th lies outside the span.
  EXPECT_EQ(done->summary["days"], 2);
  EXPECT_EQ(done->summary["applied"], 2);
  EXPECT_EQ(done->summary["local_persons_created"], 1);
  EXPECT_EQ(count("SELECT count(*) FROM plans"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM external_plan_links"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM external_person_links WHERE provider = 'lila' AND zuv_uuid IS NOT NULL"), 1);
  auto job = auto_sync::load_auto_sync_job(*pool, "import");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->last_run_status, "ok");
  EXPECT_EQ(job->last_run_at, "2025-03-12T10:00:00+03:00");
  EXPECT_EQ(job->last_run_summary, done->summary);

  // Again: nothing new.
  EXPECT_EQ(call("run_auto_sync_now", {{"job", "import"}}), "null");
  auto again = finished();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->summary["unchanged"], 2);
  EXPECT_EQ(again->summary["local_persons_created"], 0);
  EXPECT_EQ(count("SELECT count(*) FROM plans"), 2);

  // Another run holds the permit.
  auto permit = auto_sync::try_provider_operation();
  ASSERT_TRUE(permit);
  EXPECT_EQ(call("run_auto_sync_now", {{"job", "saat"}}), "error: busy");
  EXPECT_EQ(call("run_auto_sync_now", {{"job", "Import"}}), "error: unknown_job");
  permit.reset();
  EXPECT_FALSE(finished());
}

TEST_F(ImportRun, AWecosRefusalThatEchoesTheSessionLeavesItNowhere) {
  // The site refuses every grid with a page that repeats the request, session cookies included.
  fakes::FakeWecosServer wecos("oturum-7f3a9c1d", "KRM90817");
  wecos.set_mode(fakes::FakeWecosServer::Mode::echo);
  ScopedEnv url("QUOREL_WECOS_URL", wecos.base_url() + "/");
  ASSERT_TRUE(plan_import::set_external_provider(*pool, "ecop"));
  ASSERT_TRUE(plan_import::set_ecop_transport(*pool, "web"));
  ASSERT_TRUE(plan_import::store_wecos_session(*pool, key, "oturum-7f3a9c1d", "KRM90817"));

  EXPECT_EQ(call("run_auto_sync_now", {{"job", "import"}}), "null");
  auto done = finished();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, "error");
  const auto summary = done->summary.dump();
  // The refusal reached the summary (the audit entry carries the same), without the cookies.
  EXPECT_NE(summary.find("WEÇOS API hatası 400"), std::string::npos) << summary;
  EXPECT_NE(summary.find("HTTP_COOKIE"), std::string::npos) << summary;
  auto job = auto_sync::load_auto_sync_job(*pool, "import");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->last_run_summary, done->summary);
  auto stored = value_or_fail(value_or_fail(pool->acquire())->query_value<std::string>(
      "SELECT last_run_summary FROM auto_sync_jobs WHERE job = 'import'"));
  for (const std::string& where : {summary, stored.value_or("")}) {
    for (const char* secret : {"oturum-7f3a9c1d", "KRM90817"}) EXPECT_EQ(where.find(secret), std::string::npos) << where;
  }
  // The page's lines stay on the one line of the summary.
  EXPECT_EQ(done->summary["reason"].get<std::string>().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace quorel::test
