// Every command and route that takes a date, a day's start or a clock time, sent a text that is
// none on both sides of one database: the desktop's refusal (its error, which the bridge answers
// 422) and the web's 400 (422 for a lesson preview's start) with the reader's reason in the
// command's words and after the checks it makes first, with no ERROR line, no row written, no
// audit record and no event.
#include "db/log_capture.hpp"
#include "support/db.hpp"
#include "util/calendar.hpp"
#include "web_api/web_and_desktop_fixture.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorel::test {
namespace {

using Json = nlohmann::json;

class GivenDates : public WebAndDesktopTest {
 protected:
  void SetUp() override {
    WebAndDesktopTest::SetUp();
    serve_inside_the_desktop();
    seed_lesson_kinds(*pool_);
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Eğitimci', 2), "
         "('s1', 'Öğrenci', 1)");
    // Two days with a lesson each, and readings that would compute them, so that a recompute or a
    // delete of either shows in the rows.
    for (const char* day : {"2026-03-04", "2026-03-05"}) {
      exec("INSERT INTO plans (start_at, end_at, educator_zuv_uuid) VALUES (?1 || 'T09:00:00+03:00', "
           "?1 || 'T09:40:00+03:00', 'e1')",
           std::string(day));
      exec("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (last_insert_rowid(), 's1')");
      int n = 0;
      for (auto [who, at] : {std::pair{"e1", "08:55:00"}, std::pair{"s1", "09:05:00"}, std::pair{"s1", "09:45:00"}}) {
        exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
             "server_updated_at) VALUES (?1, ?2, 'entry', ?3, ?3, ?3)",
             std::string(day) + "-" + std::to_string(++n), std::string(who), std::string(day) + "T" + at + "+03:00");
      }
    }
    exec("INSERT INTO day_compute_overrides (date, late_start_max_minutes) VALUES ('2026-03-04', 15)");
    exec("INSERT OR IGNORE INTO app_settings (id) VALUES (1)");
    rx_.emplace(events_.subscribe());
  }
  void TearDown() override {
    rx_.reset();
    WebAndDesktopTest::TearDown();
  }

  // What a refused call must leave as it was: the plans with their computed times, the overrides,
  // the settings' working window and the sync jobs.
  std::string stored() {
    std::string out;
    for (const char* sql :
         {"SELECT COALESCE(group_concat(id || '|' || start_at || '|' || COALESCE(actual_start_at, '-') || '|' || "
          "COALESCE(actual_computed_at, '-'), ';'), '') FROM (SELECT * FROM plans ORDER BY id)",
          "SELECT COALESCE(group_concat(date || '|' || late_start_max_minutes, ';'), '') FROM day_compute_overrides",
          "SELECT working_hours_start || '|' || working_hours_end || '|' || updated_at FROM app_settings WHERE id = 1",
          "SELECT COALESCE(group_concat(job || '|' || triggers, ';'), '') FROM auto_sync_jobs",
          "SELECT COUNT(*) || '' FROM plan_students"})
      out += value<std::string>(sql).value_or("?") + "\n";
    return out;
  }

  std::optional<runtime::BroadcastReceiver<core::AppEvent>> rx_;
};

// A body whose one calendar text is `text`, in the desktop's camelCase arguments or the web's body.
using Make = std::function<Json(const std::string& text)>;

struct Route {
  std::string name;
  Make desktop;
  Make web;  // empty: the command has no web route
};

// What a refusal of `text` is answered with: the desktop's error value and the web's 400 body.
using Expect = std::function<Json(const std::string& text)>;

struct Family {
  std::string what;
  std::vector<std::string> texts;
  Expect reason;
  std::vector<Route> routes;
  int web_status = 400;
};

Json date_reason(const std::string& text) {
  auto d = util::parse_date_checked(text);
  EXPECT_FALSE(d.has_value()) << text;
  return d ? Json("") : Json(d.error());
}

Json on(const std::string& key, const std::string& text, Json rest = Json::object()) {
  rest[key] = text;
  return rest;
}

