// The plan-import commands as the shell calls them, against the loopback Lila server, a real
// database and the manual-plan services: fetch a day, apply a lesson, see it imported; the range
// fetch; and the refusals before any server is asked.
#include "core/app.hpp"
#include "db/queries/catalog.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/lila_server.hpp"
#include "plan_import/credentials.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

class ImportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = open_migrated_pool(dir / "q.db");
    key.fill(6);
    state->master_key->set(key);
    state->pool->set(pool);
    auto c = value_or_fail(pool->acquire());
    ASSERT_TRUE(db::seed_builtin_lesson_kinds(*c));
    person("edu", 2, "Ayşe Öğretmen", "22222222222");
    person("ali", 1, "Ali Veli", "11111111111");
    person("can", 1, "Can Su", "");
    lila.set_students({{1001, "", "Ali Veli", "11111111111"}, {1002, "", "Can Su", ""}, {1003, "", "Ece Ak", ""}});
    lila.set_educators({{2001, "", "Ayşe Öğretmen", "22222222222"}});
    lila.set_hour_definitions({{"1. Ders", "10", "00", "Birinci"}, {"3. Ders", "12", "00", "Üçüncü"}});
    lila.set_lessons({{1, "2025-03-12", "10:00", "10:40", "1. Ders", 2001, {1001, 1002}, ""},
                      {2, "2025-03-12", "12:00", "12:40", "3. Ders", 2001, {1003}, ""},
                      {3, "2025-03-13", "10:00", "10:40", "1. Ders", 2001, {1001}, ""},
                      {4, "2025-03-13", "11:00", "11:40", "9. Ders", 2001, {1001}, ""}});
  }
  void TearDown() override { rt.shutdown(); }

  void person(const std::string& uuid, int type, const std::string& name, const std::string& tc) {
    auto c = value_or_fail(pool->acquire());
    auto r = c->execute("INSERT INTO individuals (uuid, full_name, full_name_plain, identity_number_plain, "
                        "individual_type) VALUES (?1, '***', ?2, ?3, ?4)",
                        uuid, name, tc.empty() ? std::optional<std::string>{} : std::optional(tc), type);
    ASSERT_TRUE(r) << r.error();
  }
  void store_login(const std::string& password = "lila-parola") {
    ASSERT_TRUE(plan_import::store_provider_credentials(key, *pool, "lila", lila.app_url(), "kurum", password));
  }
  std::string call(const std::string& name, nlohmann::json args) {
    auto r = call_command(app, name, std::move(args));
    return r ? *r : "error: " + r.error().text();
  }
  std::int64_t count(std::string_view sql) {
    auto c = value_or_fail(pool->acquire());
    return *value_or_fail(c->query_value<std::int64_t>(sql));
  }

  TempDir dir;
  config::Key32 key;
  std::shared_ptr<db::Pool> pool;
  runtime::Runtime rt{2};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  core::AppHandle app{state, std::make_shared<FakeShell>(), rt.executor(), std::make_shared<runtime::ManualClock>()};
  fakes::FakeLilaServer lila{fakes::FakeLilaServer::Generation::v4};
};

