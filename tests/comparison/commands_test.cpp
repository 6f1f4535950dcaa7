// The day commands through the loopback command bridge, over a real migrated database.
#include "audit/entry.hpp"
#include "commands/mobile_runtime.hpp"
#include "commands/plans.hpp"
#include "comparison/bridge_fixture.hpp"
#include "core/app.hpp"
#include "desktop/ipc_bridge.hpp"
#include "fakes/fake_shell.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "screens/registry.hpp"
#include "support/time_scale.hpp"

#include <nlohmann/json.hpp>

#include <future>

namespace quorel::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class DayCommands : public BridgeDayDb {
 protected:
  void SetUp() override {
    BridgeDayDb::SetUp();
    clock->set_system_now(local_noon());
    state->pool->set(pool_);
  }

  nlohmann::json ok(const std::string& command, nlohmann::json args) {
    return nlohmann::json::parse(raw(command, std::move(args)));
  }
  // The answer's text as written, for the order of its keys.
  std::string raw(const std::string& command, nlohmann::json args) { return BridgeDayDb::ok(command, std::move(args)); }
  std::string error(const std::string& command, nlohmann::json args) {
    auto r = call(command, std::move(args));
    EXPECT_EQ(r.status, 422) << r.body;
    return nlohmann::json::parse(r.body).value("error", "");
  }
  void seed_lesson() { one_lesson("09:00", "Eğitimci", "Öğrenci", {"08:50", "10:00", "09:07:30", "09:55"}); }
  static nlohmann::json overrides(const std::string& date, std::int64_t forward, std::int64_t backward, bool ignore,
                                  std::int64_t early) {
    return {{"date", date},
            {"maxForwardMinutes", forward},
            {"maxBackwardMinutes", backward},
            {"earlyFinishIgnoreEducatorExit", ignore},
            {"maxEarlyStartMinutes", early}};
  }
};

TEST_F(DayCommands, OverridesAreStoredAndTheDayComputedWithThem) {
  seed_lesson();
  auto rows = ok("compute_actual_plans_for_date_with_overrides", overrides("2025-03-10", 20, 0, false, 0));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["actual_start_at"], "2025-03-10T09:07:00+03:00");
  EXPECT_EQ(rows[0]["actual_source"], "computed");
  EXPECT_EQ(value<std::string>("SELECT shifted_by_uuid || ' ' || substr(actual_computed_at, -6) FROM plans"),
            "s1 +00:00");
  EXPECT_EQ(plans_updated(), 1u);
  EXPECT_EQ(raw("get_day_compute_override", {{"date", "2025-03-10"}}),
            R"({"late_start_enabled":true,"late_start_max_minutes":20,"early_finish_enabled":false,)"
            R"("early_finish_max_minutes":0,"early_finish_ignore_educator_exit":false,"early_start_enabled":false,)"
            R"("early_start_max_minutes":0})");
}

TEST_F(DayCommands, MinutesOutsideTheRangeAreRefusedBeforeTheDateAndWriteNothing) {
  for (auto [forward, backward, early] : {std::tuple{121, 0, 0}, std::tuple{0, -1, 0}, std::tuple{0, 0, 121}}) {
    for (const char* date : {"2025-03-01", "2025-13-01", ""})
      EXPECT_EQ(error("compute_actual_plans_for_date_with_overrides", overrides(date, forward, backward, false, early)),
                "invalid_range")
          << date;
  }
  // Minutes in range: the date that is none is refused in the date reader's words.
  EXPECT_EQ(error("compute_actual_plans_for_date_with_overrides", overrides("2025-13-01", 0, 0, false, 0)),
            "input is out of range");
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM day_compute_overrides"), 0);
  ok("compute_actual_plans_for_date_with_overrides", overrides("2025-03-09", 120, 120, true, 120));
  EXPECT_EQ(value<std::int64_t>("SELECT early_finish_ignore_educator_exit FROM day_compute_overrides"), 0);
  ok("compute_actual_plans_for_date_with_overrides", overrides("2025-03-10", 0, 5, true, 0));
  EXPECT_EQ(value<std::string>("SELECT group_concat(late_start_enabled || late_start_max_minutes || "
                               "early_finish_ignore_educator_exit, ',') FROM day_compute_overrides ORDER BY date"),
            "11200,001");
  EXPECT_EQ(plans_updated(), 2u);
}

