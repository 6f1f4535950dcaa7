// Applying one provider lesson as a local plan, over a real database and the manual-plan services:
// the day path (create, link, take over), the dedup comparison, the forced update and the lesson
// kind taken from the students.
#include "plan_import/import.hpp"

#include "comparison/fixture.hpp"
#include "db/queries/catalog.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using plan_import::ImportApplyRequest;

std::string wed(const std::string& hhmm) { return "2025-03-12T" + hhmm + ":00+03:00"; }

class ApplyImport : public DayDb {
 protected:
  void SetUp() override {
    DayDb::SetUp();
    seed_lesson_kinds(*pool_);
    person("e1", 2);
    person("s1", 1);
    person("s2", 1);
  }

  ImportApplyRequest lesson(const std::string& id, const std::string& start, const std::string& end,
                            std::vector<std::string> students = {"s1", "s2"}) {
    return ImportApplyRequest{"lila", id, util::GivenInstant(wed(start)), util::GivenInstant(wed(end)), "e1", std::move(students), false, false, std::nullopt};
  }
  // The answer's JSON, or "error: " and the message.
  std::string apply(const ImportApplyRequest& r) {
    auto got = plan_import::apply_imported_plan(*pool_, r);
    if (!got) return "error: " + got.error().message;
    return wire::write(got->result);
  }
  std::int64_t count(const std::string& sql) { return *value<std::int64_t>(sql); }
  std::optional<std::int64_t> linked_plan(const std::string& external) {
    return value<std::int64_t>("SELECT zuv_plan_id FROM external_plan_links WHERE provider = 'lila' AND "
                               "external_plan_id = ?1",
                               external);
  }
};

constexpr const char* kApplied = R"({"status":"applied"})";
constexpr const char* kUnchanged = R"({"status":"skipped_unchanged"})";

TEST_F(ApplyImport, DayPathCreatesOncePlainCallsThenRecogniseIt) {
  auto first = lesson("L1", "10:00", "10:40");
  EXPECT_EQ(apply(first), kApplied);
  auto plan = linked_plan("L1");
  ASSERT_TRUE(plan);
  EXPECT_EQ(count("SELECT count(*) FROM plans"), 1);
  EXPECT_EQ(*value<std::string>("SELECT source FROM plans WHERE id = ?1", *plan), "manual");
  EXPECT_EQ(*value<std::int64_t>("SELECT lesson_kind_id FROM plans WHERE id = ?1", *plan), 1);
  EXPECT_EQ(count("SELECT count(*) FROM plan_students"), 2);

  // The same lesson, and the same lesson with the students in another order: no second plan.
  EXPECT_EQ(apply(first), kUnchanged);
  EXPECT_EQ(apply(lesson("L1", "10:00", "10:40", {"s2", "s1"})), kUnchanged);
  EXPECT_EQ(count("SELECT count(*) FROM plans"), 1);

  // Another lesson id over the same plan takes its link over; touching ranges do not overlap.
  EXPECT_EQ(apply(lesson("L2", "10:20", "11:00")), kUnchanged);
  EXPECT_EQ(linked_plan("L2"), plan);
  EXPECT_FALSE(linked_plan("L1"));
  EXPECT_EQ(apply(lesson("L3", "10:40", "11:20")), R"({"status":"conflict","issues":[{"kind":"educator_conflict","other_plan_id":1,"gap_minutes":0,"min_break_minutes":10},)"
            R"({"kind":"student_conflict","student_uuid":"s1","other_plan_id":1,"gap_minutes":0},)"
            R"({"kind":"student_conflict","student_uuid":"s2","other_plan_id":1,"gap_minutes":0}]})");
  EXPECT_EQ(count("SELECT count(*) FROM plans"), 1);
}

TEST_F(ApplyImport, DedupComparesWithoutWriting) {
  auto r = lesson("L1", "10:00", "10:40");
  EXPECT_EQ(apply(r), kApplied);
  auto plan = *linked_plan("L1");
  exec("UPDATE external_plan_links SET copied_at = 'then'");

  r.dedup = true;
  EXPECT_EQ(apply(r), kUnchanged);
  auto moved = lesson("L1", "12:00", "12:40");
  moved.dedup = true;
  EXPECT_EQ(apply(moved), R"({"status":"time_changed","stored_start":")" + wed("10:00") + R"(","stored_end":")" +
                              wed("10:40") + R"("})");
  auto fewer = lesson("L1", "10:00", "10:40", {"s1"});
  fewer.dedup = true;
  EXPECT_EQ(apply(fewer), R"({"status":"time_changed","stored_start":")" + wed("10:00") + R"(","stored_end":")" +
                              wed("10:40") + R"("})");
  // The plan really started at the lesson's new hour and minute.
  exec("UPDATE plans SET actual_start_at = ?1 WHERE id = ?2", "2025-03-12T12:00:30+03:00", plan);
  EXPECT_EQ(apply(moved), kUnchanged);
  EXPECT_EQ(*value<std::string>("SELECT copied_at FROM external_plan_links"), "then");

  // The plan is gone while its link stays: the link's times decide, and nothing is created.
  exec("DELETE FROM plan_students");
  exec("DELETE FROM plans");
  EXPECT_EQ(apply(r), kUnchanged);
  EXPECT_EQ(apply(moved), R"({"status":"time_changed","stored_start":")" + wed("10:00") + R"(","stored_end":")" +
                              wed("10:40") + R"("})");
  EXPECT_EQ(count("SELECT count(*) FROM plans"), 0);
}

