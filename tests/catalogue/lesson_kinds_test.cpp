// The lesson kinds' writes and the planning and attendance settings on a real migrated file.
#include "accounts/settings.hpp"
#include "comparison/fixture.hpp"
#include "db/queries/catalog.hpp"
#include "plans/lesson_kinds.hpp"
#include "plans/write.hpp"

#include <atomic>
#include <thread>

namespace quorel::test {
namespace {

class LessonKinds : public DayDb {
 protected:
  void SetUp() override {
    DayDb::SetUp();
    seed_lesson_kinds(*pool_);
  }
  static plans::UpdateLessonKindBody update_of(const db::LessonKind& k) {
    return {k.id, k.name, k.camera_check, k.flexible, k.color, k.color_on_time, k.color_incomplete, k.color_absent,
            k.active, std::nullopt};
  }
  db::LessonKind kind(std::int64_t id) { return *value_or_fail(db::select_lesson_kind(*pool_, id)); }
  std::int64_t create(std::string name, bool camera = true, bool flexible = false) {
    auto id = plans::create_lesson_kind(*pool_, {std::move(name), camera, flexible, {}, {}, {}, {}, {}});
    if (!id) throw std::runtime_error(id.error());
    return *id;
  }
};

TEST_F(LessonKinds, CreateChecksItsInputInOrderAndStoresNormalisedColoursLast) {
  struct Case {
    plans::CreateLessonKindBody body;
    std::string error;
  } cases[] = {
      {{" ", true, false, "bad", {}, {}, {}, 5}, "invalid_name"},
      {{"X", true, false, "Sky", {}, {}, {}, 5}, "invalid_color"},
      {{"X", true, false, "sky", "#10b98", {}, {}, 5}, "invalid_color"},
      {{"X", true, false, "sky", {}, {}, "10b981", 5}, "invalid_color"},
      {{"X", true, false, "sky", {}, {}, {}, 9}, "invalid_break"},
      {{"X", true, false, "sky", {}, {}, {}, 241}, "invalid_break"},
      {{"X", true, false, "sky", {}, {}, {}, -10}, "invalid_break"},
  };
  for (const auto& c : cases) {
    auto r = plans::create_lesson_kind(*pool_, c.body);
    ASSERT_FALSE(r) << c.body.name;
    EXPECT_EQ(r.error(), c.error) << c.body.name;
  }
  EXPECT_EQ(*value<std::int64_t>("SELECT count(*) FROM lesson_kinds"), 4);

  auto id = plans::create_lesson_kind(*pool_, {"  Yüzme ", false, true, "teal", " #10B981 ", {}, "#ABCDEF", {}});
  ASSERT_TRUE(id) << id.error();
  auto k = kind(*id);
  EXPECT_EQ(k.name, "Yüzme");
  EXPECT_EQ(k.color_on_time, "#10b981");
  EXPECT_EQ(k.color_incomplete, std::nullopt);
  EXPECT_EQ(k.color_absent, "#abcdef");
  EXPECT_EQ(k.break_minutes, 10);
  EXPECT_EQ(k.sort_order, 4);  // after the built-ins at 0 to 3
  EXPECT_TRUE(k.active);
  EXPECT_FALSE(k.is_builtin);
  auto dup = plans::create_lesson_kind(*pool_, {"Yüzme", true, false, {}, {}, {}, {}, 240});
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().starts_with("query: UNIQUE constraint failed")) << dup.error();
}

TEST_F(LessonKinds, UpdateHoldsTheBuiltInLocksAndKeepsTheBreakWhenAbsent) {
  auto b = update_of(kind(2));  // "Evde Eğitim", break 60
  b.name = " Evde Eğitim ";
  b.color = std::nullopt;
  b.camera_check = true;
  auto changed = plans::update_lesson_kind(*pool_, b);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(kind(2).break_minutes, 60);
  EXPECT_EQ(kind(2).color, std::nullopt);
  b.camera_check = true;
  b.break_minutes = 30;
  b.color_absent = "#FFFFFF";
  changed = plans::update_lesson_kind(*pool_, b);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);  // looks and break only
  EXPECT_EQ(kind(2).break_minutes, 30);

