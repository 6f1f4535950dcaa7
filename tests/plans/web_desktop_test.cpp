// The same plan and day writes through the web API and as desktop commands, on one database: a
// refusal is a refusal on both, and a write the database did not keep is a failure on both.
#include "db/log_capture.hpp"
#include "db/queries/catalog.hpp"
#include "util/calendar.hpp"
#include "web_api/web_and_desktop_fixture.hpp"

#include <nlohmann/json.hpp>

namespace quorel::test {
namespace {

class WebAndDesktop : public WebAndDesktopTest {
 protected:
  void SetUp() override {
    WebAndDesktopTest::SetUp();
    seed_lesson_kinds(*pool_);
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'E', 2), ('s1', 'S', 1)");
  }
  std::size_t plans_updated(runtime::BroadcastReceiver<core::AppEvent>& rx) {
    std::size_t n = 0;
    while (auto e = rx.try_recv())
      if (core::event_name(*e) == "plans_updated") ++n;
    return n;
  }

  // Creates e1's lesson with s1 on 2025-03-12, 10:00-10:40, on the web; answers its id, or 0 with
  // the failure recorded.
  std::int64_t create_plan() {
    auto created = post("create_manual_plan", {{"start_at", "2025-03-12T10:00:00+03:00"},
                                               {"end_at", "2025-03-12T10:40:00+03:00"},
                                               {"educator_zuv_uuid", "e1"},
                                               {"student_zuv_uuids", {"s1"}}});
    EXPECT_EQ(created.status, 200) << created.body;
    if (created.status != 200) return 0;
    return nlohmann::json::parse(created.body)["plan_id"].get<std::int64_t>();
  }
};

// An end that does not read is refused with the reader's reason, on the web as on the desktop,
// and the plan keeps its times.
TEST_F(WebAndDesktop, AnEndThatDoesNotReadIsARefusalOnBoth) {
  const auto id = create_plan();
  ASSERT_GT(id, 0);
  const std::string stored = "2025-03-12T10:00:00+03:00 2025-03-12T10:40:00+03:00";

  // The reader's own reason for each end.
  for (const std::string end : {"2025-03-12T09:50:00", "2025-03-12T09:50:00+0300", "2025-03-12T24:00:00+03:00",
                                "2025-03-12T09:50:00+03:00 "}) {
    SCOPED_TRACE("end " + end);
    std::string reason;
    ASSERT_FALSE(util::parse_rfc3339(end, &reason));
    ASSERT_FALSE(reason.empty());
    LogCapture logs("error");
    auto web = post("update_manual_plan", {{"plan_id", id},
                                           {"educator_zuv_uuid", "e1"},
                                           {"student_zuv_uuids", {"s1"}},
                                           {"start_at", "2025-03-12T09:00:00+03:00"},
                                           {"end_at", end}});
    EXPECT_EQ(web.status, 422);
    EXPECT_EQ(web.body, nlohmann::json({{"error", reason}}).dump());
    EXPECT_EQ(logs.lines().size(), 0u) << "a refusal is no internal error";
    auto desk = command("update_manual_plan", {{"planId", id},
                                               {"educatorZuvUuid", "e1"},
                                               {"studentZuvUuids", {"s1"}},
                                               {"startAt", "2025-03-12T09:00:00+03:00"},
                                               {"endAt", end}});
    ASSERT_FALSE(desk.ok);
    EXPECT_EQ(desk.value, nlohmann::json({{"kind", "validation"}, {"message", reason}}));
    // A new lesson with such an end is refused the same way.
    web = post("create_manual_plan", {{"start_at", "2025-03-12T12:00:00+03:00"},
                                      {"end_at", end},
                                      {"educator_zuv_uuid", "e1"},
                                      {"student_zuv_uuids", {"s1"}}});
    EXPECT_EQ(web.status, 422);
    EXPECT_EQ(web.body, nlohmann::json({{"error", reason}}).dump());
    EXPECT_EQ(value<std::string>("SELECT start_at || ' ' || end_at FROM plans WHERE id = ?1", id), stored);
  }
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM plans"), 1);
}

// The database refuses to grow (a full disk): the day's computation stores nothing, and the web
// answers a failure as the desktop does instead of the rows it computed in memory.
TEST_F(WebAndDesktop, ADayComputedButNotStoredIsAFailureOnBoth) {
  exec("WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 599) "
       "INSERT INTO individuals (uuid, full_name, individual_type) SELECT 'x' || k, 'X' || k, 2 FROM n");
  exec("WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 599) "
       "INSERT INTO plans (source, source_key, start_at, end_at, educator_zuv_uuid) "
       "SELECT 'manual', 'manual:' || k, printf('2025-03-10T%02d:%02d:00+03:00', 8 + k / 60, k % 60), "
       "printf('2025-03-10T%02d:%02d:00+03:00', 9 + k / 60, k % 60), 'x' || k FROM n");
  // Every connection of the pool may use no page more than the file has now.
  {
    std::vector<db::PooledConnection> all;
    for (std::size_t i = 0; i < pool_->limits().max_connections; ++i) all.push_back(value_or_fail(pool_->acquire()));
    const auto pages = value_or_fail(all[0]->query_value<std::int64_t>("PRAGMA page_count")).value();
    for (auto& c : all) {
      auto set = c->execute_batch("PRAGMA max_page_count = " + std::to_string(pages));
      ASSERT_TRUE(set) << set.error();
    }
  }
  auto web_events = events_.subscribe();
  auto desktop_events = desktop->events.subscribe();

  auto desk = command("compute_actual_plans_for_date", {{"date", "2025-03-10"}});
  ASSERT_FALSE(desk.ok);
  EXPECT_EQ(desk.value, "database or disk is full");
  EXPECT_EQ(plans_updated(desktop_events), 0u);

  LogCapture logs("error");
  auto web = post("compute_actual_plans_for_date", {{"date", "2025-03-10"}});
  EXPECT_EQ(web.status, 500);
  EXPECT_TRUE(web.body == R"({"error":"internal_error"})") << web.body.substr(0, 200);
  EXPECT_EQ(logs.count("api iç hata: database or disk is full"), 1u);
  EXPECT_EQ(plans_updated(web_events), 0u);
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM plans WHERE expected_start_at IS NOT NULL"), 0);
}

// The web route of an update runs the desktop's steps: its audit record names the plan after the
// change as the desktop's does, the lesson kind included.
TEST_F(WebAndDesktop, AnUpdateIsAuditedAsOnTheDesktop) {
  const auto id = create_plan();
  ASSERT_GT(id, 0);
  const auto kind = *value<std::int64_t>("SELECT min(id) FROM lesson_kinds");
  audited();
  auto updated = post("update_manual_plan", {{"plan_id", id},
                                             {"start_at", "2025-03-13T10:00:00+03:00"},
                                             {"end_at", "2025-03-13T10:40:00+03:00"},
                                             {"educator_zuv_uuid", "e1"},
                                             {"student_zuv_uuids", {"s1"}},
                                             {"lesson_kind_id", kind}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.body, R"({"ok":true})");
  auto logged = audited();
  ASSERT_EQ(logged.size(), 1u);
  const std::string prefix = "plan.update=";
  ASSERT_EQ(logged[0].rfind(prefix, 0), 0u) << logged[0];
  auto data = nlohmann::json::parse(logged[0].substr(prefix.size()));
  EXPECT_EQ(data["after"], nlohmann::json({{"start_at", "2025-03-13T10:00:00+03:00"},
                                           {"end_at", "2025-03-13T10:40:00+03:00"},
                                           {"educator_uuid", "e1"},
                                           {"students", {"s1"}},
                                           {"lesson_kind_id", kind},
                                           {"student_services", nullptr}}));
  EXPECT_EQ(data["before"]["start_at"], "2025-03-12T10:00:00+03:00");
}

// A start that does not read (a year the instants do not hold, no offset, an offset without its
// colon, nothing at all) is refused with the reader's reason by the web's create, update and
// preview, as an end is, and logged nowhere; the desktop refuses the same starts.
TEST_F(WebAndDesktop, AStartThatDoesNotReadIsARefusalOnBoth) {
  const auto id = create_plan();
  ASSERT_GT(id, 0);
  const std::string stored = "2025-03-12T10:00:00+03:00 2025-03-12T10:40:00+03:00";

  for (const std::string start : {"0001-03-12T10:00:00+03:00", "1677-03-12T10:00:00+03:00",
                                  "2262-03-12T10:00:00+03:00", "9999-03-12T10:00:00+03:00", "2025-03-12T10:00:00",
                                  "2025-03-12T10:00:00+0300", ""}) {
    SCOPED_TRACE("start '" + start + "'");
    std::string reason;
    ASSERT_FALSE(util::parse_rfc3339(start, &reason));
    if (reason.empty()) reason = "input contains invalid characters";
    const auto refusal = nlohmann::json({{"error", reason}}).dump();
    LogCapture logs("error");
    auto web = post("update_manual_plan", {{"plan_id", id},
                                           {"educator_zuv_uuid", "e1"},
                                           {"student_zuv_uuids", {"s1"}},
                                           {"start_at", start},
                                           {"end_at", "2025-03-12T10:40:00+03:00"}});
    EXPECT_EQ(web.status, 422);
    EXPECT_EQ(web.body, refusal);
    web = post("create_manual_plan", {{"start_at", start},
                                      {"end_at", "2025-03-12T12:40:00+03:00"},
                                      {"educator_zuv_uuid", "e1"},
                                      {"student_zuv_uuids", {"s1"}}});
    EXPECT_EQ(web.status, 422);
    EXPECT_EQ(web.body, refusal);
    web = post("compute_lesson_preview", {{"date", "2025-03-12"},
                                          {"educator_uuid", "e1"},
                                          {"student_uuids", {"s1"}},
                                          {"start_at", start},
                                          {"end_at", "2025-03-12T10:40:00+03:00"}});
    EXPECT_EQ(web.status, 422);
    EXPECT_EQ(web.body, refusal);
    EXPECT_EQ(logs.lines().size(), 0u) << "a refusal is no internal error: " << ::testing::PrintToString(logs.lines());

    // The desktop refuses them too, as the caller's to correct.
    const nlohmann::json desk_refusal{{"kind", "validation"}, {"message", reason}};
    auto desk = command("update_manual_plan", {{"planId", id},
                                               {"educatorZuvUuid", "e1"},
                                               {"studentZuvUuids", {"s1"}},
                                               {"startAt", start},
                                               {"endAt", "2025-03-12T10:40:00+03:00"}});
    ASSERT_FALSE(desk.ok);
    EXPECT_EQ(desk.value, desk_refusal);
    desk = command("create_manual_plan", {{"startAt", start},
                                          {"endAt", "2025-03-12T12:40:00+03:00"},
                                          {"educatorZuvUuid", "e1"},
                                          {"studentZuvUuids", {"s1"}}});
    ASSERT_FALSE(desk.ok);
    EXPECT_EQ(desk.value, desk_refusal);
    desk = command("compute_lesson_preview", {{"date", "2025-03-12"},
                                              {"educatorUuid", "e1"},
                                              {"studentUuids", {"s1"}},
                                              {"startAt", start},
                                              {"endAt", "2025-03-12T10:40:00+03:00"}});
    ASSERT_FALSE(desk.ok);
    EXPECT_EQ(desk.value, reason) << "the preview in the web's words";

    EXPECT_EQ(value<std::string>("SELECT start_at || ' ' || end_at FROM plans WHERE id = ?1", id), stored);
  }
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM plans"), 1);

  // A preview whose lesson kind is missing answers that first, as a failure, as before.
  LogCapture logs("error");
  auto web = post("compute_lesson_preview", {{"date", "2025-03-12"},
                                             {"educator_uuid", "e1"},
                                             {"student_uuids", {"s1"}},
                                             {"start_at", "2025-03-12T10:00:00"},
                                             {"end_at", "2025-03-12T10:40:00+03:00"},
                                             {"lesson_kind_id", 999}});
  EXPECT_EQ(web.status, 500);
  EXPECT_EQ(web.body, R"({"error":"internal_error"})");
  EXPECT_EQ(logs.count("api iç hata: not found: lesson kind 999 not found"), 1u);
}

}  // namespace
}  // namespace quorel::test