TEST_F(ApplyImport, ForcedUpdateRewritesTheLinkedPlanAndTellsItsOldStart) {
  auto r = lesson("L1", "10:00", "10:40");
  ASSERT_EQ(apply(r), kApplied);
  auto plan = *linked_plan("L1");
  exec("UPDATE plans SET actual_start_at = 'x', lesson_kind_id = 2 WHERE id = ?1", plan);

  auto forced = lesson("L1", "14:00", "14:40", {"s1"});
  forced.force_update = true;
  forced.dedup = true;  // ignored when forcing
  auto got = plan_import::apply_imported_plan(*pool_, forced);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(plan_import::is_applied(got->result));
  EXPECT_EQ(got->previous_start, wed("10:00"));
  EXPECT_EQ(*value<std::string>("SELECT start_at FROM plans WHERE id = ?1", plan), wed("14:00"));
  EXPECT_EQ(*value<std::int64_t>("SELECT actual_start_at IS NULL FROM plans WHERE id = ?1", plan), 1);
  EXPECT_EQ(*value<std::int64_t>("SELECT lesson_kind_id FROM plans WHERE id = ?1", plan), 2);  // kept
  EXPECT_EQ(*value<std::string>("SELECT planned_start FROM external_plan_links"), wed("14:00"));
  EXPECT_EQ(count("SELECT count(*) FROM plan_students"), 1);

  // A plan that is no longer manual cannot be forced.
  exec("UPDATE plans SET source = 'lila' WHERE id = ?1", plan);
  EXPECT_EQ(apply(forced), "error: not found: manual plan not found");
  // Without a link the forced call is a plain one.
  auto fresh = lesson("L9", "16:00", "16:40");
  fresh.force_update = true;
  EXPECT_EQ(apply(fresh), kApplied);
}

// A lesson sent again in another written form of the same instants is the stored lesson: the dedup
// comparison and the day path compare instants, also after a forced update in that form, and the
// lesson is not its own conflict.
TEST_F(ApplyImport, AnotherWrittenFormOfTheSameTimesIsTheSameLesson) {
  struct Form {
    const char* start;
    const char* end;
  };
  const Form forms[] = {
      {"2025-03-12T07:00:00Z", "2025-03-12T07:40:00Z"},
      {"2025-03-12 10:00:00+03:00", "2025-03-12 10:40:00+03:00"},
      {"2025-03-12t10:00:00+03:00", "2025-03-12t10:40:00+03:00"},
      {"2025-03-12T08:00:00.000+01:00", "2025-03-12T08:40:00+01:00"},
  };
  ASSERT_EQ(apply(lesson("L1", "10:00", "10:40")), kApplied);
  const auto plan = *linked_plan("L1");
  for (const auto& f : forms) {
    auto again = [&](const std::string& id) {
      return ImportApplyRequest{"lila", id, util::GivenInstant(f.start), util::GivenInstant(f.end), "e1", {"s1", "s2"},
                                false, false, std::nullopt};
    };
    auto dedup = again("L1");
    dedup.dedup = true;
    EXPECT_EQ(apply(dedup), kUnchanged) << f.start;
    auto forced = again("L1");
    forced.force_update = true;
    EXPECT_EQ(apply(forced), kApplied) << f.start;
    EXPECT_EQ(*value<std::string>("SELECT start_at || ' ' || end_at FROM plans WHERE id = ?1", plan),
              wed("10:00") + " " + wed("10:40"))
        << f.start;
    EXPECT_EQ(*value<std::string>("SELECT planned_start || ' ' || planned_end FROM external_plan_links"),
              wed("10:00") + " " + wed("10:40"))
        << f.start;
    EXPECT_EQ(apply(dedup), kUnchanged) << f.start;
    // Under another id the day path finds the plan by its clock time and takes the link over.
    EXPECT_EQ(apply(again("T1")), kUnchanged) << f.start;
    EXPECT_EQ(linked_plan("T1"), plan) << f.start;
    EXPECT_EQ(apply(again("L1")), kUnchanged) << f.start;
    EXPECT_EQ(linked_plan("L1"), plan) << f.start;
  }
  EXPECT_EQ(count("SELECT count(*) FROM plans"), 1);
  // A link an older build stored in another form still compares as its instant.
  exec("DELETE FROM plan_students");
  exec("DELETE FROM plans");
  exec("UPDATE external_plan_links SET planned_start = '2025-03-12 10:00:00+03:00', planned_end = '2025-03-12T07:40:00Z'");
  auto r = lesson("L1", "10:00", "10:40");
  r.dedup = true;
  EXPECT_EQ(apply(r), kUnchanged);
}

