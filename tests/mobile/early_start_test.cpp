// Early start on a real database day: the rule itself on chosen times, the check against the
// day's comparison (entries, earlier lessons, the grid) and the move of a plan's start with every
// refusal a phone can get.
#include "accounts/users.hpp"
#include "db/pool.hpp"
#include "mobile/early_start.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

namespace quorel::mobile {
namespace {

using nlohmann::json;
using namespace std::chrono;

WallClock at(int h, int m, int s = 0) {
  return WallClock(local_days(year{2025} / 3 / 10).time_since_epoch() + hours(h) + minutes(m) + seconds(s));
}

attendance::PlanDraft draft_of(bool educator_ready, std::vector<bool> students_ready) {
  attendance::PlanDraft d;
  if (educator_ready) d.educator.first_entry_at = util::parse_rfc3339("2025-03-10T08:00:00+03:00");
  for (bool r : students_ready) {
    attendance::DraftParticipant p;
    if (r) p.first_entry_at = util::parse_rfc3339("2025-03-10T08:00:00+03:00");
    d.students.push_back(p);
  }
  return d;
}

TEST(EarlyStartRule, EarliestStartAndReasons) {
  struct Case {
    const char* name;
    EarlyStartInputs in;
    attendance::PlanDraft draft;
    std::string earliest;
    std::optional<std::string> reason;
  } cases[] = {
      {"moved up to the next grid line past the latest previous end",
       {at(9, 52, 10), at(10, 30), at(11, 10), at(9, 55), at(9, 50), 15}, draft_of(true, {true}), "10:00", {}},
      {"a candidate past the planned start stays at the planned start",
       {at(10, 24), at(10, 30), at(11, 10), at(10, 0), std::nullopt, 10}, draft_of(true, {true}), "10:30", {}},
      {"seconds past a grid line move to the next one",
       {at(10, 0, 30), at(10, 30), at(11, 10), {}, {}, 10}, draft_of(true, {}), "10:10", {}},
      {"a candidate on a grid line stays", {at(10, 20), at(10, 40), at(11, 10), {}, {}, 10}, draft_of(true, {}), "10:20", {}},
      {"now at the planned start is no longer upcoming",
       {at(10, 30), at(10, 30), at(11, 10), {}, {}, 10}, draft_of(true, {true}), "10:30", "not_upcoming"},
      {"one student without an entry", {at(9, 0), at(10, 30), at(11, 10), {}, {}, 10}, draft_of(true, {true, false}),
       "09:00", "participants_not_ready"},
      {"educator without an entry", {at(9, 0), at(10, 30), at(11, 10), {}, {}, 10}, draft_of(false, {true}), "09:00",
       "participants_not_ready"},
      {"a grid below 2 counts as one minute", {at(9, 7, 1), at(10, 30), at(11, 10), {}, {}, 0}, draft_of(true, {}),
       "09:08", {}},
  };
  for (const auto& c : cases) {
    auto r = evaluate_early_start(c.in, c.draft);
    EXPECT_EQ(r.earliest_start, c.earliest) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
    EXPECT_EQ(r.eligible, !c.reason.has_value()) << c.name;
    EXPECT_EQ(r.planned_start, format_hhmm(c.in.planned_start)) << c.name;
    EXPECT_EQ(r.duration_minutes, duration_cast<minutes>(c.in.planned_end - c.in.planned_start).count()) << c.name;
  }
  auto partial = evaluate_early_start({at(9, 0), at(10, 30), at(11, 10), {}, {}, 10}, draft_of(true, {true, false, true}));
  EXPECT_EQ(partial.students_total, 3u);
  EXPECT_EQ(partial.students_ready, 2u);
  EXPECT_TRUE(partial.educator_ready);
  // A length with seconds is cut toward zero.
  EXPECT_EQ(evaluate_early_start({at(9, 0), at(10, 0), at(10, 40, 59), {}, {}, 10}, draft_of(true, {})).duration_minutes, 40);
}

TEST(EarlyStartRule, DatePrefixAndTimes) {
  // The plan's day is the one its start was written in, not the day at +03:00.
  for (const char* text : {"2025-03-10T09:40:00+03:00", "2025-03-10 23:40:00-05:00", "2025-03-10T00:10:00Z",
                           "2025-03-10T23:59:60+03:00", "2025-03-10T09:40:00"}) {
    auto t = parse_plan_time(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(wall_clock_date(*t), year{2025} / 3 / 10) << text;
  }
  EXPECT_EQ(format_hhmm(at(7, 5, 59)), "07:05");
  // The program's local time, whatever the machine's zone.
  test::ScopedTimeZone utc("UTC");
  EXPECT_EQ(wall_clock_text(sys_days{year{2025} / 3 / 10} + hours(22) + minutes(30)), "2025-03-11T01:30:00");
}

class EarlyStart : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = test::open_migrated_pool(dir_ / "q.db");
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES "
         "('e1', 'E** B**', 2), ('e2', 'F** K**', 2), ('s1', 'A** Y**', 1), ('s2', 'B** T**', 1)");
    // The student the plan knows only by identity number is s3 to the comparison.
    exec("INSERT INTO individuals (uuid, full_name, individual_type, identity_number_plain) VALUES "
         "('s3', 'C** D**', 1, '12345678901')");
    // Plan 1 (e1, s1, s2, and one student known only by identity number) at 09:40 for 40 minutes;
    // e1 taught until 09:00 before it, s2 sat a lesson of e2 until 09:10. Plan 3 overlaps plan 1
    // and ends after its start: not a previous end.
    exec("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES "
         "(1, '2025-03-10T09:40:00+03:00', '2025-03-10T10:20:00+03:00', 'e1'), "
         "(2, '2025-03-10T08:20:00+03:00', '2025-03-10T09:00:00+03:00', 'e1'), "
         "(3, '2025-03-10T08:30:00+03:00', '2025-03-10T09:10:00+03:00', 'e2'), "
         "(4, '2025-03-10T09:20:00+03:00', '2025-03-10T09:50:00+03:00', 'e2')");
    exec("INSERT INTO plan_students (plan_id, student_zuv_uuid, student_identity_number) VALUES "
         "(1, 's1', NULL), (1, 's2', NULL), (1, NULL, '12345678901'), (3, 's2', NULL)");
    for (const char* who : {"e1", "s1", "s2", "s3"}) entry(who, "2025-03-10T08:00:00+03:00");
    set_grid(10);
    const accounts::MobileUserInput in{.display_name = "Telefon", .username = "telefon", .password = "parola-1",
                                      .role = "viewer", .scoped_educator_uuid = {}, .can_start_early = true,
                                      .flow_scope = "all", .name_display = "plain"};
    user_ = test::value_or_fail(to_db(accounts::create_mobile_user(*pool_, in)));
  }

