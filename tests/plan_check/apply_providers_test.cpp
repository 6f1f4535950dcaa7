// Applying a plan check's results end to end: the desktop commands and the web routes against the
// loopback Lila server, and the plan apply against a scratch eÇop MariaDB, each over a real
// migrated SQLCipher file.
#include "audit/entry.hpp"
#include "auto_sync/lock.hpp"
#include "core/app.hpp"
#include "db/queries/catalog.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/lila_server.hpp"
#include "plan_check/apply.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/provider_settings.hpp"
#include "runtime/runtime.hpp"
#include "saat/fixture.hpp"
#include "support/commands.hpp"
#include "support/db.hpp"
#include "support/mariadb_fixture.hpp"
#include "support/test_support.hpp"
#include "web_api/signed_in_fixture.hpp"
#include "web_api/plan_check_error.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

namespace chr = std::chrono;
using fakes::FakeLilaServer;
using namespace std::chrono_literals;

template <class T>
std::vector<T> drain(runtime::Receiver<T>& rx) {
  std::vector<T> out;
  while (auto v = rx.try_recv()) out.push_back(std::move(*v));
  return out;
}

// A manual plan of e1 and s1 linked to a lesson id the provider does not have.
std::int64_t add_orphan(db::Pool& pool, const std::string& provider, const std::string& start,
                        const std::string& external_id) {
  auto c = value_or_fail(pool.acquire());
  value_or_fail(c->execute("INSERT INTO plans (start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES (?1, ?1, "
                           "'e1', 2)",
                           start));
  const auto id = c->last_insert_rowid();
  value_or_fail(c->execute("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (?1, 's1')", id));
  value_or_fail(c->execute("INSERT INTO external_plan_links (provider, external_plan_id, zuv_plan_id, planned_start, "
                           "planned_end) VALUES (?1, ?2, ?3, ?4, ?4)",
                           provider, external_id, id, start));
  return id;
}

std::int64_t count_of(db::Pool& pool, std::string_view sql) {
  auto c = value_or_fail(pool.acquire());
  return value_or_fail(c->query_value<std::int64_t>(sql)).value_or(-1);
}

// The desktop: the day of the lesson-hour tests (Ali planned at 09:00, held at 09:10 by Lila), and
// Ayşe, the educator Lila names, known locally by her plain name.
class DesktopApply : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = open_migrated_pool(dir / "q.db");
    state->pool->set(pool);
    state->master_key->set(saat::kSaatKey);
    state->audit_sender->set(audit.first);
    state->auto_compute->set(queued.first);
    clock->set_system_now(chr::sys_days{chr::year{2025} / 3 / 14} + 7h);
    saat::seed_local_day(*pool);
    saat::run_sql(*pool, "INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES "
                         "('edu', '***', 'Ayşe Öğretmen', 2)");
    lila.set_students({{1001, "", "Ali Veli", "10000001001"}, {1002, "", "Zeki Yok", "10000001002"}});
    lila.set_educators({{2001, "", "Ayşe Öğretmen", "10000002001"}});
    ASSERT_TRUE(plan_import::set_external_provider(*pool, "lila"));
    saat::store_login(*pool, saat::kSaatKey, "lila", lila.base_url(), "kurum", "lila-parola");
  }
  void TearDown() override { rt.shutdown(); }
  std::string call(const std::string& name, nlohmann::json args) {
    auto r = call_command(app, name, std::move(args));
    return r ? *r : "error: " + r.error().text();
  }
  std::vector<std::string> audited() {
    std::vector<std::string> out;
    for (auto& e : drain(audit.second)) out.push_back(e.event + " " + e.data.dump());
    return out;
  }
  std::vector<nlohmann::json> progress() {
    std::vector<nlohmann::json> out;
    while (auto e = rx.try_recv())
      if (auto* p = std::get_if<core::event::PlanCheckProgress>(&*e)) out.push_back(p->value);
    return out;
  }
  int plans_updated() {
    int n = 0;
    while (auto e = rx.try_recv()) n += std::holds_alternative<core::event::PlansUpdated>(*e);
    return n;
  }

  TempDir dir;
  std::shared_ptr<db::Pool> pool;
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  core::AppHandle app{state, std::make_shared<FakeShell>(), rt.executor(), clock};
  runtime::BroadcastReceiver<core::AppEvent> rx = state->events.subscribe();
  std::pair<runtime::Sender<audit::AuditEntry>, runtime::Receiver<audit::AuditEntry>> audit =
      runtime::unbounded_channel<audit::AuditEntry>();
  std::pair<runtime::Sender<chr::year_month_day>, runtime::Receiver<chr::year_month_day>> queued =
      runtime::unbounded_channel<chr::year_month_day>();
  FakeLilaServer lila{FakeLilaServer::Generation::v4};
};