std::vector<Family> families() {
  const std::vector<std::string> bad_dates = {"2026-02-30", "2026-13-01", "", "2026-03-04T09:00:00+03:00",
                                              "2026-03-04 09:00", "9:5"};
  auto date_only = [](std::string key) { return [key](const std::string& t) { return on(key, t); }; };
  const Json minutes = {{"maxForwardMinutes", 10}, {"maxBackwardMinutes", 10}, {"earlyFinishIgnoreEducatorExit", false},
                        {"maxEarlyStartMinutes", 0}};
  const Json web_minutes = {{"max_forward_minutes", 10}, {"max_backward_minutes", 10},
                            {"early_finish_ignore_educator_exit", false}, {"max_early_start_minutes", 0}};
  const Json preview = {{"educatorUuid", "e1"}, {"studentUuids", {"s1"}}, {"startAt", "2026-03-04T09:00:00+03:00"},
                        {"endAt", "2026-03-04T09:40:00+03:00"}};
  const Json web_preview = {{"educator_uuid", "e1"}, {"student_uuids", {"s1"}},
                            {"start_at", "2026-03-04T09:00:00+03:00"}, {"end_at", "2026-03-04T09:40:00+03:00"}};

  std::vector<Family> out;
  // The dates: the date reader's reason on both sides.
  std::vector<Route> dates = {
      {"compute_actual_plans_for_date", date_only("date"), date_only("date")},
      {"compute_comparison_for_date", date_only("date"), date_only("date")},
      {"get_presence_for_date", date_only("date"), date_only("date")},
      {"delete_plans_for_date", date_only("date"), date_only("date")},
      {"get_day_compute_override", date_only("date"), date_only("date")},
      {"reset_day_compute_override", date_only("date"), date_only("date")},
      {"compute_actual_plans_for_date_with_overrides", [=](const std::string& t) { return on("date", t, minutes); },
       [=](const std::string& t) { return on("date", t, web_minutes); }},
      {"compute_lesson_preview", [=](const std::string& t) { return on("date", t, preview); },
       [=](const std::string& t) { return on("date", t, web_preview); }},
      {"get_person_day_activities", [](const std::string& t) { return on("date", t, {{"uuid", "s1"}}); },
       [](const std::string& t) { return on("date", t, {{"uuid", "s1"}}); }},
      {"get_day_individual_bounds", date_only("date"), date_only("date")},
      {"compute_session_report", [](const std::string& t) { return on("startDate", t, {{"endDate", "2026-03-05"}}); },
       [](const std::string& t) { return on("start_date", t, {{"end_date", "2026-03-05"}}); }},
      {"compute_session_report", [](const std::string& t) { return on("endDate", t, {{"startDate", "2026-03-04"}}); },
       [](const std::string& t) { return on("end_date", t, {{"start_date", "2026-03-04"}}); }},
      {"get_person_session_detail",
       [](const std::string& t) {
         return on("startDate", t, {{"role", "educator"}, {"zuvUuid", "e1"}, {"endDate", "2026-03-05"}});
       },
       [](const std::string& t) {
         return on("start_date", t, {{"role", "educator"}, {"zuv_uuid", "e1"}, {"end_date", "2026-03-05"}});
       }},
      {"export_session_report_xlsx",
       [](const std::string& t) { return on("startDate", t, {{"endDate", "2026-03-05"}, {"destPath", "/tmp/x.xlsx"}}); },
       [](const std::string& t) { return on("start_date", t, {{"end_date", "2026-03-05"}}); }},
  };
  out.push_back({"date", bad_dates, date_reason, dates});

  // The lesson-hour previews: the reader's reason after their own "bad date: ".
  out.push_back({"lesson-hour date", bad_dates,
                 [](const std::string& t) { return Json("bad date: " + date_reason(t).get<std::string>()); },
                 {{"lila_saat_preview", date_only("date"), date_only("date")},
                  {"ecop_saat_preview", date_only("date"), date_only("date")},
                  {"yopeck_saat_preview", date_only("date"), date_only("date")}}});
  // An override's minutes are judged before its date: one out of range answers for both.
  const auto too_many = [](Json m, const char* key) {
    m[key] = 121;
    return m;
  };
  std::vector<Route> overrides;
  for (auto [desk_key, web_key] : {std::pair{"maxForwardMinutes", "max_forward_minutes"},
                                   std::pair{"maxBackwardMinutes", "max_backward_minutes"},
                                   std::pair{"maxEarlyStartMinutes", "max_early_start_minutes"}}) {
    const Json desk = too_many(minutes, desk_key), web = too_many(web_minutes, web_key);
    overrides.push_back({"compute_actual_plans_for_date_with_overrides",
                         [=](const std::string& t) { return on("date", t, desk); },
                         [=](const std::string& t) { return on("date", t, web); }});
  }
  std::vector<std::string> any_dates = bad_dates;
  any_dates.push_back("2026-03-04");
  out.push_back({"override minutes", any_dates, [](const std::string&) { return Json("invalid_range"); }, overrides});
  // A lesson preview's start: the instant reader's reason on both sides, the web's as a 422.
  out.push_back({"preview start", {"", "9", "2026-02-30T10:00:00+03:00", "2026-03-04", "2026-03-04 9:00"},
                 [](const std::string& t) { return Json(util::GivenInstant(t).refusal()); },
                 {{"compute_lesson_preview",
                   [=](const std::string& t) { return on("startAt", t, on("date", "2026-03-04", preview)); },
                   [=](const std::string& t) { return on("start_at", t, on("date", "2026-03-04", web_preview)); }}},
                 422});

  // A day's start, "YYYY-MM-DDT00:00:00" (or a full time with its offset): the wall-clock reader's
  // reason.
  const std::map<std::string, std::string> day_starts = {
      {"", "premature end of input"},
      {"2026-03-04T00:00", "premature end of input"},
      {"2026-3-4", "premature end of input"},
      {"2026-02-30T00:00:00", "input is out of range"},
      {"2026-03-04T24:00:00", "input is out of range"},
      {"2026-03-04T00:00:00+3", "trailing input"}};
  std::vector<std::string> start_texts;
  for (const auto& [t, _] : day_starts) start_texts.push_back(t);
  out.push_back({"day start", start_texts, [day_starts](const std::string& t) { return Json(day_starts.at(t)); },
                 {{"get_daily_counts", date_only("startOfDay"), date_only("start_of_day")}}});

  // The working window's clock times: their reader's reason, the text as given.
  const std::vector<std::string> bad_clocks = {"24:00", "", "07:60", "2026-03-04T08:00:00", "2026-02-30"};
  out.push_back({"working hour", bad_clocks,
                 [](const std::string& t) { return Json("invalid HH:MM format: " + t); },
                 {{"set_planning_config",
                   [](const std::string& t) {
                     return on("workingHoursStart", t,
                               {{"workingHoursEnd", "17:00"}, {"workingWeekdays", 31}, {"gridMinutes", 15}});
                   },
                   [](const std::string& t) {
                     return on("working_hours_start", t,
                               {{"working_hours_end", "17:00"}, {"working_weekdays", 31}, {"grid_minutes", 15}});
                   }}}});
  // A sync job's trigger: the job's own code.
  auto job = [](const std::string& t) {
    return Json{{"job", {{"job", "saat"}, {"enabled", true}, {"triggers", {{{"time", t}, {"span_days", 1}}}}}}};
  };
  out.push_back({"trigger time", bad_clocks, [](const std::string&) { return Json("invalid_time"); },
                 {{"set_auto_sync_job", job, job}}});

  // The plan import's dates and times: the import's own error object, of the validation kind.
  auto import_error = [](std::string prefix, std::function<Json(const std::string&)> why) {
    return [prefix, why](const std::string& t) {
      return Json{{"kind", "validation"}, {"message", prefix + why(t).get<std::string>()}};
    };
  };
  out.push_back({"import date", bad_dates, import_error("bad date: ", date_reason),
                 {{"import_fetch_day", [](const std::string& t) { return on("date", t, {{"provider", "yopeck"}}); },
                   [](const std::string& t) { return on("date", t, {{"provider", "yopeck"}}); }}}});
  out.push_back({"import range", bad_dates, import_error("bad start: ", date_reason),
                 {{"import_fetch_range",
                   [](const std::string& t) { return on("start", t, {{"provider", "yopeck"}, {"end", "2026-03-05"}}); },
                   [](const std::string& t) { return on("start", t, {{"provider", "yopeck"}, {"end", "2026-03-05"}}); }}}});
  auto apply = [](bool web) {
    return [web](const std::string& t) {
      Json b = web ? Json{{"provider", "yopeck"}, {"external_plan_id", "x1"}, {"end_at", "2026-03-04T11:00:00+03:00"},
                          {"educator_zuv_uuid", "e1"}, {"student_zuv_uuids", {"s1"}}, {"dedup", false},
                          {"force_update", false}}
                   : Json{{"provider", "yopeck"}, {"externalPlanId", "x1"}, {"endAt", "2026-03-04T11:00:00+03:00"},
                          {"educatorZuvUuid", "e1"}, {"studentZuvUuids", {"s1"}}, {"dedup", false},
                          {"forceUpdate", false}};
      b[web ? "start_at" : "startAt"] = t;
      return b;
    };
  };
  out.push_back({"import lesson time",
                 {"", "2026-02-30T10:00:00+03:00", "2026-03-04", "2026-03-04T24:00:00+03:00", "10:00"},
                 import_error("", [](const std::string& t) { return Json(util::GivenInstant(t).refusal()); }),
                 {{"import_apply_plan", apply(false), apply(true)}}});
  // A manual lesson's start: the same kind on the desktop (the web answers its own 422, elsewhere).
  out.push_back({"lesson start", {"", "2026-02-30T10:00:00+03:00", "2026-03-04", "10:00"},
                 import_error("", [](const std::string& t) { return Json(util::GivenInstant(t).refusal()); }),
                 {{"create_manual_plan",
                   [](const std::string& t) {
                     return on("startAt", t,
                               {{"endAt", "2026-03-04T11:00:00+03:00"}, {"educatorZuvUuid", "e1"}, {"studentZuvUuids", {"s1"}}});
                   },
                   {}}}});
  // The range checks that refuse a date in their own code, on both sides.
  auto code = [](std::string c) { return [c](const std::string&) { return Json(c); }; };
  out.push_back({"plan check range", bad_dates, code("range_invalid"),
                 {{"plan_check_run",
                   [](const std::string& t) { return on("start", t, {{"end", "2026-03-05"}, {"checks", {{"saat", true}}}}); },
                   [](const std::string& t) { return on("start", t, {{"end", "2026-03-05"}, {"checks", {{"saat", true}}}}); }}}});
  out.push_back({"comparison range", bad_dates, code("invalid_dates"),
                 {{"bkds_run_comparison", [](const std::string& t) { return on("startDate", t, {{"endDate", "2026-03-05"}}); },
                   [](const std::string& t) { return on("start_date", t, {{"end_date", "2026-03-05"}}); }}}});
  return out;
}