  template <class T>
  static db::Result<T> to_db(accounts::UserResult<T> r) {
    if (!r) return std::unexpected(accounts::local_user_error_text(r.error()));
    return *r;
  }

  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto c = pool_->acquire();
    auto r = (*c)->execute(sql, args...);
    ASSERT_TRUE(r) << r.error();
  }
  void entry(const std::string& who, const std::string& time) {
    exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
         "server_updated_at) VALUES (?1, ?2, 'entry', ?3, ?3, ?3)",
         "a" + std::to_string(++activities_), who, time);
  }
  void set_grid(int g) { exec("UPDATE app_settings SET grid_minutes = ?1 WHERE id = 1", g); }
  std::string plan_text(std::int64_t id, const char* column) {
    auto c = pool_->acquire();
    return (*c)->query_value<std::string>(std::string("SELECT ") + column + " FROM plans WHERE id = ?1", id)
        .value()
        .value_or("");
  }

  std::expected<EarlyStartEligibility, std::string> check(std::int64_t plan, const std::string& now) {
    return check_early_start(*pool_, plan, now, sys_days{year{2025} / 3 / 10} + hours(6));
  }

  json apply(std::int64_t plan, std::string new_start, std::optional<std::string> scoped = std::nullopt,
             json id = 7, std::string now = "2025-03-10T09:05:00") {
    EarlyStartRequest req;
    req.id = std::move(id);
    req.plan_id = plan;
    req.new_start = std::move(new_start);
    req.now = std::move(now);
    req.instant = sys_days{year{2025} / 3 / 10} + hours(6) + minutes(5);
    req.user_id = user_;
    req.scoped_educator = std::move(scoped);
    auto r = apply_early_start(*pool_, req);
    EXPECT_EQ(r.moved_start_at.has_value(), r.reply.value("ok", false));
    return r.reply;
  }
  static json err(const std::string& code, json id = 7) { return {{"err", code}, {"id", id}, {"ok", false}}; }

  test::TempDir dir_;
  test::ScopedPasswordRounds rounds_;
  std::shared_ptr<db::Pool> pool_;
  std::int64_t user_ = 0;
  int activities_ = 0;
};