TEST_F(DayCommands, DatesAreReadStrictlyAndStoredInTheirFullForm) {
  // Every day command reads its date the same way and answers the reader's reason as it is.
  const struct {
    const char* command;
    const char* date;
    const char* reason;
  } refused[] = {
      {"compute_actual_plans_for_date", "2025-03-10T00:00", "trailing input"},
      {"compute_comparison_for_date", "2024-05-06T00:00:00", "trailing input"},
      {"get_presence_for_date", "2025.03.10", "input contains invalid characters"},
      {"reset_day_compute_override", "2025-02-30", "input is out of range"},
      {"compute_comparison_for_date", "2025-03", "premature end of input"},
      {"get_day_compute_override", "25-03-10", "input contains invalid characters"},
      {"get_day_compute_override", "", "premature end of input"},
      {"compute_actual_plans_for_date", "2025-03-100", "trailing input"},
  };
  for (const auto& r : refused) EXPECT_EQ(error(r.command, {{"date", r.date}}), r.reason) << r.command << " " << r.date;
  EXPECT_EQ(error("compute_lesson_preview", {{"date", "2025-13-01"}, {"educatorUuid", "e1"}, {"studentUuids", {"s1"}},
                                             {"startAt", "2025-03-10T09:00:00+03:00"},
                                             {"endAt", "2025-03-10T09:40:00+03:00"}}),
            "input is out of range");
  EXPECT_EQ(error("compute_actual_plans_for_date_with_overrides", overrides("2025-13-01", 0, 0, false, 0)),
            "input is out of range");
  EXPECT_EQ(plans_updated(), 0u);

  ok("compute_actual_plans_for_date_with_overrides", overrides("2025-3-12", 10, 0, false, 0));
  EXPECT_EQ(ok("get_day_compute_override", {{"date", "2025-03-12"}})["late_start_max_minutes"], 10);
  EXPECT_TRUE(ok("get_day_compute_override", {{"date", "2025-03-13"}}).is_null());
  EXPECT_TRUE(ok("reset_day_compute_override", {{"date", "2025-03-12"}}).empty());
  EXPECT_TRUE(ok("get_day_compute_override", {{"date", "2025-3-12"}}).is_null());
}

TEST_F(DayCommands, TheComparisonReadsOnlyAndTheComputationStores) {
  person("e1", 2);
  plan("23:30", "e1", {}, 2);
  auto view = ok("compute_comparison_for_date", {{"date", "2025-03-10"}});
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(value<std::int64_t>("SELECT actual_start_at IS NULL FROM plans"), 1);
  EXPECT_EQ(plans_updated(), 0u);
  auto rows = ok("compute_actual_plans_for_date", {{"date", "2025-03-10"}});
  EXPECT_EQ(rows[0]["actual_end_at"], "2025-03-11T00:10:00+03:00");
  EXPECT_EQ(value<std::string>("SELECT actual_end_at || ' ' || actual_source FROM plans"),
            "2025-03-11T00:10:00+03:00 assumed");
  EXPECT_EQ(plans_updated(), 1u);
}

TEST_F(DayCommands, PresenceListsEveryEducatorSeenThatDay) {
  EXPECT_EQ(ok("get_presence_for_date", {{"date", "2025-03-10"}}), nlohmann::json::array());
  person("e1", 2);
  person("e2", 2);
  person("gone", 2);
  person("s1", 1);
  exec("UPDATE individuals SET merged_into_uuid = 'e1' WHERE uuid = 'gone'");
  activity("e1", "08:00:30", "exit");
  activity("e1", "08:01:29", "exit");
  activity("gone", "08:31:45");
  activity("gone", "16:31:17");
  activity("s1", "08:00");
  activity("e2", day_time("00:00", "2025-03-11"));
  EXPECT_EQ(raw("get_presence_for_date", {{"date", "2025-03-10"}}),
            R"([{"uuid":"e1","first_entry_at":"2025-03-10T08:00:00+03:00","last_exit_at":null},)"
            R"({"uuid":"gone","first_entry_at":"2025-03-10T08:31:00+03:00","last_exit_at":"2025-03-10T16:31:17+03:00"}])");
}