TEST_F(GivenDates, ATextThatIsNoneIsRefusedOnBothSidesBeforeAnythingRuns) {
  const std::string before = stored();
  ASSERT_NE(before.find("2026-03-05"), std::string::npos) << before;
  audited();
  const auto shell_calls = shell->calls().size();
  for (const auto& family : families()) {
    for (const auto& route : family.routes) {
      for (const auto& text : family.texts) {
        SCOPED_TRACE(route.name + " " + family.what + " \"" + text + "\"");
        const Json reason = family.reason(text);
        LogCapture logs("error");

        auto desk = command(route.name, route.desktop(text));
        EXPECT_FALSE(desk.ok);
        EXPECT_EQ(desk.value, reason);

        if (route.web) {
          auto r = post(route.name, route.web(text));
          EXPECT_EQ(r.status, family.web_status) << r.body;
          if (reason.is_string()) {
            EXPECT_EQ(r.body, Json({{"error", reason}}).dump()) << r.body;
          } else {
            EXPECT_EQ(Json::parse(r.body, nullptr, false), reason) << r.body;
          }
        }

        EXPECT_TRUE(logs.lines().empty()) << ::testing::PrintToString(logs.lines());
        EXPECT_EQ(stored(), before);
        EXPECT_TRUE(audited().empty());
        EXPECT_TRUE(events_seen(*rx_).empty());
      }
    }
  }
  EXPECT_EQ(shell->calls().size(), shell_calls) << "no event reached the window";
}