TEST_F(ApplyImport, TheDaysToRecomputeAreTheStoredStartsAtTheInstitutionsClock) {
  // 19:00 on the 11th at -12:00 is 10:00 on the 12th here; a forced move to the 11th takes the 12th
  // along.
  ImportApplyRequest r{"lila",        "N1", util::GivenInstant("2025-03-11T19:00:00-12:00"),
                       util::GivenInstant("2025-03-11T19:40:00-12:00"), "e1", {"s1"}, false, false, std::nullopt};
  auto applied = plan_import::apply_imported_plan(*pool_, r);
  ASSERT_TRUE(applied) << applied.error().message;
  auto follow = plan_import::applied_follow_up(*applied, r);
  ASSERT_TRUE(follow) << wire::write(applied->result);
  EXPECT_EQ(follow->queued_starts, std::vector<std::string>{wed("10:00")});

  ImportApplyRequest back{"lila", "N1", util::GivenInstant("2025-03-11T07:00:00Z"),
                          util::GivenInstant("2025-03-11T07:40:00Z"), "e1", {"s1"}, false, true, std::nullopt};
  auto moved = plan_import::apply_imported_plan(*pool_, back);
  ASSERT_TRUE(moved) << moved.error().message;
  follow = plan_import::applied_follow_up(*moved, back);
  ASSERT_TRUE(follow) << wire::write(moved->result);
  EXPECT_EQ(follow->queued_starts, (std::vector<std::string>{"2025-03-11T10:00:00+03:00", wed("10:00")}));
}

TEST_F(ApplyImport, LessonKindFromTheStudentsDefaults) {
  exec("UPDATE lesson_kinds SET active = 0 WHERE id = 4");
  person("s3", 1);
  struct Case {
    std::vector<std::optional<std::int64_t>> defaults;
    std::int64_t kind;
  };
  const Case cases[] = {{{3, std::nullopt, 3}, 3}, {{3, 2}, 1}, {{4, 2}, 2}, {{std::nullopt}, 1}};
  int hour = 8;
  for (const auto& c : cases) {
    std::vector<std::string> students = {"s1", "s2", "s3"};
    students.resize(c.defaults.size());
    for (std::size_t i = 0; i < c.defaults.size(); ++i)
      exec("UPDATE individuals SET default_lesson_kind_id = ?1 WHERE uuid = ?2", c.defaults[i], students[i]);
    auto kind = plan_import::default_lesson_kind_for_students(*pool_, students);
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->value_or(1), c.kind);
    auto hh = std::to_string(hour);
    if (hh.size() == 1) hh = "0" + hh;
    auto r = lesson("K" + hh, hh + ":00", hh + ":40", students);
    ASSERT_EQ(apply(r), kApplied);
    EXPECT_EQ(*value<std::int64_t>("SELECT p.lesson_kind_id FROM plans p JOIN external_plan_links l ON "
                                   "l.zuv_plan_id = p.id WHERE l.external_plan_id = ?1",
                                   "K" + hh),
              c.kind);
    hour += 2;
  }
  auto none = plan_import::default_lesson_kind_for_students(*pool_, {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto unknown = lesson("K99", "18:00", "18:40");
  unknown.lesson_kind_id = 99;
  EXPECT_EQ(apply(unknown), R"({"status":"conflict","issues":[{"kind":"lesson_kind_not_found"}]})");

  exec("UPDATE individuals SET default_lesson_kind_id = 3 WHERE uuid = 's1'");
  exec("ALTER TABLE lesson_kinds RENAME TO lesson_kinds_away");
  auto broken = lesson("K98", "19:00", "19:40");
  EXPECT_EQ(apply(broken), "error: internal_error");
}

}  // namespace
}  // namespace quorel::test