TEST_F(DesktopApply, PlansFollowLilaAndTheTouchedDayIsQueued) {
  lila.set_hour_definitions({{"1. Ders", "10", "00", "Birinci"}});
  lila.set_lessons({{4, "2025-03-12", "10:00", "10:40", "1. Ders", 2001, {1001}, ""}});
  const auto orphan = add_orphan(*pool, "lila", "2025-03-12T08:00:00+03:00", "lila-gone-5555");
  const nlohmann::json args = {{"start", "2025-03-12"},        {"end", "2025-03-13"},
                               {"expectedProvider", "lila"},   {"createLocalUnmatched", false},
                               {"updateOnTimeChange", false}, {"orphanPlanIds", {orphan}}};
  auto got = nlohmann::json::parse(call("plan_check_apply_plans", args));
  EXPECT_EQ(got["days"], 2);
  EXPECT_EQ(got["applied"], 1) << got.dump();
  EXPECT_EQ(got["removed"], 1);
  EXPECT_EQ(got["remove_failed"], 0);
  EXPECT_EQ(got["touched_dates"], nlohmann::json({"2025-03-12"}));
  EXPECT_EQ(count_of(*pool, "SELECT count(*) FROM plans WHERE start_at LIKE '2025-03-12%'"), 1);
  EXPECT_EQ(count_of(*pool, "SELECT count(*) FROM plans WHERE id = " + std::to_string(orphan)), 0);
  EXPECT_EQ(count_of(*pool, "SELECT count(*) FROM external_plan_links WHERE external_plan_id = 'lila-gone-5555'"), 0);
  EXPECT_TRUE(lila.refusals().empty()) << lila.refusals()[0];
  auto days = drain(queued.second);
  EXPECT_EQ(days, (std::vector<chr::year_month_day>{chr::year{2025} / 3 / 12}));
  EXPECT_EQ(plans_updated(), 1);
  auto entries = audited();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].starts_with(R"(plan_check.apply_plans {"end":"2025-03-13","provider":"lila","removed":1,)"))
      << entries[0];

  // The same report again: its orphan is gone, so it is stale, and nothing moves.
  EXPECT_EQ(call("plan_check_apply_plans", args), "error: report_stale");
  EXPECT_EQ(count_of(*pool, "SELECT count(*) FROM plans WHERE start_at LIKE '2025-03-12%'"), 1);
  // An argument of the wrong type is refused before anything is read.
  auto bad = args;
  bad["orphanPlanIds"] = {"1"};
  EXPECT_TRUE(call("plan_check_apply_plans", bad).starts_with("error: invalid args `orphanPlanIds`"));
  // The web body's defaults are not the desktop's: each choice must be given.
  for (const char* key : {"createLocalUnmatched", "updateOnTimeChange", "orphanPlanIds"}) {
    auto without = args;
    without.erase(key);
    EXPECT_EQ(call("plan_check_apply_plans", without),
              std::string("error: invalid args `") + key +
                  "` for command `plan_check_apply_plans`: command plan_check_apply_plans missing required key " + key);
  }
  EXPECT_TRUE(audited().empty());
  EXPECT_EQ(plans_updated(), 0);
}

TEST_F(DesktopApply, LessonHoursAreWrittenDayByDayWithTheRunId) {
  lila.set_lessons({{1, "2025-03-10", "09:10", "09:50", "09:10", 2001, {1001}, ""},
                    {2, "2025-03-10", "13:00", "13:40", "13:00", 2001, {1002}, ""},
                    {3, "2025-03-11", "09:10", "09:50", "09:10", 2001, {1001}, ""}});
  saat::link_student(*pool, "lila", "1001", "s1");
  const nlohmann::json args = {
      {"start", "2025-03-10"}, {"end", "2025-03-11"}, {"expectedProvider", "lila"}, {"runId", "r1"}};

  // Confirmed rows that match nothing write nothing.
  auto none = args;
  none["confirmed"] = nlohmann::json::array({{{"tarih", "2025-03-10"}, {"id", "x"}, {"proposed", "09:00"}}});
  auto skipped = nlohmann::json::parse(call("plan_check_apply_saat", none));
  EXPECT_EQ(skipped["applied"], 0);
  EXPECT_EQ(skipped["skipped_not_confirmed"], 1) << skipped.dump();
  progress();
  audited();

  auto got = nlohmann::json::parse(call("plan_check_apply_saat", args));
  EXPECT_EQ(got["days"], 2);
  EXPECT_EQ(got["applied"], 1) << got.dump();
  EXPECT_EQ(got["failed"], 0);
  EXPECT_EQ(got["proposed"], got["applied"].get<int>() + got["skipped_other"].get<int>()) << got.dump();
  EXPECT_TRUE(lila.refusals().empty()) << lila.refusals()[0];
  auto events = progress();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].dump(), R"({"day":"2025-03-10","index":1,"phase":"saat","run_id":"r1","total":2})");
  EXPECT_EQ(events[1].dump(), R"({"day":"2025-03-11","index":2,"phase":"saat","run_id":"r1","total":2})");
  auto entries = audited();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].starts_with(R"(plan_check.apply_saat {"end":"2025-03-11","provider":"lila","start":)"))
      << entries[0];

  // Written: Ali's row is the same now.
  auto again = nlohmann::json::parse(call("plan_check_apply_saat", args));
  EXPECT_EQ(again["applied"], 0);

  // Without the login the walk stops on its first day; what it did is audited with the stop.
  audited();
  saat::run_sql(*pool, "DELETE FROM provider_credentials");
  EXPECT_EQ(call("plan_check_apply_saat", args), "error: no_credentials");
  entries = audited();
  ASSERT_EQ(entries.size(), 1u);
  const auto data = nlohmann::json::parse(entries[0].substr(entries[0].find(' ') + 1));
  EXPECT_EQ(data["stopped"], "no_credentials");
  EXPECT_EQ(data["summary"]["days"], 1);
  EXPECT_TRUE(auto_sync::try_provider_operation().has_value());
}