TEST_F(DayCommands, ALessonPreviewIsComputedForTheLessonAlone) {
  person("e1", 2, "Eğitimci");
  person("s1", 1, "Öğrenci");
  exec("UPDATE lesson_kinds SET name = 'Yeni', color = 'red' WHERE id = 1");
  activity("e1", "08:55");
  activity("s1", "09:05");
  nlohmann::json args{{"date", "2025-3-10"},         {"educatorUuid", "e1"}, {"studentUuids", {"s1", "nobody", "e1"}},
                      {"startAt", day_time("09:00")}, {"endAt", day_time("10:30")}};
  auto row = ok("compute_lesson_preview", args);
  EXPECT_EQ(row["plan_id"], 0);
  EXPECT_EQ(row["end_at"], "2025-03-10T09:40:00+03:00");
  EXPECT_TRUE(row["actual_start_at"].is_null());
  EXPECT_EQ(row["effective_start_at"], "2025-03-10T09:05:00+03:00");
  EXPECT_EQ(row["students"].size(), 3u);
  EXPECT_EQ(row["students"][1]["display_name"], "—");
  EXPECT_EQ(row["students"][2]["display_name"], "Eğitimci");
  auto text = raw("compute_lesson_preview", args);
  EXPECT_NE(text.find(R"("lesson_kind":{"id":1,"name":"BKDS","camera_check":true,"flexible":false,"color":null,"color_on_time":null,)"
            R"("color_incomplete":null,"color_absent":null,"active":true}})"), std::string::npos) << text;

  args["lessonKindId"] = 999;
  EXPECT_EQ(error("compute_lesson_preview", args), "not found: lesson kind 999 not found");
  args["lessonKindId"] = 2;
  EXPECT_EQ(ok("compute_lesson_preview", args)["cell_status"], "exempt");
  // A start that does not read: the instant reader's reason, as the web answers it.
  args["startAt"] = "09:00";
  EXPECT_EQ(error("compute_lesson_preview", args), "premature end of input");
  args["studentUuids"] = "s1";
  EXPECT_TRUE(error("compute_lesson_preview", args).starts_with("invalid args `studentUuids`"));
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM plans"), 0);
}

// A lesson in a year the instants do not hold is refused as an unreadable start is, never shown
// under a wrapped date, and a manual plan in it answers the reader's refusal and stores nothing.
// A day of such a year reads its window as the stored times are written: no reading of another
// day falls into it (the activity lies where the first second of 0000-01-01 lands when the
// nanosecond count wraps).
TEST_F(DayCommands, ALessonInAYearTheInstantsDoNotHoldIsRefusedNotWrapped) {
  person("e1", 2);
  person("s1", 1);
  activity("e1", "1753-08-30T10:00:00+03:00");
  struct Case {
    const char* date;
    const char* start;
    const char* end;
  };
  for (auto [date, start, end] : {Case{"0000-01-01", "0000-01-01T09:00:00+03:00", "0000-01-01T09:40:00+03:00"},
                                  Case{"9999-12-31", "9999-12-31T09:00:00+03:00", "9999-12-31T09:40:00+03:00"}}) {
    SCOPED_TRACE(date);
    nlohmann::json args{{"date", date}, {"educatorUuid", "e1"}, {"studentUuids", {"s1"}}, {"startAt", start},
                        {"endAt", end}};
    EXPECT_EQ(error("compute_lesson_preview", args), "input is out of range");
    args["startAt"] = day_time("09:00");
    args["endAt"] = day_time("09:40");
    auto row = ok("compute_lesson_preview", args);
    EXPECT_EQ(row["start_at"], "2025-03-10T09:00:00+03:00");
    EXPECT_TRUE(row["educator"]["first_entry_at"].is_null()) << row["educator"].dump();
    auto plan = call("create_manual_plan",
                     {{"startAt", start}, {"endAt", end}, {"educatorZuvUuid", "e1"}, {"studentZuvUuids", {"s1"}}});
    EXPECT_EQ(plan.status, 422);
    EXPECT_EQ(plan.body, R"({"error":{"kind":"validation","message":"input is out of range"}})");
  }
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM plans"), 0);
}

