// The manual plan commands through the loopback command bridge, over a real migrated database.
#include "audit/entry.hpp"
#include "comparison/bridge_fixture.hpp"
#include "core/app.hpp"
#include "db/queries/catalog.hpp"
#include "desktop/ipc_bridge.hpp"
#include "fakes/fake_shell.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "screens/registry.hpp"

#include <nlohmann/json.hpp>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

class PlanCommands : public BridgeDayDb {
 protected:
  void SetUp() override {
    BridgeDayDb::SetUp();
    clock->set_system_now(local_noon());
    state->pool->set(pool_);
    seed_lesson_kinds(*pool_);
    person("e1", 2);
    person("e2", 2);
    person("s1", 1);
    person("s2", 1);
    exec("INSERT INTO services (id, name) VALUES (1, 'A'), (2, 'B')");
  }
  nlohmann::json ok(const std::string& command, nlohmann::json args) {
    return nlohmann::json::parse(BridgeDayDb::ok(command, std::move(args)));
  }
  static nlohmann::json create_args(const std::string& start, std::vector<std::string> students) {
    return {{"startAt", start}, {"endAt", start}, {"educatorZuvUuid", "e1"}, {"studentZuvUuids", students}};
  }
  std::int64_t count(const std::string& sql) { return *value<std::int64_t>(sql); }
};

TEST_F(PlanCommands, CreateThenARefusedOverlapWritesNothingMore) {
  auto args = create_args("2025-03-12T10:00:00+03:00", {"s2", "s1", "s2"});
  args["studentServices"] = nlohmann::json::array({{{"serviceId", 1}}, nlohmann::json::object(), {{"service_id", 2}}});
  auto id = ok("create_manual_plan", args);
  ASSERT_TRUE(id.is_number_integer());
  EXPECT_EQ(count("SELECT count(*) FROM plan_students"), 2);
  auto logged = audits();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].event, "plan.create");
  EXPECT_EQ(logged[0].data["students"], nlohmann::json({"s2", "s1", "s2"}));
  EXPECT_EQ(logged[0].data["student_services"].size(), 3u);
  EXPECT_TRUE(logged[0].data["lesson_kind_id"].is_null());
  EXPECT_EQ(plans_updated(), 1u);

  auto refused = call("create_manual_plan", create_args("2025-03-12T10:45:00+03:00", {"s1"}));
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body,
            R"({"error":{"issues":[{"gap_minutes":5,"kind":"educator_conflict","min_break_minutes":10,"other_plan_id":)" +
                id.dump() + R"(},{"gap_minutes":5,"kind":"student_conflict","other_plan_id":)" + id.dump() +
                R"(,"student_uuid":"s1"}],"kind":"conflicts"}})");
  EXPECT_EQ(count("SELECT count(*) FROM plans"), 1);
  EXPECT_TRUE(audits().empty());
  EXPECT_EQ(plans_updated(), 0u);
}

TEST_F(PlanCommands, UpdateRecomputesTheNewDayAndTheDayItLeft) {
  auto id = ok("create_manual_plan", create_args("2025-03-12T10:00:00+03:00", {"s1"})).get<std::int64_t>();
  // Another lesson of the first day whose stored computation points at the lesson that moves.
  auto other = plan("2025-03-12T11:00:00+03:00", std::string("e2"), {"s2"});
  exec("UPDATE plans SET shifted_by_plan_id = ?1, actual_computed_at = 'old' WHERE id = ?2", id, other);
  audits();
  nlohmann::json args{{"planId", id},
                      {"educatorZuvUuid", "e1"},
                      {"studentZuvUuids", {"s1"}},
                      {"startAt", "2025-03-13T10:00:00+03:00"},
                      {"endAt", "2025-03-13T10:40:00+03:00"}};
  EXPECT_TRUE(ok("update_manual_plan", args).is_null());
  EXPECT_EQ(*value<std::string>("SELECT start_at || ' ' || expected_start_at FROM plans WHERE id = ?1", id),
            "2025-03-13T10:00:00+03:00 2025-03-13T10:00:00+03:00");
  EXPECT_EQ(count("SELECT count(*) FROM plans WHERE id = " + std::to_string(other) +
                  " AND shifted_by_plan_id IS NULL AND IFNULL(actual_computed_at, '') <> 'old'"),
            1);
  auto logged = audits();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].data["before"]["start_at"], "2025-03-12T10:00:00+03:00");
  EXPECT_EQ(logged[0].data["after"]["start_at"], "2025-03-13T10:00:00+03:00");

  exec("UPDATE plans SET source = 'bkds' WHERE id = ?1", other);
  args = {{"planId", other},
          {"educatorZuvUuid", "e2"},
          {"studentZuvUuids", {"s2"}},
          {"startAt", "2025-03-13T15:00:00+03:00"},
          {"endAt", "2025-03-13T15:40:00+03:00"}};
  EXPECT_EQ(error("update_manual_plan", args),
            nlohmann::json({{"kind", "internal"}, {"message", "not found: manual plan not found"}}));
}