// The web: the same applies behind a signed-in session.
class WebApply : public SignedInWebTest {
 protected:
  void SetUp() override {
    SignedInWebTest::SetUp();
    saat::seed_local_day(*pool_);
    exec("INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES "
         "('edu', '***', 'Ayşe Öğretmen', 2)");
    lila.set_students({{1001, "", "Ali Veli", "10000001001"}});
    lila.set_educators({{2001, "", "Ayşe Öğretmen", "10000002001"}});
    lila.set_hour_definitions({{"1. Ders", "10", "00", "Birinci"}});
    lila.set_lessons({{4, "2025-03-12", "10:00", "10:40", "1. Ders", 2001, {1001}, ""}});
    ASSERT_TRUE(plan_import::set_external_provider(*pool_, "lila"));
    ASSERT_TRUE(plan_import::store_provider_credentials(state_->master_key, *pool_, "lila", lila.base_url(), "kurum",
                                                        "lila-parola"));
  }
  std::vector<audit::AuditEntry> audited() { return drain(*audit); }

  FakeLilaServer lila{FakeLilaServer::Generation::v4};
};

TEST_F(WebApply, PlansAreRecomputedBeforeTheAnswer) {
  auto rx = events_.subscribe();
  const auto orphan = add_orphan(*pool_, "lila", "2025-03-12T08:00:00+03:00", "lila-gone-5555");
  // Ali and Ayşe came to the lesson Lila has: its actual times are there to compute.
  exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
       "server_updated_at) VALUES ('a1', 'edu', 'entry', '2025-03-12T09:50:00+03:00', 'x', 'x'), "
       "('a2', 's1', 'entry', '2025-03-12T09:58:00+03:00', 'x', 'x'), "
       "('a3', 's1', 'exit', '2025-03-12T10:45:00+03:00', 'x', 'x'), "
       "('a4', 'edu', 'exit', '2025-03-12T10:50:00+03:00', 'x', 'x')");
  // Refused before anything: a provider that is not the configured one, then a body of the wrong shape.
  auto changed = post("plan_compare_apply_plans", {{"start", "12.03.2025"}, {"end", "x"}, {"expected_provider", "ecop"}});
  EXPECT_EQ(changed.status, 400);
  EXPECT_EQ(changed.body, R"({"error":"provider_changed"})");
  auto malformed = post("plan_check_apply_plans", {{"start", "2025-03-12"}, {"end", "2025-03-12"},
                                                   {"expected_provider", "lila"}, {"create_local_unmatched", nullptr}});
  EXPECT_EQ(malformed.status, 422);
  EXPECT_EQ(*value<std::int64_t>("SELECT count(*) FROM plans WHERE id = ?1", orphan), 1);

  auto r = post("plan_compare_apply_plans", {{"start", "2025-03-12"}, {"end", "2025-03-12"},
                                             {"expected_provider", "lila"}, {"orphan_plan_ids", {orphan, orphan}}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto got = nlohmann::json::parse(r.body);
  EXPECT_EQ(got["days"], 1);
  EXPECT_EQ(got["applied"], 1);
  EXPECT_EQ(got["removed"], 1);
  EXPECT_EQ(got["touched_dates"], nlohmann::json({"2025-03-12"}));
  // The imported plan's day was computed before the answer went out.
  EXPECT_EQ(*value<std::int64_t>("SELECT count(*) FROM plans WHERE start_at LIKE '2025-03-12%' AND "
                                 "actual_computed_at IS NOT NULL"),
            1);
  int updates = 0;
  while (auto e = rx.try_recv()) updates += std::holds_alternative<core::event::PlansUpdated>(*e);
  EXPECT_EQ(updates, 1);
  auto entries = audited();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event, "plan_check.apply_plans");
  EXPECT_EQ(entries[0].data["removed"], 1);
  EXPECT_EQ(entries[0].data["summary"]["days"], 1);
}