  struct Case {
    std::int64_t id;
    std::function<void(plans::UpdateLessonKindBody&)> change;
    std::string error;
  } cases[] = {
      {2, [](auto& x) { x.name = "evde eğitim"; }, "builtin_name_locked"},
      {1, [](auto& x) { x.camera_check = false; }, "default_kind_locked"},
      {1, [](auto& x) { x.flexible = true; }, "default_kind_locked"},
      {1, [](auto& x) { x.active = false; }, "default_kind_locked"},
      {1, [](auto& x) { x.name = ""; }, "invalid_name"},
      {99, [](auto&) {}, "not found: lesson kind 99"},
  };
  for (const auto& c : cases) {
    auto body = c.id == 99 ? plans::UpdateLessonKindBody{99, "Yok", true, false, {}, {}, {}, {}, true, {}}
                           : update_of(kind(c.id));
    c.change(body);
    auto r = plans::update_lesson_kind(*pool_, body);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  auto one = update_of(kind(1));
  one.color = "rose";
  one.break_minutes = 15;
  ASSERT_TRUE(plans::update_lesson_kind(*pool_, one));
  EXPECT_EQ(kind(1).break_minutes, 15);

  // Another kind's name: the database's own message, nothing changed.
  auto mine = create("Kendi");
  auto renamed = update_of(kind(mine));
  renamed.name = "BKDS";
  auto dup = plans::update_lesson_kind(*pool_, renamed);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().starts_with("UNIQUE constraint failed")) << dup.error();
  EXPECT_EQ(kind(mine).name, "Kendi");
}

TEST_F(LessonKinds, DeleteRefusesBuiltInsAndUsedKindsAndClearsOnlyItsDefaults) {
  auto used = create("Kullanılan");
  auto spare = create("Boş");
  person("e1", 2);
  person("s1", 1);
  person("s2", 1);
  plan("2020-01-01T10:00:00+03:00", "e1", {}, used);  // a past lesson counts too
  exec("UPDATE individuals SET default_lesson_kind_id = ?1 WHERE uuid = 's1'", spare);
  exec("UPDATE individuals SET default_lesson_kind_id = ?1 WHERE uuid = 's2'", used);

  struct Case {
    std::int64_t id;
    std::string error;
  } cases[] = {{3, "builtin_delete_locked"}, {used, "kind_in_use"}, {404, "not found: lesson kind 404 not found"}};
  for (const auto& c : cases) {
    auto r = plans::delete_lesson_kind_if_unused(*pool_, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error);
  }
  ASSERT_TRUE(plans::delete_lesson_kind_if_unused(*pool_, spare));
  EXPECT_EQ(*value<std::int64_t>("SELECT count(*) FROM lesson_kinds"), 5);
  EXPECT_EQ(*value<std::int64_t>("SELECT count(*) FROM individuals WHERE default_lesson_kind_id IS NULL AND uuid = 's1'"),
            1);
  EXPECT_EQ(*value<std::int64_t>("SELECT default_lesson_kind_id FROM individuals WHERE uuid = 's2'"), used);
}

// A lesson of a kind created on one connection while the kind is deleted on another: no plan may
// end up naming a kind that no longer exists (plans.lesson_kind_id has no foreign key).
TEST_F(LessonKinds, DeleteRacingAPlanCreationNeverLeavesAPlanOfADeletedKind) {
  person("e1", 2);
  person("s1", 1);
  for (int round = 0; round < 30; ++round) {
    auto id = create("Tür " + std::to_string(round));
    std::atomic<bool> go{false};
    std::expected<std::int64_t, plans::PlanSaveError> created = std::unexpected(plans::PlanSaveError{});
    std::expected<void, std::string> deleted;
    const auto start = "2025-03-" + std::to_string(10 + round % 15) + "T" + std::to_string(8 + round % 10) + ":00:00+03:00";
    std::thread creator([&] {
      while (!go) std::this_thread::yield();
      plans::ManualPlanRequest req{util::GivenInstant(start), util::GivenInstant(start.substr(0, 14) + "40:00+03:00"), "e1", {"s1"}, id, std::nullopt, true};
      created = plans::create_manual_plan_service(*pool_, std::move(req));
    });
    std::thread deleter([&] {
      while (!go) std::this_thread::yield();
      deleted = plans::delete_lesson_kind_if_unused(*pool_, id);
    });
    go = true;
    creator.join();
    deleter.join();
    EXPECT_EQ(*value<std::int64_t>("SELECT count(*) FROM plans p WHERE NOT EXISTS "
                                   "(SELECT 1 FROM lesson_kinds k WHERE k.id = p.lesson_kind_id)"),
              0)
        << "round " << round;
    if (created && deleted) ADD_FAILURE() << "both the lesson and the delete of its kind succeeded, round " << round;
    exec("DELETE FROM plan_students");
    exec("DELETE FROM plans");
  }
}