TEST_F(ImportCommands, FetchADayApplyALessonAndSeeItImported) {
  store_login();
  auto day = nlohmann::json::parse(call("import_fetch_day", {{"provider", "lila"}, {"date", "2025-03-12"}}));
  ASSERT_EQ(day["lessons"].size(), 2u) << day.dump();
  ASSERT_EQ(day["people"].size(), 4u);
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& p : day["people"]) by_name[p["full_name"].get<std::string>()] = p;
  EXPECT_EQ(by_name["Ayşe Öğretmen"]["resolved_uuid"], "edu");
  EXPECT_EQ(by_name["Ali Veli"]["resolved_uuid"], "ali");
  EXPECT_EQ(by_name["Can Su"]["confidence"], "high");
  EXPECT_EQ(by_name["Ece Ak"]["confidence"], "none");
  EXPECT_TRUE(by_name["Ece Ak"]["resolved_uuid"].is_null());
  EXPECT_EQ(day["orphans"], nlohmann::json::array());
  EXPECT_EQ(day["already_imported"], nlohmann::json::array());

  const auto& first = day["lessons"][0];
  std::string start = first["date"].get<std::string>() + "T" + first["start"].get<std::string>() + ":00+03:00";
  std::string end = first["date"].get<std::string>() + "T" + first["end"].get<std::string>() + ":00+03:00";
  nlohmann::json apply = {{"provider", "lila"},
                          {"externalPlanId", first["external_id"]},
                          {"startAt", start},
                          {"endAt", end},
                          {"educatorZuvUuid", "edu"},
                          {"studentZuvUuids", {"ali", "can"}},
                          {"dedup", false},
                          {"forceUpdate", false}};
  EXPECT_EQ(call("import_apply_plan", apply), R"({"status":"applied"})");
  EXPECT_EQ(call("import_apply_plan", apply), R"({"status":"skipped_unchanged"})");
  EXPECT_EQ(count("SELECT count(*) FROM plans"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM external_plan_links"), 1);

  // A plan linked to a lesson the provider no longer lists is an orphan; the applied one is paired.
  {
    auto c = value_or_fail(pool->acquire());
    ASSERT_TRUE(c->execute("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES "
                           "(50, '2025-03-12T15:00:00+03:00', '2025-03-12T15:40:00+03:00', NULL, 1)"));
    ASSERT_TRUE(c->execute("INSERT INTO external_plan_links (provider, external_plan_id, zuv_plan_id, planned_start, "
                           "planned_end, copied_at) VALUES ('lila', 'gone', 50, 'a', 'b', datetime('now'))"));
  }
  auto again = nlohmann::json::parse(call("import_fetch_day", {{"provider", "lila"}, {"date", "2025-03-12"}}));
  EXPECT_EQ(again["already_imported"], nlohmann::json::array({first["external_id"]}));
  ASSERT_EQ(again["orphans"].size(), 1u);
  EXPECT_EQ(again["orphans"][0],
            (nlohmann::json{{"zuv_plan_id", 50}, {"external_id", "gone"}, {"start_at", "2025-03-12T15:00:00+03:00"},
                            {"end_at", "2025-03-12T15:40:00+03:00"}, {"educator_uuid", ""},
                            {"student_uuids", nlohmann::json::array()}}));
}

// An orphan's times are sent as stored, whatever their form; one that does not read ends the
// day's fetch with its column and text.
TEST_F(ImportCommands, AnOrphansStoredTimesAreSentAsStoredOrNamedWhenTheyDoNotRead) {
  store_login();
  auto link = [&](int id, const std::string& start) {
    auto c = value_or_fail(pool->acquire());
    ASSERT_TRUE(c->execute("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES "
                           "(?1, ?2, '2025-03-12T15:40:00.5+03:00', NULL, 1)",
                           id, start));
    ASSERT_TRUE(c->execute("INSERT INTO external_plan_links (provider, external_plan_id, zuv_plan_id, planned_start, "
                           "planned_end, copied_at) VALUES ('lila', 'gone' || ?1, ?1, 'a', 'b', datetime('now'))",
                           id));
  };
  link(50, "2025-03-12 15:00:00+03:00");
  auto day = nlohmann::json::parse(call("import_fetch_day", {{"provider", "lila"}, {"date", "2025-03-12"}}));
  ASSERT_EQ(day["orphans"].size(), 1u) << day.dump();
  EXPECT_EQ(day["orphans"][0]["start_at"], "2025-03-12 15:00:00+03:00");
  EXPECT_EQ(day["orphans"][0]["end_at"], "2025-03-12T15:40:00.5+03:00");

  link(51, "2025-03-12 sabah");
  const auto refused = call("import_fetch_day", {{"provider", "lila"}, {"date", "2025-03-12"}});
  EXPECT_TRUE(refused.starts_with(R"(error: {"kind":"internal","message":"column start_at: 2025-03-12 sabah: )"))
      << refused;
}

TEST_F(ImportCommands, TheDayPairingRelinksAMatchingHandMadePlan) {
  store_login();
  {
    auto c = value_or_fail(pool->acquire());
    ASSERT_TRUE(c->execute("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES "
                           "(7, '2025-03-12T10:10:00+03:00', '2025-03-12T10:50:00+03:00', 'edu', 1)"));
    ASSERT_TRUE(c->execute("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (7, 'can'), (7, 'ali')"));
    ASSERT_TRUE(c->execute("INSERT INTO external_plan_links (provider, external_plan_id, zuv_plan_id, planned_start, "
                           "planned_end, copied_at) VALUES ('lila', 'old', 7, 'a', 'b', '2000-01-01')"));
  }
  auto day = nlohmann::json::parse(call("import_fetch_day", {{"provider", "lila"}, {"date", "2025-03-12"}}));
  ASSERT_EQ(day["already_imported"].size(), 1u) << day.dump();
  EXPECT_EQ(day["orphans"], nlohmann::json::array());
  auto c = value_or_fail(pool->acquire());
  EXPECT_EQ(*value_or_fail(c->query_value<std::string>("SELECT external_plan_id FROM external_plan_links")),
            day["already_imported"][0].get<std::string>());
  EXPECT_EQ(*value_or_fail(c->query_value<std::string>("SELECT planned_start FROM external_plan_links")),
            "2025-03-12T10:00:00+03:00");
  EXPECT_NE(*value_or_fail(c->query_value<std::string>("SELECT copied_at FROM external_plan_links")), "2000-01-01");
}

TEST_F(ImportCommands, RangeFetchAndRefusals) {
  EXPECT_EQ(call("import_fetch_day", {{"provider", "lila"}, {"date", "2025-03-12"}}),
            R"(error: {"kind":"no_credentials"})");
  store_login();
  auto range = nlohmann::json::parse(
      call("import_fetch_range", {{"provider", "lila"}, {"start", "2025-03-12"}, {"end", "2025-03-13"}}));
  EXPECT_EQ(range["lessons"].size(), 3u);
  EXPECT_EQ(range["people"].size(), 4u);  // Ali appears on both days, once here
  ASSERT_EQ(range["unreadable"].size(), 1u);  // the lesson of an hour Lila does not define
  EXPECT_NE(range["unreadable"][0].get<std::string>().find("9. Ders"), std::string::npos) << range.dump();
  const auto logins = lila.login_count();

  struct Refusal {
    const char* command;
    nlohmann::json args;
    std::string answer_start;
  };
  const Refusal refusals[] = {
      {"import_fetch_range", {{"provider", "lila"}, {"start", "2025-02-30"}, {"end", "2025-03-01"}},
       R"(error: {"kind":"validation","message":"bad start: )"},
      {"import_fetch_range", {{"provider", "lila"}, {"start", "2025-03-01"}, {"end", "2025-03-01x"}},
       R"(error: {"kind":"validation","message":"bad end: )"},
      {"import_fetch_day", {{"provider", "lila"}, {"date", ""}}, R"(error: {"kind":"validation","message":"bad date: )"},
      // An unknown name has no stored login: no_credentials comes first.
      {"import_fetch_day", {{"provider", "Lila"}, {"date", "2025-03-12"}}, R"(error: {"kind":"no_credentials"})"},
  };
  for (const auto& r : refusals) {
    auto got = call(r.command, r.args);
    EXPECT_TRUE(got.starts_with(r.answer_start)) << r.command << " " << r.args.dump() << " -> " << got;
  }
  EXPECT_EQ(lila.login_count(), logins);

  // A rejected password.
  store_login("yanlış");
  auto refused = call("import_fetch_range", {{"provider", "lila"}, {"start", "2025-03-12"}, {"end", "2025-03-12"}});
  EXPECT_TRUE(refused.starts_with(R"(error: {"kind":"login_failed")")) << refused;

  state->pool->set(nullptr);
  EXPECT_EQ(call("import_apply_plan", {{"provider", "lila"}, {"externalPlanId", "1"}, {"startAt", "a"}, {"endAt", "b"},
                                       {"educatorZuvUuid", "edu"}, {"studentZuvUuids", nlohmann::json::array()},
                                       {"dedup", false}, {"forceUpdate", false}}),
            R"(error: {"kind":"internal","message":"database not ready"})");
}

}  // namespace
}  // namespace quorel::test
