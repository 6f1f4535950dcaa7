// The plan-import and scheduled-job routes of the web API over loopback HTTP, signed in, against
// the loopback Lila server: a day fetched, one lesson applied once, the audit of the applied one;
// the settings of a job and the refusals of a run without the desktop.
#include "audit/entry.hpp"
#include "core/app.hpp"
#include "db/queries/catalog.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/lila_server.hpp"
#include "plan_import/credentials.hpp"
#include "support/commands.hpp"
#include "util/calendar.hpp"
#include "web_api/signed_in_fixture.hpp"

#include <nlohmann/json.hpp>

namespace quorel::test {
namespace {

class ImportRoutes : public SignedInWebTest {
 protected:
  void SetUp() override {
    SignedInWebTest::SetUp();
    seed_lesson_kinds(*pool_);
    exec("INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES "
         "('edu', '***', 'Ayşe Öğretmen', 2), ('ali', '***', 'Ali Veli', 1)");
    lila.set_students({{1001, "", "Ali Veli", ""}});
    lila.set_educators({{2001, "", "Ayşe Öğretmen", ""}});
    lila.set_hour_definitions({{"1. Ders", "10", "00", "Birinci"}});
    lila.set_lessons({{1, "2025-03-12", "10:00", "10:40", "1. Ders", 2001, {1001}, ""}});
  }
  // The names of the audit entries recorded so far.
  std::vector<std::string> audited() {
    std::vector<std::string> out;
    while (auto e = audit->try_recv()) out.push_back(e->event);
    return out;
  }
  fakes::FakeLilaServer lila{fakes::FakeLilaServer::Generation::v4};
};

TEST_F(ImportRoutes, FetchADayAndApplyALessonOnce) {
  auto none = post("import_fetch_day", {{"provider", "lila"}, {"date", "2025-03-12"}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, R"({"kind":"no_credentials"})");
  auto bad = post("import_fetch_range", {{"provider", "lila"}, {"start", "2025-03-12"}, {"end", "12.03.2025"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body.starts_with(R"({"kind":"validation","message":"bad end: )")) << bad.body;

  ASSERT_TRUE(plan_import::store_provider_credentials(state_->master_key, *pool_, "lila", lila.app_url(), "kurum",
                                                      "lila-parola"));
  auto day = post("import_fetch_day", {{"provider", "lila"}, {"date", "2025-03-12"}});
  ASSERT_EQ(day.status, 200) << day.body;
  auto got = nlohmann::json::parse(day.body);
  ASSERT_EQ(got["lessons"].size(), 1u);
  ASSERT_EQ(got["people"].size(), 2u);
  EXPECT_EQ(got["people"][0]["resolved_uuid"], "edu");
  EXPECT_EQ(got["people"][1]["resolved_uuid"], "ali");

  nlohmann::json apply = {{"provider", "lila"},
                          {"external_plan_id", got["lessons"][0]["external_id"]},
                          {"start_at", "2025-03-12T10:00:00+03:00"},
                          {"end_at", "2025-03-12T10:40:00+03:00"},
                          {"educator_zuv_uuid", "edu"},
                          {"student_zuv_uuids", {"ali"}},
                          {"dedup", false},
                          {"force_update", false}};
  auto first = post("import_apply_plan", apply);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"status":"applied"})");
  auto second = post("import_apply_plan", apply);
  EXPECT_EQ(second.body, R"({"status":"skipped_unchanged"})");
  EXPECT_EQ(*value<std::int64_t>("SELECT count(*) FROM plans"), 1);
  EXPECT_EQ(*value<std::int64_t>("SELECT count(*) FROM external_plan_links"), 1);
  EXPECT_EQ(audited(), (std::vector<std::string>{"plan.import"}));

  auto range = post("import_fetch_range", {{"provider", "lila"}, {"start", "2025-03-12"}, {"end", "2025-03-12"}});
  ASSERT_EQ(range.status, 200) << range.body;
  EXPECT_EQ(nlohmann::json::parse(range.body)["unreadable"], nlohmann::json::array());
}

// A lesson whose start or end does not read is refused with the reader's reason on every road (a
// day holding its plan under another id or its own, a forced update, a day without a plan), on the
// web and the desktop alike, and nothing is written: it once matched the day's plan by its text and
// took the plan's link over, storing the text.
TEST_F(ImportRoutes, ALessonWhoseTimeDoesNotReadIsRefusedOnEveryDay) {
  auto desktop = std::make_shared<core::AppState>();
  desktop->pool->set(pool_);
  desktop->master_key->set(state_->master_key);
  const core::AppHandle app{desktop, std::make_shared<FakeShell>(), rt_->executor(), clock_};

  auto body = [](const std::string& id, const std::string& start, const std::string& end, bool dedup, bool force) {
    return nlohmann::json{{"provider", "lila"},      {"external_plan_id", id}, {"start_at", start},
                          {"end_at", end},           {"educator_zuv_uuid", "edu"}, {"student_zuv_uuids", {"ali"}},
                          {"dedup", dedup},          {"force_update", force}};
  };
  ASSERT_EQ(post("import_apply_plan", body("L1", "2025-03-12T10:00:00+03:00", "2025-03-12T10:40:00+03:00", false, false)).body,
            R"({"status":"applied"})");
  audited();
  auto rows = [&] {
    std::string out;
    for (const std::string table : {"plans", "plan_students", "external_plan_links"}) {
      const auto columns = *value<std::string>("SELECT group_concat(name, ', ') FROM pragma_table_info(?1)", table);
      out += table + "=" + value<std::string>("SELECT json_group_array(json_array(" + columns + ")) FROM " + table).value_or("") + "\n";
    }
    return out;
  };
  const std::string stored = rows();
  ASSERT_NE(stored.find("L1"), std::string::npos) << stored;

  struct Road {
    std::string what, id, day;
    bool dedup, force;
  };
  const Road roads[] = {{"another id, the day holds the plan", "L2", "2025-03-12", false, false},
                        {"its own id, compared", "L1", "2025-03-12", true, false},
                        {"its own id, forced", "L1", "2025-03-12", false, true},
                        {"a day without the plan", "L3", "2025-03-13", false, false}};
  struct Times {
    std::string start, end;  // after the date
  };
  const Times times[] = {{"T10:00:00", "T10:40:00+03:00"},       {"T10:00:00+0300", "T10:40:00+03:00"},
                         {"T10:00:00+03:00 x", "T10:40:00+03:00"}, {"", "T10:40:00+03:00"},
                         {"T10:00:00+03:00", "T10:40:00"}};
  for (const auto& road : roads) {
    for (const auto& t : times) {
      const std::string start = t.start.empty() ? "" : road.day + t.start;
      const std::string end = road.day + t.end;
      SCOPED_TRACE(road.what + ": " + start + " - " + end);
      const util::GivenInstant bad(util::GivenInstant(start).instant() ? end : start);
      ASSERT_FALSE(bad.instant());
      const std::string refusal =
          nlohmann::json{{"kind", "validation"}, {"message", bad.refusal()}}.dump();
      ASSERT_FALSE(bad.refusal().empty());

      auto web = post("import_apply_plan", body(road.id, start, end, road.dedup, road.force));
      EXPECT_EQ(web.status, 400);
      EXPECT_EQ(web.body, refusal);
      auto shell = call_command(app, "import_apply_plan",
                                {{"provider", "lila"}, {"externalPlanId", road.id}, {"startAt", start}, {"endAt", end},
                                 {"educatorZuvUuid", "edu"}, {"studentZuvUuids", {"ali"}}, {"dedup", road.dedup},
                                 {"forceUpdate", road.force}});
      ASSERT_FALSE(shell) << *shell;
      EXPECT_EQ(shell.error().text(), refusal);
      EXPECT_EQ(rows(), stored);
    }
  }
  EXPECT_EQ(audited(), std::vector<std::string>{});
}

TEST_F(ImportRoutes, JobSettingsAndARunWithoutTheDesktop) {
  auto stored = post("set_auto_sync_job",
                     {{"job", {{"job", "saat"}, {"enabled", true}, {"triggers", {{{"time", "7:30"}, {"span_days", 2}}}}}}});
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(nlohmann::json::parse(stored.body)["triggers"][0]["time"], "07:30");
  auto refused = post("set_auto_sync_job", {{"job", {{"job", "saat"}, {"enabled", true}}}});
  EXPECT_EQ(refused.status, 500);
  auto both = post("get_auto_sync_jobs", nlohmann::json::object());
  ASSERT_EQ(both.status, 200);
  auto jobs = nlohmann::json::parse(both.body);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1]["enabled"], true);  // the refused change left the row as it was
  // This server runs without the desktop's handle.
  EXPECT_EQ(post("run_auto_sync_now", {{"job", "import"}}).status, 500);
}

}  // namespace
}  // namespace quorel::test
