// The day, activity and report reads through the web API and as desktop commands, on one
// database at one clock's time: the same bytes on both, and a date that does not read is the
// desktop's refusal and the web's logged server error with the same reason.
#include "db/log_capture.hpp"
#include "web_api/web_and_desktop_fixture.hpp"

#include <nlohmann/json.hpp>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

class ReadsAlike : public WebAndDesktopTest {
 protected:
  void SetUp() override {
    WebAndDesktopTest::SetUp();
    // 2025-03-10 12:00 at +03:00: the lesson's day is today, so nothing of it counts as past.
    clock_->set_system_now(std::chrono::sys_days{std::chrono::year{2025} / 3 / 10} + 9h);
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Eğitimci', 2), "
         "('s1', 'Öğrenci', 1)");
    exec("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES (1, ?1, ?2, 'e1')",
         std::string("2025-03-10T09:00:00+03:00"), std::string("2025-03-10T09:40:00+03:00"));
    exec("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 's1')");
    int n = 0;
    for (auto [who, type, at] : {std::tuple{"e1", "entry", "08:50:00"}, std::tuple{"s1", "entry", "09:07:30"},
                                 std::tuple{"s1", "exit", "09:55:00"}, std::tuple{"e1", "exit", "10:00:00"}}) {
      exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
           "server_updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
           "a" + std::to_string(++n), std::string(who), std::string(type),
           "2025-03-10T" + std::string(at) + "+03:00");
    }
  }
  // The desktop's answer as written, or its refusal's text after "refused: ".
  std::string desktop_bytes(const std::string& name, const nlohmann::json& args) {
    auto r = call_command(*app, name, args);
    if (r) return *r;
    return "refused: " + r.error().text();
  }
};

TEST_F(ReadsAlike, EachReadAnswersTheSameBytesOnBoth) {
  // A stored override and the day's stored times, for the reads to show.
  ASSERT_TRUE(command("compute_actual_plans_for_date_with_overrides",
                      {{"date", "2025-03-10"}, {"maxForwardMinutes", 20}, {"maxBackwardMinutes", 0},
                       {"earlyFinishIgnoreEducatorExit", false}, {"maxEarlyStartMinutes", 0}})
                  .ok);
  // The filter's keys are its own record's on both.
  const nlohmann::json filter = {{"individualType", 1}};
  const struct {
    const char* name;
    nlohmann::json web;
    nlohmann::json desktop;
  } cases[] = {
      {"compute_comparison_for_date", {{"date", "2025-03-10"}}, {{"date", "2025-03-10"}}},
      {"get_presence_for_date", {{"date", "2025-03-10"}}, {{"date", "2025-03-10"}}},
      {"get_day_compute_override", {{"date", "2025-03-10"}}, {{"date", "2025-03-10"}}},
      {"compute_lesson_preview",
       {{"date", "2025-03-10"}, {"educator_uuid", "e1"}, {"student_uuids", {"s1"}},
        {"start_at", "2025-03-10T09:00:00+03:00"}, {"end_at", "2025-03-10T09:40:00+03:00"}},
       {{"date", "2025-03-10"}, {"educatorUuid", "e1"}, {"studentUuids", {"s1"}},
        {"startAt", "2025-03-10T09:00:00+03:00"}, {"endAt", "2025-03-10T09:40:00+03:00"}}},
      {"compute_session_report", {{"start_date", "2025-03-10"}, {"end_date", "2025-03-10"}},
       {{"startDate", "2025-03-10"}, {"endDate", "2025-03-10"}}},
      {"get_person_session_detail",
       {{"role", "student"}, {"zuv_uuid", "s1"}, {"start_date", "2025-03-10"}, {"end_date", "2025-03-10"}},
       {{"role", "student"}, {"zuvUuid", "s1"}, {"startDate", "2025-03-10"}, {"endDate", "2025-03-10"}}},
      {"get_daily_counts", {{"start_of_day", "2025-03-10T00:00:00+03:00"}},
       {{"startOfDay", "2025-03-10T00:00:00+03:00"}}},
      {"get_day_individual_bounds", {{"date", "2025-03-10"}}, {{"date", "2025-03-10"}}},
      {"get_person_day_activities", {{"uuid", "s1"}, {"date", "2025-03-10"}}, {{"uuid", "s1"}, {"date", "2025-03-10"}}},
      {"query_activities", {{"filter", filter}, {"page", 0}, {"page_size", 10}},
       {{"filter", filter}, {"page", 0}, {"pageSize", 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto web = post(c.name, c.web);
    EXPECT_EQ(web.status, 200) << web.body;
    EXPECT_EQ(web.body, desktop_bytes(c.name, c.desktop));
    EXPECT_GT(web.body.size(), 4u) << "a case that answers nothing compares nothing";
  }
}

TEST_F(ReadsAlike, ADateThatDoesNotReadIsTheSameReasonOnBoth) {
  const struct {
    const char* name;
    const char* date;
  } cases[] = {
      {"compute_comparison_for_date", "2025-03-32"}, {"get_presence_for_date", "10.03.2025"},
      {"get_day_compute_override", "2025-03"},       {"compute_actual_plans_for_date", "2025-02-30"},
      {"reset_day_compute_override", "2025-03-10T00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto desk = desktop_bytes(c.name, {{"date", c.date}});
    ASSERT_EQ(desk.rfind("refused: ", 0), 0u) << desk;
    LogCapture logs("error");
    auto web = post(c.name, {{"date", c.date}});
    EXPECT_EQ(web.status, 400);
    EXPECT_EQ(web.body, nlohmann::json({{"error", desk.substr(9)}}).dump());
    EXPECT_TRUE(logs.lines().empty()) << ::testing::PrintToString(logs.lines());
  }
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM plans WHERE actual_computed_at IS NOT NULL"), 0);
}

}  // namespace
}  // namespace quorel::test
