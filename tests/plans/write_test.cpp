#include "plans/write.hpp"

#include "comparison/fixture.hpp"
#include "db/queries/catalog.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

namespace quorel::test {
namespace {

using plans::ManualPlanRequest;
using plans::PlanIssue;
using plans::PlanSaveError;
using plans::ServicePick;
namespace issue = plans::issue;

std::string wed(const std::string& hhmm) { return "2025-03-12T" + hhmm + ":00+03:00"; }

PlanSaveError conflicts(std::vector<PlanIssue> issues) { return plans::conflicts_error(std::move(issues)); }

class PlanWrites : public DayDb {
 protected:
  void SetUp() override {
    DayDb::SetUp();
    seed_lesson_kinds(*pool_);
    person("e1", 2);
    person("e2", 2);
    person("s1", 1);
    person("s2", 1);
    person("s3", 1);
    exec("INSERT INTO services (id, name) VALUES (1, 'A'), (2, 'B'), (3, 'C')");
  }

  ManualPlanRequest request(const std::string& hhmm, std::vector<std::string> students, std::string educator = "e1") {
    ManualPlanRequest r;
    r.start_at = util::GivenInstant(wed(hhmm));
    r.end_at = util::GivenInstant(wed(hhmm));
    r.educator_uuid = std::move(educator);
    r.student_uuids = std::move(students);
    return r;
  }
  std::int64_t count(const std::string& table) { return *value<std::int64_t>("SELECT count(*) FROM " + table); }