TEST_F(DayCommands, BeforeTheDatabaseIsOpenEveryDayCommandSaysSo) {
  state->pool->take();
  for (const char* command : {"compute_actual_plans_for_date", "compute_comparison_for_date", "get_presence_for_date",
                              "get_day_compute_override", "reset_day_compute_override"}) {
    EXPECT_EQ(error(command, {{"date", "2025-03-10"}}), "pool_unavailable") << command;
  }
  EXPECT_EQ(error("compute_actual_plans_for_date_with_overrides", overrides("2025-03-10", 1, 1, false, 1)),
            "pool_unavailable");
  EXPECT_EQ(error("compute_actual_plans_for_date", {}),
            "invalid args `date` for command `compute_actual_plans_for_date`: command compute_actual_plans_for_date "
            "missing required key date");
}

}  // namespace
}  // namespace quorel::test

namespace quorel::test {
namespace {

// The steps a plan write's declaration names run after it, on the desktop as on the web: the day
// computed again, the audit record, the event, the screens woken; a refused write runs none.
TEST_F(DayCommands, APlanWriteIsRecomputedAuditedAndAnnounced) {
  seed_lesson();
  auto registry = std::make_shared<screens::ScreenRegistry>(pool_, "kurum", config::Key32{});
  state->screen_registry->set(registry);
  nlohmann::json args{{"planId", *value<std::int64_t>("SELECT id FROM plans")},
                      {"educatorZuvUuid", "e1"},
                      {"studentZuvUuids", {"s1"}},
                      {"startAt", day_time("09:00")},
                      {"endAt", day_time("09:40")}};
  EXPECT_EQ(raw("update_manual_plan", args), "null");
  EXPECT_EQ(value<std::string>("SELECT actual_start_at FROM plans"), day_time("09:07"));
  auto logged = audits();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].event, "plan.update");
  EXPECT_EQ(plans_updated(), 1u);
  EXPECT_EQ(registry->notifications.load(), 1u);

  exec("UPDATE plans SET actual_start_at = NULL");
  args["planId"] = 99;
  EXPECT_EQ(call("update_manual_plan", args).status, 422);
  EXPECT_EQ(value<std::string>("SELECT IFNULL(actual_start_at, 'none') FROM plans"), "none");
  EXPECT_TRUE(audits().empty());
  EXPECT_EQ(plans_updated(), 0u);
  EXPECT_EQ(registry->notifications.load(), 1u);
}

TEST_F(DayCommands, QueuedDaysGoToTheWorkerOrNowhere) {
  commands::recompute_days_of_plans(*state, day_time("09:00"));  // no worker yet: nothing happens
  auto [tx, rx] = runtime::unbounded_channel<std::chrono::year_month_day>();
  state->auto_compute->set(tx);
  commands::recompute_days_of_plans(*state, "2024-05-06T23:30:00+00:00");
  commands::recompute_days_of_plans(*state, "sabah");
  EXPECT_EQ(rx.try_recv(), std::chrono::year{2024} / 5 / 7);
  EXPECT_FALSE(rx.try_recv());
  rx.close();
  commands::recompute_days_of_plans(*state, day_time("09:00"));  // a closed channel drops it
}

TEST_F(DayCommands, ClientModeGuardsAndTheMobileStop) {
  EXPECT_EQ(commands::client_runtime_if_client_mode(*state).value(), std::nullopt);
  EXPECT_EQ(commands::require_client_runtime(*state).error(), "client_not_ready");
  state->client_runtime->set(nullptr);  // client mode without a runtime
  EXPECT_EQ(commands::client_runtime_if_client_mode(*state).error(), "client_not_ready");

  auto producer = std::make_shared<runtime::StopSignal>();
  auto producer_rx = producer->subscribe();
  auto mdns = std::make_shared<runtime::StopSignal>();
  auto mdns_rx = mdns->subscribe();
  state->mobile_producer_stop->set(producer);
  state->mobile_stop->set(mdns);
  run_async(commands::stop_presence_publisher(*state));
  EXPECT_TRUE(producer_rx.is_stopped());
  EXPECT_TRUE(mdns_rx.is_stopped());
  EXPECT_FALSE(state->mobile_producer_stop->has_value());
  EXPECT_FALSE(state->mobile_stop->has_value());
  EXPECT_FALSE(state->mobile_task->has_value());
  run_async(commands::stop_presence_publisher(*state));  // nothing running: returns at once
}

}  // namespace
}  // namespace quorel::test