TEST_F(EarlyStart, CheckReadsTheDay) {
  auto r = check(1, "2025-03-10T09:05:00");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->eligible) << wire::to_generic(*r).dump();
  // Now 09:05; s2's lesson ended 09:10, e1's at 09:00; plan 4 overlaps the start and does not
  // count. The plan rules hold s2's lesson of 08:30 as 40 minutes and a 10-minute break: 09:10
  // would clash, 09:20 is the first start a move can save.
  EXPECT_EQ(r->earliest_start, "09:20");
  EXPECT_EQ(r->planned_start, "09:40");
  EXPECT_EQ(r->duration_minutes, 40);
  EXPECT_EQ(r->students_total, 3u) << "every student of the lesson, the one known by identity number too";
  EXPECT_EQ(r->students_ready, 3u);
  // Written as the phone receives it: the reason is null when eligible.
  auto written = wire::to_generic(*r);
  ASSERT_TRUE(written.contains("reason"));
  EXPECT_TRUE(written["reason"].is_null());

  EXPECT_EQ(check(1, "2025-03-10T09:40:00")->reason, "not_upcoming");
  EXPECT_EQ(check(99, "2025-03-10T09:05:00").error(), "plan_not_found");
  EXPECT_EQ(check(1, "10 Mart").error(), "bad_now");
  exec("UPDATE plans SET end_at = 'sonra' WHERE id = 2");  // unreadable ends are passed over
  EXPECT_EQ(check(1, "2025-03-10T09:05:00")->earliest_start, "09:20");
  exec("UPDATE plans SET end_at = 'sonra' WHERE id = 1");
  EXPECT_EQ(check(1, "2025-03-10T09:05:00").error(), "bad_plan_end");
}

TEST_F(EarlyStart, CheckRefusalsFromTheComparison) {
  // s2 removed from the lesson's entries: not ready, whatever the educator did.
  exec("DELETE FROM activities WHERE individual_uuid = 's2'");
  auto r = check(1, "2025-03-10T09:05:00");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reason, "participants_not_ready");
  EXPECT_EQ(r->students_ready, 2u);
  // A lesson kind without camera check reads nothing else.
  exec("UPDATE plans SET lesson_kind_id = 2 WHERE id = 1");
  auto exempt = check(1, "2025-03-10T09:05:00");
  ASSERT_TRUE(exempt) << exempt.error();
  EXPECT_EQ(exempt->reason, "camera_exempt");
  EXPECT_EQ(exempt->earliest_start, "");
  EXPECT_EQ(exempt->students_ready, 0u);
  EXPECT_EQ(exempt->students_total, 3u);
  EXPECT_FALSE(exempt->educator_ready);
}

// What the check offers, the move saves: the offered start follows the plan rules (lesson
// length, breaks of the kind, the working window), and the start just before it would clash.
TEST_F(EarlyStart, TheOfferedEarliestStartIsOneTheMoveSaves) {
  struct Case {
    const char* name;
    const char* setup;
    const char* undo;
    std::string earliest;
  } cases[] = {
      // e1's lesson of 08:20 (no shared student) under a kind with a 60-minute break: nothing
      // before the planned start keeps it.
      {"kind break", "UPDATE lesson_kinds SET break_minutes = 60 WHERE id = 1",
       "UPDATE lesson_kinds SET break_minutes = 10 WHERE id = 1", "09:40"},
      {"working window", "UPDATE app_settings SET working_hours_start = '09:30' WHERE id = 1",
       "UPDATE app_settings SET working_hours_start = '08:00' WHERE id = 1", "09:30"},
  };
  for (const auto& c : cases) {
    exec(c.setup);
    auto r = check(1, "2025-03-10T09:05:00");
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->earliest_start, c.earliest) << c.name;
    exec(c.undo);
  }
  auto r = check(1, "2025-03-10T09:05:00");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->earliest_start, "09:20");
  // Under the stored ends alone 09:10 was offered; the rules refuse it, and the check no longer
  // offers it.
  EXPECT_EQ(apply(1, "09:10"), err("invalid_start"));
  EXPECT_EQ(apply(1, r->earliest_start), (json{{"id", 7}, {"ok", true}, {"result", {{"new_start", "09:20"}}}}));
  EXPECT_EQ(plan_text(1, "start_at"), "2025-03-10T09:20:00+03:00");
}