TEST_F(WebApply, ALessonHourWalkStoppedByItsLoginIsAuditedAndRefused) {
  auto rx = events_.subscribe();
  exec("DELETE FROM provider_credentials");
  auto r = post("plan_compare_apply_saat",
                {{"start", "2025-03-10"}, {"end", "2025-03-12"}, {"expected_provider", "lila"}, {"run_id", "w1"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"no_credentials"})");
  auto entries = audited();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event, "plan_check.apply_saat");
  EXPECT_EQ(entries[0].data["stopped"], "no_credentials");
  EXPECT_EQ(entries[0].data["summary"]["days"], 1);
  std::vector<std::string> progress;
  while (auto e = rx.try_recv())
    if (auto* p = std::get_if<core::event::PlanCheckProgress>(&*e)) progress.push_back(p->value.dump());
  EXPECT_EQ(progress, (std::vector<std::string>{R"({"day":"2025-03-10","index":1,"phase":"saat","run_id":"w1","total":3})"}));

  // The run's codes answer 400 as well, "future_range" among them; anything else stays internal.
  auto future = web_api::plan_check_error_response(std::expected<int, std::string>(std::unexpected("future_range")));
  EXPECT_EQ(future.status, 400);
  auto other = web_api::plan_check_error_response(std::expected<int, std::string>(std::unexpected("disk I/O error")));
  EXPECT_EQ(other.status, 500);
}

// eÇop over MySQL: a scratch MariaDB holds the timetable.
TEST(EcopApply, OrphansGoAndTheTimetableComesIn) {
  MariadbServer mariadb;
  mariadb.exec(MariadbServer::kOneLesson);
  TempDir dir;
  auto pool = open_migrated_pool(dir / "q.db");
  config::Key32 key;
  key.fill(5);
  saat::run_sql(*pool, "INSERT INTO individuals (uuid, full_name, full_name_plain, identity_number_plain, "
                       "individual_type) VALUES ('s1', '***', 'Başka Ad', '11111111111', 1), "
                       "('e1', '***', 'Ayşe Öğretmen', NULL, 2)");
  ASSERT_TRUE(plan_import::set_external_provider(*pool, "ecop"));
  ASSERT_TRUE(plan_import::set_ecop_transport(*pool, "mysql"));
  ASSERT_TRUE(plan_import::store_provider_credentials(key, *pool, "ecop",
                                                      "127.0.0.1:" + std::to_string(mariadb.port()),
                                                      std::string(MariadbServer::kUser),
                                                      std::string(MariadbServer::kPassword)));
  const auto orphan = add_orphan(*pool, "ecop", "2024-03-05T08:00:00+03:00", "999");
  std::vector<std::string> audits;
  plan_check::ApplyPlansOutlets outlets;
  outlets.audit = [&](nlohmann::json d) { audits.push_back(d.dump()); };
  auto r = run_async(plan_check::apply_plan_check_plans(pool, plan_check::provider_sources(pool, key),
                                                        {"2024-03-05", "2024-03-05", "ecop", false, false, {orphan}},
                                                        std::move(outlets)));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->removed, 1u);
  EXPECT_EQ(r->summary.applied, 1u);
  EXPECT_EQ(r->touched_dates, (std::vector<std::string>{"2024-03-05"}));
  EXPECT_EQ(count_of(*pool, "SELECT count(*) FROM plans"), 1);
  EXPECT_EQ(count_of(*pool, "SELECT count(*) FROM plans p JOIN plan_students s ON s.plan_id = p.id WHERE "
                            "p.start_at = '2024-03-05T09:40:00+03:00' AND p.educator_zuv_uuid = 'e1' AND "
                            "s.student_zuv_uuid = 's1'"),
            1);
  ASSERT_EQ(audits.size(), 1u);

  // The server gone: the fetch's code is the answer and nothing changes.
  mariadb.exec("USE ecop; DELETE FROM dnm_trp");
  const auto second = add_orphan(*pool, "ecop", "2024-03-05T07:00:00+03:00", "998");
  saat::run_sql(*pool, "UPDATE provider_credentials SET server_url = '127.0.0.1:1' WHERE provider = 'ecop'");
  auto down = run_async(plan_check::apply_plan_check_plans(pool, plan_check::provider_sources(pool, key),
                                                           {"2024-03-05", "2024-03-05", "ecop", false, false, {second}},
                                                           {}));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "login_failed");
  EXPECT_EQ(count_of(*pool, "SELECT count(*) FROM plans"), 2);
}

}  // namespace
}  // namespace quorel::test