TEST_F(PlanCommands, DeletesAndStudentService) {
  auto id = ok("create_manual_plan", create_args("2025-03-12T10:00:00+03:00", {"s1"})).get<std::int64_t>();
  auto imported = plan("2025-03-12T12:00:00+03:00", std::string("e2"), {"s2"});
  exec("UPDATE plans SET source = 'bkds' WHERE id = ?1", imported);
  exec("INSERT INTO external_plan_links (provider, external_plan_id, zuv_plan_id, planned_start, planned_end) "
       "VALUES ('bkds', 'x1', ?1, 'a', 'b'), ('bkds', 'x2', ?2, 'a', 'b')",
       id, imported);
  audits();
  plans_updated();
  // The service-tracking screens show the pick: they are woken, as from the web.
  auto registry = std::make_shared<screens::ScreenRegistry>(pool_, "kurum", config::Key32{});
  state->screen_registry->set(registry);

  EXPECT_EQ(error("set_plan_student_service", {{"planId", id}, {"studentZuvUuid", "e2"}}), "plan_student_not_found");
  EXPECT_EQ(error("set_plan_student_service", {{"planId", id}, {"studentZuvUuid", "s1"}, {"serviceId", 9}}),
            "service_not_found");
  EXPECT_TRUE(ok("set_plan_student_service",
                 {{"planId", id}, {"studentZuvUuid", "s1"}, {"serviceId", 1}, {"returnServiceMode", "other"},
                  {"returnServiceId", 1}, {"returnNote", "  kapı "}})
                  .is_null());
  EXPECT_EQ(*value<std::string>("SELECT service_id || return_service_mode || return_note FROM plan_students"
                                " WHERE plan_id = ?1", id),
            "1samekapı");
  EXPECT_EQ(plans_updated(), 1u);
  EXPECT_EQ(registry->notifications.load(), 1u);
  auto logged = audits();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].data["pick"]["return_service_mode"], "other");
  EXPECT_EQ(logged[0].data["pick"]["return_note"], "  kapı ");

  EXPECT_EQ(error("delete_manual_plan", {{"planId", imported}}), "not found: manual plan not found");
  EXPECT_TRUE(ok("delete_manual_plan", {{"planId", id}}).is_null());
  EXPECT_EQ(count("SELECT count(*) FROM plan_students WHERE plan_id = " + std::to_string(id)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM external_plan_links"), 1);
  logged = audits();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].data["snapshot"]["id"], id);
  EXPECT_EQ(logged[0].data["snapshot"]["educator_zuv_uuid"], "e1");

  exec("INSERT INTO day_compute_overrides (date) VALUES ('2025-03-12')");
  EXPECT_EQ(error("delete_plans_for_date", {{"date", "2025-03-12T00:00"}}), "trailing input");
  EXPECT_EQ(ok("delete_plans_for_date", {{"date", "2025-03-12"}}), 1);
  EXPECT_EQ(ok("delete_plans_for_date", {{"date", "2025-03-12"}}), 0);
  EXPECT_EQ(count("SELECT count(*) FROM external_plan_links"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM day_compute_overrides"), 1);
  logged = audits();
  ASSERT_EQ(logged.size(), 2u);
  // One "plan.delete_day" record per committed call, the empty day's too.
  for (const auto& entry : logged) EXPECT_EQ(entry.event, "plan.delete_day");
  EXPECT_EQ(logged[0].data, nlohmann::json({{"date", "2025-03-12"}, {"deleted", 1}}));
  EXPECT_EQ(logged[1].data, nlohmann::json({{"date", "2025-03-12"}, {"deleted", 0}}));
}

}  // namespace
}  // namespace quorel::test