TEST_F(EarlyStart, ApplyMovesTheStartAndKeepsTheLength) {
  exec("UPDATE plans SET actual_start_at = '2025-03-10T09:41:00+03:00' WHERE id = 1");
  EXPECT_EQ(apply(1, "09:20"), (json{{"id", 7}, {"ok", true}, {"result", {{"new_start", "09:20"}}}}));
  EXPECT_EQ(plan_text(1, "start_at"), "2025-03-10T09:20:00+03:00");
  EXPECT_EQ(plan_text(1, "end_at"), "2025-03-10T10:00:00+03:00");
  EXPECT_EQ(plan_text(1, "actual_start_at"), "") << "computed times are cleared";
  auto c = pool_->acquire();
  std::vector<std::string> students;
  (void)(*c)->for_each("SELECT COALESCE(student_zuv_uuid, student_identity_number) FROM plan_students WHERE plan_id = 1 "
                       "ORDER BY 1",
                       [&](const db::Statement& st) { students.push_back(st.get<std::string>(0)); });
  EXPECT_EQ(students, (std::vector<std::string>{"s1", "s2"})) << "the student without uuid is not passed on";
}

TEST_F(EarlyStart, ApplyRefusals) {
  // Window 09:10 to 09:40 (see CheckReadsTheDay), grid 10.
  struct Case {
    const char* new_start;
    int grid;
    json reply;
  } cases[] = {
      {"09:05", 10, err("invalid_start")},  // before the earliest start
      {"09:45", 10, err("invalid_start")},  // after the planned start
      {"9:30", 10, err("invalid_start")},   // sorts after "09:40" as text
      {"", 10, err("invalid_start")},
      {"09:15", 10, err("invalid_start")},  // off the grid
      {"09:30", 20, err("invalid_start")},
      {"09:3x", 10, err("invalid_start")},
      {"09:30:00", 10, err("invalid_start")},
  };
  for (const auto& c : cases) {
    set_grid(c.grid);
    EXPECT_EQ(apply(1, c.new_start), c.reply) << c.new_start << " grid " << c.grid;
  }
  EXPECT_EQ(plan_text(1, "start_at"), "2025-03-10T09:40:00+03:00") << "nothing moved";
  set_grid(20);
  EXPECT_EQ(apply(1, "09:20", std::nullopt, "x")["ok"], true);
}

TEST_F(EarlyStart, ApplyScopeRightsAndPlans) {
  // Out of scope answers "forbidden" even where the check would answer something else.
  EXPECT_EQ(apply(1, "09:20", "e2", {{"k", 1}}), err("forbidden", {{"k", 1}}));
  EXPECT_EQ(apply(1, "09:20", "e2", 7, "2025-03-10T09:50:00"), err("forbidden"));
  EXPECT_EQ(apply(99, "09:20"), err("plan_not_found"));
  EXPECT_EQ(apply(1, "09:20", std::nullopt, 7, "2025-03-10T09:40:00"), err("not_upcoming"));

  // A lesson imported from a provider is never moved here.
  exec("UPDATE plans SET source = 'lila', source_key = 'k1' WHERE id = 1");
  EXPECT_EQ(apply(1, "09:20"), err("plan_not_found"));
  exec("UPDATE plans SET source = 'manual', source_key = NULL WHERE id = 1");

  // A start without offset cannot be written back as a moved time: the parser's message.
  exec("UPDATE plans SET start_at = '2025-03-10T09:40:00', end_at = '2025-03-10T10:20:00' WHERE id = 1");
  auto plain = apply(1, "09:20");
  EXPECT_EQ(plain["ok"], false);
  EXPECT_NE(plain["err"], "invalid_start");
  EXPECT_FALSE(plain["err"].get<std::string>().empty());
  EXPECT_EQ(plan_text(1, "start_at"), "2025-03-10T09:40:00");
  exec("UPDATE plans SET start_at = '2025-03-10T09:40:00+03:00', end_at = '2025-03-10T10:20:00+03:00' WHERE id = 1");

  // Without the right to start early nothing is checked.
  exec("UPDATE users SET can_start_early = 0 WHERE id = ?1", user_);
  EXPECT_EQ(apply(1, "09:20"), err("forbidden"));
  EXPECT_EQ(plan_text(1, "start_at"), "2025-03-10T09:40:00+03:00");
}

}  // namespace
}  // namespace quorel::mobile