  std::vector<ServicePick> stored_picks(std::int64_t plan) {
    auto c = value_or_fail(pool_->acquire());
    std::vector<ServicePick> out;
    auto r = c->for_each(
        "SELECT service_id, service_note, return_service_mode, return_service_id, return_note FROM plan_students "
        "WHERE plan_id = ?1 ORDER BY id",
        [&](const db::Statement& st) {
          out.push_back(ServicePick{st.get<std::optional<std::int64_t>>(0), st.get<std::optional<std::string>>(1),
                                    db::parse_return_service_mode(st.get<std::optional<std::string>>(2)),
                                    st.get<std::optional<std::int64_t>>(3), st.get<std::optional<std::string>>(4)});
        },
        plan);
    EXPECT_TRUE(r);
    return out;
  }
};

TEST_F(PlanWrites, CreateStoresEachStudentOnceWithKindOneAndRandomKeys) {
  auto r = request("10:00", {"s2", "s1", "s2"});
  r.picks = std::vector<ServicePick>{{1, " kapı ", db::ReturnServiceMode::other, 1, "x"}, {}, {2, {}, {}, {}, {}}};
  auto id = plans::create_manual_plan_service(*pool_, r);
  ASSERT_TRUE(id) << wire::write(id.error());
  EXPECT_EQ(count("plan_students"), 2);
  EXPECT_EQ(*value<std::int64_t>("SELECT lesson_kind_id FROM plans WHERE id = ?1", *id), 1);
  // The pick of the repeated student's first position is kept and normalised.
  EXPECT_EQ(stored_picks(*id), (std::vector<ServicePick>{{1, "kapı", db::ReturnServiceMode::same, {}, "x"}, {}}));
  auto key = *value<std::string>("SELECT source_key FROM plans WHERE id = ?1", *id);
  EXPECT_EQ(key.size(), 43u);
  EXPECT_TRUE(key.starts_with("manual:"));

  auto again = plans::create_manual_plan_service(*pool_, request("12:00", {"s1"}));
  ASSERT_TRUE(again);
  EXPECT_NE(*value<std::string>("SELECT source_key FROM plans WHERE id = ?1", *again), key);
}

TEST_F(PlanWrites, RefusalsWriteNothing) {
  exec("INSERT INTO individuals (uuid, full_name, individual_type, merged_into_uuid, deleted_at) VALUES "
       "('m1', 'm', 2, 'e1', '2025-01-01'), ('d1', 'd', 1, NULL, '2025-01-01'), ('n1', 'n', NULL, NULL, NULL)");
  ASSERT_TRUE(plans::create_manual_plan_service(*pool_, request("10:00", {"s1", "s2"})));
  struct Case {
    std::string name;
    ManualPlanRequest r;
    PlanSaveError expected;
  };
  auto with_kind = request("12:00", {"s1"});
  with_kind.lesson_kind_id = 99;
  auto with_service = request("12:00", {"s1", "s2"});
  with_service.picks = std::vector<ServicePick>{{1, {}, {}, {}, {}}, {42, {}, {}, {}, {}}};
  auto short_picks = request("12:00", {"s1", "s2", "s3"});
  short_picks.picks = std::vector<ServicePick>{{}, {}};
  auto bad_note = request("12:00", {"s1"});
  bad_note.picks = std::vector<ServicePick>{{1, std::string(201, 'x'), {}, {}, {}}};
  auto no_offset = request("12:00", {"s1"});
  no_offset.start_at = util::GivenInstant("2025-03-12T12:00:00");
  std::vector<Case> cases{
      {"kind", with_kind, conflicts({PlanIssue{issue::LessonKindNotFound{}}})},
      {"service", with_service, conflicts({PlanIssue{issue::ServiceNotFound{}}})},
      {"merged educator", request("12:00", {"s1"}, "m1"), conflicts({PlanIssue{issue::PersonMerged{"m1", "e1"}}})},
      {"student order", request("12:00", {"s1", "x1", "d1"}), conflicts({PlanIssue{issue::PersonNotFound{"x1"}}})},
      {"deleted", request("12:00", {"d1"}), conflicts({PlanIssue{issue::PersonDeleted{"d1"}}})},
      {"educator role", request("12:00", {"s2"}, "s1"), conflicts({PlanIssue{issue::EducatorRoleInvalid{"s1"}}})},
      {"null role", request("12:00", {"n1"}), conflicts({PlanIssue{issue::StudentRoleInvalid{"n1"}}})},
      {"educator as student", request("12:00", {"e1"}), conflicts({PlanIssue{issue::StudentRoleInvalid{"e1"}}})},
      {"no students", request("12:00", {}), conflicts({PlanIssue{issue::InvalidStudentCount{}}})},
      {"short picks", short_picks, plans::internal_error("student_services length 2 != students 3")},
      {"long note", bad_note, plans::internal_error("invalid_note")},
      {"copy", request("10:00", {"s1", "s2"}),
       conflicts({PlanIssue{issue::EducatorConflict{1, 0, 10}}, PlanIssue{issue::StudentConflict{"s1", 1, 0}},
                  PlanIssue{issue::StudentConflict{"s2", 1, 0}}})},
  };
  for (const auto& c : cases) {
    auto got = plans::create_manual_plan_service(*pool_, c.r);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.expected) << c.name << ": " << wire::write(got.error());
  }
  auto bad_time = plans::create_manual_plan_service(*pool_, no_offset);
  ASSERT_FALSE(bad_time);
  EXPECT_TRUE(std::holds_alternative<plans::save_error::Internal>(bad_time.error().kind));
  EXPECT_EQ(count("plans"), 1);
  EXPECT_EQ(count("plan_students"), 2);
}

// The times are stored in the one stored form, whatever form they were given in, once they read;
// an end that does not read is refused as a start is, and nothing is written.
TEST_F(PlanWrites, TimesAreStoredInTheOneFormAndAnUnreadableEndIsRefused) {
  auto blank = request("10:00", {"s1"});
  blank.start_at = util::GivenInstant("2025-03-12 10:00:00.5+03:00");
  blank.end_at = util::GivenInstant("2025-03-12t10:40:00Z");
  auto id = plans::create_manual_plan_service(*pool_, blank);
  ASSERT_TRUE(id) << wire::write(id.error());
  auto stored = [&] {
    return *value<std::string>("SELECT start_at || '|' || end_at FROM plans WHERE id = ?1", *id);
  };
  EXPECT_EQ(stored(), "2025-03-12T10:00:00.500+03:00|2025-03-12T13:40:00+03:00");

  struct Case {
    std::string end;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{{"2025-03-12T10:40:00", "premature end of input"}, {"", ""}, {"sabah", ""}}) {
    auto bad_end = request("14:00", {"s2"});
    bad_end.end_at = util::GivenInstant(c.end);
    auto created = plans::create_manual_plan_service(*pool_, bad_end);
    ASSERT_FALSE(created) << c.end;
    const auto* internal = std::get_if<plans::save_error::Internal>(&created.error().kind);
    ASSERT_TRUE(internal) << c.end;
    if (!c.reason.empty()) {
      EXPECT_EQ(internal->message, c.reason);
    }
    EXPECT_FALSE(internal->message.empty());
    auto updated = plans::update_plan_with_students(*pool_, *id, bad_end);
    ASSERT_FALSE(updated) << c.end;
    EXPECT_TRUE(std::holds_alternative<plans::save_error::Internal>(updated.error().kind)) << c.end;
  }
  EXPECT_EQ(count("plans"), 1);
  EXPECT_EQ(stored(), "2025-03-12T10:00:00.500+03:00|2025-03-12T13:40:00+03:00");

  auto moved = request("11:00", {"s1"});
  moved.start_at = util::GivenInstant("2025-03-12 11:00:00+03:00");
  ASSERT_TRUE(plans::update_plan_with_students(*pool_, *id, moved));
  EXPECT_EQ(stored(), wed("11:00") + "|" + wed("11:00"));
}

TEST_F(PlanWrites, ValidationReadsTheDayAsItIs) {
  // A lesson that really started later is compared at its real start; the next date never counts.
  auto id = plan("09:00", std::string("e1"), {"s3"}, 1);
  exec("UPDATE plans SET start_at = ?1, actual_start_at = ?2 WHERE id = ?3", wed("09:00"), wed("09:30"), id);
  plan("2025-03-13T10:00:00+03:00", std::string("e1"), {"s1"}, 1);
  auto got = plans::validate_plan(*pool_, std::nullopt, util::GivenInstant(wed("10:15")), "e1", {"s1"}, {{}}, 1, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), conflicts({PlanIssue{issue::EducatorConflict{id, 5, 10}}}));
  // Its own slot does not count when it is the plan being rewritten; ignore_conflicts drops them.
  EXPECT_TRUE(plans::validate_plan(*pool_, id, util::GivenInstant(wed("10:15")), "e1", {"s1"}, {{}}, 1, false));
  EXPECT_TRUE(plans::validate_plan(*pool_, std::nullopt, util::GivenInstant(wed("10:15")), "e1", {"s1"}, {{}}, 1, true));
  // A flexible kind (4) is exempt; a settings row closing the day early is read.
  EXPECT_TRUE(plans::validate_plan(*pool_, std::nullopt, util::GivenInstant(wed("10:15")), "e1", {"s1"}, {{}}, 4, false));
  exec("UPDATE app_settings SET working_hours_end = '10:00' WHERE id = 1");
  auto late = plans::validate_plan(*pool_, std::nullopt, util::GivenInstant(wed("10:15")), "e1", {"s1"}, {{}}, 1, true);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), conflicts({PlanIssue{issue::OutsideWorkingHours{"10:15", "08:00", "10:00"}}}));
}