// The same dates that read are taken on both sides, a one-digit month and day among them, and a
// working hour and a trigger time in the forms their readers take.
TEST_F(GivenDates, TheTextsThatReadAreTaken) {
  for (const char* day : {"2026-03-05", "2026-3-5"}) {
    SCOPED_TRACE(day);
    auto r = post("get_day_individual_bounds", {{"date", day}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto rows = Json::parse(r.body);
    ASSERT_EQ(rows.size(), 2u) << r.body;
    for (const auto& row : rows) EXPECT_TRUE(row.dump().find("2026-03-04") == std::string::npos) << row;
    auto desk = command("get_person_day_activities", {{"uuid", "s1"}, {"date", day}});
    ASSERT_TRUE(desk.ok) << desk.value;
    EXPECT_EQ(desk.value.size(), 2u) << desk.value;
  }
  auto counts = post("get_daily_counts", {{"start_of_day", "2026-03-05T00:00:00"}});
  ASSERT_EQ(counts.status, 200) << counts.body;
  EXPECT_EQ(Json::parse(counts.body)["entries"], 3);

  auto report = command("compute_session_report", {{"startDate", "2026-03-04"}, {"endDate", "2026-03-04"}});
  ASSERT_TRUE(report.ok) << report.value;
  EXPECT_EQ(report.value["range_start"], "2026-03-04");

  auto settings = post("set_planning_config", {{"working_hours_start", "9:5"}, {"working_hours_end", "17:00"},
                                               {"working_weekdays", 31}, {"grid_minutes", 15}});
  EXPECT_EQ(settings.status, 200) << settings.body;
  auto job = post("set_auto_sync_job", {{"job", {{"job", "saat"}, {"enabled", true},
                                                 {"triggers", {{{"time", "9:5"}, {"span_days", 1}}}}}}});
  ASSERT_EQ(job.status, 200) << job.body;
  EXPECT_EQ(Json::parse(job.body)["triggers"][0]["time"], "09:05");
}

}  // namespace
}  // namespace quorel::test