TEST(KindChangeTime, IsNoonOfTheDayAtUtcPlusThree) {
  using namespace std::chrono;
  EXPECT_EQ(plans::kind_change_recompute_time(sys_days{2025y / 3 / 10} + 20h + 59min), "2025-03-10T12:00:00+03:00");
  EXPECT_EQ(plans::kind_change_recompute_time(sys_days{2025y / 3 / 10} + 21h), "2025-03-11T12:00:00+03:00");
}

class PlanningSettings : public LessonKinds {};

TEST_F(PlanningSettings, PlanningConfigChecksInOrderAndStoresTimesAsHhMm) {
  struct Case {
    std::string start, end;
    std::uint8_t weekdays, grid;
    std::string error;
  } cases[] = {
      {"24:00", "25:00", 31, 45, "invalid HH:MM format: 24:00"},
      {"08:00", "07:60", 31, 45, "invalid HH:MM format: 07:60"},
      {" 07:00", "09:00", 31, 60, "invalid HH:MM format:  07:00"},
      {"-7:00", "09:00", 31, 60, "invalid HH:MM format: -7:00"},
      {"07:00:00", "09:00", 31, 60, "invalid HH:MM format: 07:00:00"},
      {"7", "09:00", 31, 60, "invalid HH:MM format: 7"},
      {"18:00", "08:00", 0, 45, "end must be greater than start"},
      {"08:00", "08:00", 0, 45, "end must be greater than start"},
      {"08:00", "08:39", 0, 45, "window must be at least 40 minutes"},
      {"08:00", "08:40", 0, 45, "at least one working weekday required"},
      {"08:00", "08:40", 128, 45, "at least one working weekday required"},
      {"08:00", "08:40", 129, 45, "grid_minutes must be one of 5, 10, 15, 20, 30, 60"},
  };
  exec("INSERT OR IGNORE INTO app_settings (id) VALUES (1)");
  exec("UPDATE app_settings SET educator_min_break_minutes = 20, student_min_break_minutes = 20");
  for (const auto& c : cases) {
    auto r = accounts::set_planning_config(*pool_, {c.start, c.end, c.weekdays, c.grid});
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(*value<std::string>("SELECT working_hours_start || educator_min_break_minutes FROM app_settings"),
            "08:0020");

  auto saved = accounts::set_planning_config(*pool_, {"+7:30", "19:00", 129, 60});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->working_hours_start, "07:30");
  EXPECT_EQ(saved->working_weekdays, 129);
  EXPECT_EQ(saved->educator_min_break_minutes, 10);
  EXPECT_EQ(saved->student_min_break_minutes, 10);
  EXPECT_EQ(*value<std::string>("SELECT working_hours_start || '-' || working_hours_end FROM app_settings"),
            "07:30-19:00");
  // The lesson validation reads what was stored: a save after it still works.
  person("e1", 2);
  person("s1", 1);
  auto lesson = plans::create_manual_plan_service(
      *pool_, {util::GivenInstant("2025-03-10T08:00:00+03:00"), util::GivenInstant("2025-03-10T08:40:00+03:00"), "e1",
               {"s1"}, 1, std::nullopt, false});
  EXPECT_TRUE(lesson);
}

TEST_F(PlanningSettings, AttendanceCorrectionRefusesAMaximumOver120AndStoresNothing) {
  auto refused = accounts::set_attendance_correction(*pool_, {true, 0, true, 20, false, true, 121});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid tenant format");
  EXPECT_EQ(*value<std::int64_t>("SELECT count(*) FROM app_settings WHERE early_start_max_minutes = 121"), 0);
  auto saved = accounts::set_attendance_correction(*pool_, {false, 0, true, 120, true, true, 120});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->late_start_enabled);
  EXPECT_EQ(saved->late_start_max_minutes, 0);
  EXPECT_EQ(saved->early_finish_max_minutes, 120);
  EXPECT_TRUE(saved->early_finish_ignore_educator_exit);
  EXPECT_EQ(saved->early_start_max_minutes, 120);
}

}  // namespace
}  // namespace quorel::test