TEST_F(PlanWrites, StudentServicesFromLessonDefaultOrNothing) {
  exec("UPDATE services SET active = 0 WHERE id = 3");
  exec("UPDATE individuals SET service_id = 1, service_note = 'n', return_service_mode = 'other', "
       "return_service_id = 3, return_note = 'r' WHERE uuid = 's1'");
  exec("UPDATE individuals SET service_id = 3, return_service_mode = 'none' WHERE uuid = 's2'");
  exec("UPDATE individuals SET service_id = 2, return_service_mode = 'none', return_note = 'gone' WHERE uuid = 's3'");
  auto defaults = plans::load_student_services(*pool_, std::nullopt, {"s1", "s2", "s3", "x"}, std::nullopt);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, (std::vector<ServicePick>{{1, "n", db::ReturnServiceMode::same, {}, "r"},
                                                 {},
                                                 {2, {}, db::ReturnServiceMode::none, {}, {}},
                                                 {}}));
  auto empty = plans::load_student_services(*pool_, std::nullopt, {}, std::vector<ServicePick>{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto other = plans::load_student_services(*pool_, std::nullopt, {"s1"},
                                            std::vector<ServicePick>{{{}, {}, db::ReturnServiceMode::other, {}, {}}});
  EXPECT_EQ(*other, std::vector<ServicePick>{{}});
  auto missing_return = plans::load_student_services(
      *pool_, std::nullopt, {"s1"}, std::vector<ServicePick>{{1, {}, db::ReturnServiceMode::other, {}, {}}});
  EXPECT_EQ(missing_return.error(), plans::internal_error("service_not_found"));
}

TEST_F(PlanWrites, UpdateKeepsStoredChoicesAndClearsComputedColumns) {
  auto r = request("10:00", {"s1", "s2"});
  r.lesson_kind_id = 2;
  r.picks = std::vector<ServicePick>{{3, {}, {}, {}, {}}, {}};
  auto id = *plans::create_manual_plan_service(*pool_, r);
  exec("UPDATE services SET active = 0 WHERE id = 3");
  exec("UPDATE individuals SET service_id = 1 WHERE uuid = 's3'");
  exec("UPDATE plans SET actual_start_at = start_at, actual_source = 'computed', expected_start_at = start_at, "
       "imported_at = '2000-01-01' WHERE id = ?1",
       id);
  auto moved = request("11:00", {"s1", "s3"}, "e2");
  auto snapshot = plans::update_plan_with_students(*pool_, id, moved);
  ASSERT_TRUE(snapshot) << wire::write(snapshot.error());
  ASSERT_TRUE(*snapshot);
  EXPECT_EQ(**snapshot, nlohmann::json({{"start_at", wed("10:00")}, {"end_at", wed("10:00")}, {"educator_zuv_uuid", "e1"}}));
  EXPECT_EQ(stored_picks(id), (std::vector<ServicePick>{{3, {}, {}, {}, {}}, {1, {}, {}, {}, {}}}));
  EXPECT_EQ(*value<std::int64_t>("SELECT lesson_kind_id FROM plans WHERE id = ?1", id), 2);
  EXPECT_EQ(*value<std::int64_t>("SELECT count(*) FROM plans WHERE id = ?1 AND actual_start_at IS NULL AND "
                                 "actual_source IS NULL AND expected_start_at IS NULL AND imported_at > '2020' "
                                 "AND educator_zuv_uuid = 'e2' AND start_at = ?2",
                                 id, wed("11:00")),
            1);

  auto imported = plan(wed("15:00"), std::string("e1"), {"s1"});
  exec("UPDATE plans SET source = 'bkds' WHERE id = ?1", imported);
  for (std::int64_t target : {imported, std::int64_t{999}}) {
    auto refused = plans::update_plan_with_students(*pool_, target, request("16:00", {"s2"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), plans::internal_error("not found: manual plan not found"));
  }
  EXPECT_EQ(*value<std::string>("SELECT start_at FROM plans WHERE id = ?1", imported), wed("15:00"));
}

TEST_F(PlanWrites, GuardRefusalsBecomeOneIssue) {
  struct Case {
    db::DbError error;
    PlanSaveError expected;
  } cases[] = {
      {db::DbError::invalid_data("plan_guard:service_not_found"), conflicts({PlanIssue{issue::ServiceNotFound{}}})},
      {db::DbError::invalid_data("plan_guard:person_merged:a|b"), conflicts({PlanIssue{issue::PersonMerged{"a", "b"}}})},
      {db::DbError::invalid_data("plan_guard:person_merged:a"), plans::internal_error("invalid data: plan_guard:person_merged:a")},
      {db::DbError::query("database is locked"), plans::internal_error("query: database is locked")},
  };
  for (const auto& c : cases) EXPECT_EQ(plans::plan_guard_error_to_save_error(c.error), c.expected) << c.error.text;
}

// Two saves for one slot that both pass the validation before either holds the write lock: the
// second to take the lock sees the first one's lesson and is refused.
TEST_F(PlanWrites, ConcurrentCreationsForOneSlotBookItOnce) {
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    const std::string hhmm = std::to_string(9 + 2 * round) + ":00";
    const std::string time = hhmm.size() == 4 ? "0" + hhmm : hhmm;
    std::barrier start(2);
    std::expected<std::int64_t, PlanSaveError> results[2] = {std::unexpected(plans::internal_error("")),
                                                              std::unexpected(plans::internal_error(""))};
    auto run = [&](int i) {
      start.arrive_and_wait();
      results[i] = plans::create_manual_plan_service(*pool_, request(time, {i == 0 ? "s1" : "s2"}));
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    const int won = (results[0] ? 1 : 0) + (results[1] ? 1 : 0);
    ASSERT_EQ(won, 1) << time;
    const auto& lost = results[0] ? results[1] : results[0];
    const auto& winner = results[0] ? results[0] : results[1];
    EXPECT_EQ(lost.error(), conflicts({PlanIssue{issue::EducatorConflict{*winner, 0, 10}}})) << wire::write(lost.error());
  }
  EXPECT_EQ(count("plans"), kRounds);
}

// A student's service pick answers the same whether it runs alone or while other picks are being
// written: each call of the table, on its own and then all of them at once, round after round.
TEST_F(PlanWrites, AStudentServicePickAnswersAloneAsAmongOthers) {
  auto id = plans::create_manual_plan_service(*pool_, request("10:00", {"s1", "s2"}));
  ASSERT_TRUE(id) << wire::write(id.error());
  struct Call {
    std::int64_t plan;
    std::string student;
    ServicePick pick;
    std::string answer;  // empty: stored
  };
  const std::vector<Call> calls{
      {*id, "s1", {1, "kapı", {}, {}, {}}, ""},
      {*id, "s2", {2, {}, db::ReturnServiceMode::other, 3, {}}, ""},
      {*id, "s2", {}, ""},
      {*id, "s3", {1, {}, {}, {}, {}}, "plan_student_not_found"},
      {*id, "s3", {}, "plan_student_not_found"},
      {*id + 1, "s1", {2, {}, {}, {}, {}}, "plan_student_not_found"},
      {*id, "s1", {9, {}, {}, {}, {}}, "service_not_found"},
      {*id, "s1", {1, {}, db::ReturnServiceMode::other, 9, {}}, "service_not_found"},
  };
  auto answer = [&](const Call& c) {
    auto done = plans::set_plan_student_service(*pool_, c.plan, c.student, c.pick);
    return done ? std::string() : done.error();
  };
  for (const auto& c : calls) EXPECT_EQ(answer(c), c.answer) << c.student << " on " << c.plan;

  constexpr int kRounds = 30;
  constexpr std::size_t kCopies = 2;
  const std::size_t n = calls.size() * kCopies;
  for (int round = 0; round < kRounds; ++round) {
    std::barrier start(static_cast<std::ptrdiff_t>(n));
    std::vector<std::string> got(n);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = answer(calls[i % calls.size()]);
      });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < n; ++i) {
      const auto& c = calls[i % calls.size()];
      EXPECT_EQ(got[i], c.answer) << "round " << round << ": " << c.student << " on " << c.plan;
    }
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace quorel::test

#include "db/queries/plan_guard.hpp"

namespace quorel::test {
namespace {

TEST(PlanGuardPerson, MergedBeforeDeletedAndExactLookup) {
  db::GuardPeople people;
  people["a"] = db::PersonCheckRow{"a", 1, std::nullopt, std::nullopt};
  people["m"] = db::PersonCheckRow{"m", 2, std::string("2025-01-01"), std::string("a")};
  people["d"] = db::PersonCheckRow{"d", std::nullopt, std::string("2025-01-01"), std::nullopt};
  struct Case {
    std::string uuid;
    std::string error;  // empty: accepted
  } cases[] = {{"a", ""},
               {"A", "plan_guard:person_not_found:A"},
               {"x", "plan_guard:person_not_found:x"},
               {"m", "plan_guard:person_merged:m|a"},
               {"d", "plan_guard:person_deleted:d"}};
  for (const auto& c : cases) {
    auto got = db::check_guard_person(people, c.uuid);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.uuid;
      EXPECT_EQ((*got)->uuid, c.uuid);
    } else {
      ASSERT_FALSE(got) << c.uuid;
      EXPECT_EQ(got.error(), db::DbError::invalid_data(c.error));
    }
  }
}

}  // namespace
}  // namespace quorel::test
