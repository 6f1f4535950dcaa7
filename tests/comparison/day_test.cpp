// Rules, drafts and the stored computation of a day in a real migrated SQLCipher file.
#include "attendance/day.hpp"
#include "attendance/rules.hpp"
#include "comparison/fixture.hpp"
#include "db/log_capture.hpp"
#include "plans/recompute.hpp"

#include <future>
#include <thread>

namespace quorel::test {
namespace {

using namespace std::chrono;
using attendance::recompute_and_store_day;



db::DayComputeRules late_only() { return db::DayComputeRules{true, 20, false, 0, false, false, 0}; }

class StoredDay : public DayDb {
 protected:
  struct Stored {
    std::optional<std::string> actual_start, actual_end, computed_at, source, expected_start, expected_end;
    std::optional<std::int64_t> by_plan;
    std::optional<std::string> by_uuid;
  };
  Stored stored(std::int64_t id) {
    auto c = value_or_fail(pool_->acquire());
    Stored s;
    auto r = c->for_each(
        "SELECT actual_start_at, actual_end_at, actual_computed_at, actual_source, expected_start_at, "
        "expected_end_at, shifted_by_plan_id, shifted_by_uuid FROM plans WHERE id = ?1",
        [&](const db::Statement& row) {
          s = Stored{row.get<std::optional<std::string>>(0), row.get<std::optional<std::string>>(1),
                     row.get<std::optional<std::string>>(2), row.get<std::optional<std::string>>(3),
                     row.get<std::optional<std::string>>(4), row.get<std::optional<std::string>>(5),
                     row.get<std::optional<std::int64_t>>(6), row.get<std::optional<std::string>>(7)};
        },
        id);
    EXPECT_TRUE(r);
    return s;
  }
  void seed_lesson() { lesson = one_lesson("09:00", "Eğitimci", "Öğrenci", {"08:50", "10:00", "09:07:30", "09:55"}); }
  std::int64_t lesson = 0;
};

TEST_F(StoredDay, ALateEntryIsStoredInTheActualAndExpectedColumns) {
  seed_lesson();
  const auto now = sys_days{kDay} + hours(7) + minutes(12) + seconds(5);
  auto drafts = recompute_and_store_day(*pool_, late_only(), kDay, now);
  ASSERT_TRUE(drafts) << drafts.error();
  auto s = stored(lesson);
  EXPECT_EQ(s.actual_start, "2025-03-10T09:07:00+03:00");
  EXPECT_EQ(s.expected_start, s.actual_start);
  EXPECT_EQ(s.actual_end, "2025-03-10T09:47:00+03:00");
  EXPECT_EQ(s.expected_end, s.actual_end);
  EXPECT_EQ(s.computed_at, "2025-03-10T07:12:05+00:00");
  EXPECT_EQ(s.source, "computed");
  EXPECT_EQ(s.by_uuid, "s1");
  EXPECT_FALSE(s.by_plan);
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ((*drafts)[0].actual_start_at, "2025-03-10T09:07:00+03:00");
  EXPECT_EQ((*drafts)[0].shift_reason, (attendance::ShiftReason{"Öğrenci", std::nullopt}));
  EXPECT_EQ((*drafts)[0].educator.display_name, "Eğitimci");
}

TEST_F(StoredDay, SomeoneNotSeenClearsTheActualsButWritesExpectedAndShifts) {
  person("e1", 2);
  person("s1", 1);
  person("s2", 1);
  auto id = plan("09:00", "e1", {"s1", "s2"});
  exec("UPDATE plans SET actual_start_at = 'x', actual_computed_at = 'y', actual_source = 'assumed', "
       "shifted_by_plan_id = 77, shifted_by_uuid = 'old' WHERE id = ?1",
       id);
  activity("e1", "08:55");
  activity("s1", "08:58");
  ASSERT_TRUE(recompute_and_store_day(*pool_, late_only(), kDay, local_noon()));
  auto s = stored(id);
  EXPECT_FALSE(s.actual_start);
  EXPECT_FALSE(s.actual_end);
  EXPECT_FALSE(s.computed_at);
  EXPECT_FALSE(s.source);
  EXPECT_EQ(s.expected_start, "2025-03-10T09:00:00+03:00");
  EXPECT_EQ(s.expected_end, "2025-03-10T09:40:00+03:00");
  EXPECT_FALSE(s.by_plan);
  EXPECT_FALSE(s.by_uuid);
}

TEST_F(StoredDay, ALateEveningLessonEndsOnTheNextDayAndTheViewLeavesItUncomputed) {
  person("e1", 2);
  auto id = plan("23:30", "e1", {}, 2);  // a kind without camera check
  auto view = plans::load_day_drafts_for_date(*pool_, year{2025} / 3 / 10, local_noon());
  ASSERT_TRUE(view) << view.error();
  ASSERT_EQ(view->size(), 1u);
  // Computed in memory for the view, never stored by it.
  EXPECT_EQ((*view)[0].actual_start_at, day_time("23:30"));
  EXPECT_FALSE(stored(id).actual_start);

  ASSERT_TRUE(recompute_and_store_day(*pool_, late_only(), kDay, local_noon()));
  EXPECT_EQ(stored(id).actual_end, "2025-03-11T00:10:00+03:00");
  EXPECT_EQ(stored(id).source, "assumed");
}

TEST_F(StoredDay, ADayWithoutPlansAnswersNothingAndOtherDaysAreUntouched) {
  person("e1", 2);
  auto other = plan(day_time("09:00", "2025-03-11"), "e1");
  auto r = recompute_and_store_day(*pool_, late_only(), kDay, local_noon());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(stored(other).expected_start);
}

TEST_F(StoredDay, AFailingSecondUpdateLeavesTheWholeDayAsItWas) {
  seed_lesson();
  auto second = plan("11:00", "e1");
  exec("UPDATE plans SET expected_start_at = 'before' WHERE id IN (?1, ?2)", lesson, second);
  exec("CREATE TRIGGER refuse_second BEFORE UPDATE OF expected_start_at ON plans WHEN OLD.id = " +
       std::to_string(second) + " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  auto r = recompute_and_store_day(*pool_, late_only(), kDay, local_noon());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("refused by the test"), std::string::npos) << r.error();
  EXPECT_EQ(stored(lesson).expected_start, "before");
  EXPECT_FALSE(stored(lesson).actual_start);
  EXPECT_EQ(stored(second).expected_start, "before");
}

TEST_F(StoredDay, AnUnreadablePlanStartFailsBeforeAnyWrite) {
  seed_lesson();
  exec("INSERT INTO plans (start_at, end_at, educator_zuv_uuid) VALUES ('2025-03-10 sabah', 'x', 'e1')");
  auto r = recompute_and_store_day(*pool_, late_only(), kDay, local_noon());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid plan start_at 2025-03-10 sabah: ")) << r.error();
  EXPECT_FALSE(stored(lesson).expected_start);
}

// A plan rewritten by another writer while the day is being computed: the computation waits for
// that write and computes from the new row instead of storing times of the old one over it.
TEST_F(StoredDay, AConcurrentPlanRewriteIsNotOverwrittenWithStaleTimes) {
  seed_lesson();
  auto writer = value_or_fail(pool_->acquire());
  auto tx = value_or_fail(db::Transaction::immediate(*writer));
  ASSERT_TRUE(writer->execute("UPDATE plans SET start_at = ?1 WHERE id = ?2", day_time("09:30"), lesson));
  auto computing = std::async(std::launch::async, [&] { return recompute_and_store_day(*pool_, late_only(), kDay, local_noon()); });
  EXPECT_EQ(computing.wait_for(milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(tx.commit());
  auto r = computing.get();
  ASSERT_TRUE(r) << r.error();
  // Planned 09:30 now; everyone was in before it.
  EXPECT_EQ(stored(lesson).actual_start, "2025-03-10T09:30:00+03:00");
}

// The drafts the store answers are the ones its rows give when read again: the late start, the
// lesson someone missed (no actual times), the lesson held back by the one before, the
// lesson kind without a camera check and the flexible one.
TEST_F(StoredDay, TheStoreAnswersTheDraftsItsRowsGive) {
  seed_lesson();
  person("s2", 1, "Görülmeyen");
  person("s3", 1, "Üçüncü");
  exec("INSERT INTO lesson_kinds (name, camera_check, flexible) VALUES ('Kamerasız', 0, 0), ('Esnek', 1, 1)");
  const auto no_camera = *value<std::int64_t>("SELECT id FROM lesson_kinds WHERE name = 'Kamerasız'");
  const auto flexible = *value<std::int64_t>("SELECT id FROM lesson_kinds WHERE name = 'Esnek'");
  plan("09:30", "e1", {"s3"});
  plan("10:00", "e1", {"s2"});
  plan("11:00", "e1", {"s3"}, no_camera);
  plan("11:20", "e1", {"s3"}, flexible);
  activity("s3", "09:20");
  activity("s3", "12:30", "exit");
  const auto now = sys_days{kDay} + hours(12);
  auto stored = recompute_and_store_day(*pool_, late_only(), kDay, now);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->size(), 5u);
  EXPECT_EQ(stored->at(1).actual_start_at, "2025-03-10T09:57:00+03:00");  // held by the 09:07 start
  EXPECT_FALSE(stored->at(2).actual_start_at);
  auto c = value_or_fail(pool_->acquire());
  auto read = attendance::build_day_drafts_stored(*c, kDay, now);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*stored, *read);
}

// A store that finds a plan's row holding what it would write leaves it unwritten: the second
// store at the same time writes nothing, a later one only the plans computed (their stamp), and a
// row that differs in any written column, or only in a value's storage class, is written whole
// again. Which rows were written is told by a trigger of the test's own.
TEST_F(StoredDay, APlanWhoseRowHoldsItsValuesAlreadyIsLeftUnwritten) {
  seed_lesson();
  person("s2", 1);
  const auto missed = plan("11:00", "e1", {"s2"});  // s2 never seen: no actual times
  const auto held = plan("09:30", "e1", {"s1"});     // held back by the late start before it
  exec("CREATE TABLE written (plan_id INTEGER)");
  exec("CREATE TRIGGER log_writes AFTER UPDATE ON plans BEGIN INSERT INTO written VALUES (NEW.id); END");
  auto written = [&] {
    std::vector<std::int64_t> ids;
    auto c = value_or_fail(pool_->acquire());
    EXPECT_TRUE(c->for_each("SELECT plan_id FROM written ORDER BY plan_id",
                            [&](const db::Statement& row) { ids.push_back(row.get<std::int64_t>(0)); }));
    EXPECT_TRUE(c->execute("DELETE FROM written"));
    return ids;
  };
  auto row = [&](std::int64_t id) {
    return value<std::string>(
        "SELECT quote(actual_start_at) || quote(actual_end_at) || quote(actual_computed_at) || quote(actual_source) || "
        "quote(expected_start_at) || quote(expected_end_at) || quote(shifted_by_plan_id) || quote(shifted_by_uuid) "
        "FROM plans WHERE id = ?1",
        id);
  };
  const auto now = local_noon();
  auto first = recompute_and_store_day(*pool_, late_only(), kDay, now);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(written(), (std::vector<std::int64_t>{lesson, missed, held}));
  ASSERT_EQ(stored(held).by_plan, lesson);
  const std::vector<std::optional<std::string>> rows{row(lesson), row(missed), row(held)};

  auto again = recompute_and_store_day(*pool_, late_only(), kDay, now);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(written().empty());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ((std::vector{row(lesson), row(missed), row(held)}), rows);

  // A later store stamps the computed plans anew; the missed one holds no stamp.
  ASSERT_TRUE(recompute_and_store_day(*pool_, late_only(), kDay, now + seconds(1)));
  EXPECT_EQ(written(), (std::vector<std::int64_t>{lesson, held}));
  ASSERT_TRUE(recompute_and_store_day(*pool_, late_only(), kDay, now));
  EXPECT_EQ(written(), (std::vector<std::int64_t>{lesson, held}));
  EXPECT_EQ((std::vector{row(lesson), row(missed), row(held)}), rows);

  // Each change, made to the row after a store, is undone by the next one at the same time.
  const struct {
    std::int64_t plan;
    const char* change;
  } changes[] = {
      {lesson, "actual_start_at = '2025-03-10T09:08:00+03:00'"},
      {lesson, "actual_end_at = NULL"},
      {lesson, "actual_computed_at = actual_computed_at || ' '"},
      {lesson, "actual_start_at = CAST(actual_start_at AS BLOB)"},  // the same bytes as a blob
      {lesson, "expected_start_at = NULL"},
      {lesson, "expected_end_at = 'later'"},
      {held, "shifted_by_plan_id = CAST(CAST(shifted_by_plan_id AS TEXT) AS BLOB)"},  // its digits as a blob
      {held, "shifted_by_plan_id = NULL"},
      {held, "shifted_by_uuid = 's2'"},
      {missed, "actual_source = 'computed'"},
      {missed, "shifted_by_uuid = ''"},
      {missed, "expected_end_at = CAST(expected_end_at AS BLOB)"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    exec(std::string("UPDATE plans SET ") + c.change + " WHERE id = ?1", c.plan);
    ASSERT_NE(row(c.plan), rows[c.plan == lesson ? 0 : c.plan == missed ? 1 : 2]);
    written();
    ASSERT_TRUE(recompute_and_store_day(*pool_, late_only(), kDay, now));
    EXPECT_EQ(written(), std::vector<std::int64_t>{c.plan});
    EXPECT_EQ((std::vector{row(lesson), row(missed), row(held)}), rows);
  }
}

// ---- rules ------------------------------------------------------------------------------------

TEST_F(StoredDay, AnOverrideIsTakenWholeAndTheSettingsOtherwise) {
  LogCapture logs("error");
  exec("UPDATE app_settings SET early_start_enabled = 1, early_start_max_minutes = 15, "
       "early_finish_ignore_educator_exit = 1 WHERE id = 1");
  auto settings = attendance::load_day_compute_rules(*pool_, kDay);
  EXPECT_EQ(settings, (db::DayComputeRules{true, 20, true, 20, true, true, 15}));
  exec("INSERT INTO day_compute_overrides (date, early_start_enabled, early_start_max_minutes) VALUES "
       "('2025-03-10', 0, 0)");
  EXPECT_EQ(attendance::load_day_compute_rules(*pool_, kDay), (db::DayComputeRules{true, 20, true, 20, false, false, 0}));
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(StoredDay, UnreadableSourcesFallBackWithOneErrorEach) {
  exec("DELETE FROM app_settings");
  {
    LogCapture logs("error");
    EXPECT_EQ(attendance::load_day_compute_rules(*pool_, kDay), attendance::kBuiltinDayRules);
    EXPECT_EQ(attendance::kBuiltinDayRules, (db::DayComputeRules{true, 20, true, 15, true, false, 15}));
    EXPECT_EQ(logs.count("tenant okunamadı; varsayılanlar kullanılıyor"), 1u);
    EXPECT_EQ(logs.lines().size(), 1u);
  }
  exec("INSERT INTO app_settings (id) VALUES (1)");
  exec("DROP TABLE day_compute_overrides");
  LogCapture logs("error");
  EXPECT_EQ(attendance::load_day_compute_rules(*pool_, kDay), (db::DayComputeRules{true, 20, true, 20, true, false, 15}));
  EXPECT_EQ(logs.count("gün-bazlı hesap kuralı okunamadı; tenant ayarlarına düşülüyor"), 1u);
  EXPECT_EQ(logs.count("comparison"), 1u);
}

TEST(DayRules, TheExemptionCountsOnlyOnTheDayItselfAtThreeHoursEast) {
  db::DayComputeRules rules{true, 20, true, 20, true, false, 0};
  // 21:30 UTC on the 9th is already the 10th at +03:00.
  auto late_evening = sys_days{year{2025} / 3 / 9} + hours(21) + minutes(30);
  EXPECT_TRUE(attendance::with_today_rule(rules, kDay, late_evening).early_finish_ignore_educator_exit);
  EXPECT_FALSE(attendance::with_today_rule(rules, year{2025} / 3 / 9, late_evening).early_finish_ignore_educator_exit);
  EXPECT_FALSE(attendance::with_today_rule(rules, year{2025} / 3 / 11, late_evening).early_finish_ignore_educator_exit);
}

// ---- drafts -----------------------------------------------------------------------------------

// A student's lessons of 10:00, 15:00 and 17:00, the last stored as an older build wrote it (a
// blank for the "T", or in UTC): the day computes as when all three are in the one form.
TEST_F(StoredDay, ALessonStoredInAnotherFormTakesItsPlaceByItsInstant) {
  person("e1", 2);
  person("s1", 1);
  std::vector<std::int64_t> ids;
  for (const char* start : {"10:00", "15:00", "17:00"}) {
    auto c = value_or_fail(pool_->acquire());
    const std::string end = std::string(start).substr(0, 3) + "40";
    ids.push_back(insert_plan(*c, day_time(start), day_time(end), "e1", 1, {"s1"}));
  }
  for (const char* who : {"e1", "s1"}) {
    activity(who, "09:55");
    activity(who, "17:45", "exit");
  }
  auto computed = [&] {
    exec("UPDATE plans SET actual_start_at = NULL, actual_end_at = NULL, actual_computed_at = NULL, actual_source = "
         "NULL, expected_start_at = NULL, expected_end_at = NULL, shifted_by_plan_id = NULL, shifted_by_uuid = NULL");
    EXPECT_TRUE(recompute_and_store_day(*pool_, late_only(), kDay, local_noon() + hours(8)));
    std::vector<std::string> out;
    for (auto id : ids) {
      const auto s = stored(id);
      out.push_back(s.actual_start.value_or("-") + " " + s.actual_end.value_or("-") + " " +
                    s.expected_start.value_or("-") + " " + s.source.value_or("-"));
    }
    return out;
  };
  const auto one_form = computed();
  EXPECT_EQ(one_form[0].substr(0, 25), day_time("10:00"));
  for (const auto& [start, end] : {std::pair{"2025-03-10 17:00:00+03:00", "2025-03-10 17:40:00+03:00"},
                                   std::pair{"2025-03-10T14:00:00Z", "2025-03-10T14:40:00Z"}}) {
    exec("UPDATE plans SET start_at = ?1, end_at = ?2 WHERE id = ?3", start, end, ids[2]);
    EXPECT_EQ(computed(), one_form) << start;
  }
}

TEST_F(StoredDay, PendingPlansAreComputedAgainOnlyWhenAsked) {
  seed_lesson();
  exec("UPDATE plans SET expected_start_at = ?1 WHERE id = ?2", day_time("09:20"), lesson);
  auto stored_view = attendance::build_day_drafts(*pool_, kDay, false, false);
  ASSERT_TRUE(stored_view);
  EXPECT_EQ(util::rfc3339((*stored_view)[0].effective_start_at), day_time("09:20"));
  EXPECT_FALSE((*stored_view)[0].actual_start_at);
  auto fresh = attendance::build_day_drafts_for_date(*pool_, kDay, local_noon());
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)[0].actual_start_at, day_time("09:07"));
  EXPECT_FALSE(stored(lesson).actual_start);  // nothing written
}

TEST_F(StoredDay, APastDayRecomputesPlansComputedDuringItWhenTheExitIsIgnored) {
  const auto id = one_lesson("10:00", "e1", "s1", {"09:45", "10:05", "09:45", "10:40"});
  // Stored while the day ran, when the educator's exit was ignored.
  exec("UPDATE plans SET actual_start_at = ?1, expected_start_at = ?1, actual_computed_at = "
       "'2025-03-10T08:00:00+00:00', actual_source = 'auto_early_exit_recovery' WHERE id = ?2",
       day_time("09:45"), id);
  const auto next_day = local_noon(year{2025} / 3 / 11);
  exec("UPDATE app_settings SET early_finish_ignore_educator_exit = 0 WHERE id = 1");
  auto kept = attendance::build_day_drafts_for_date(*pool_, kDay, next_day);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)[0].actual_start_at, day_time("09:45"));
  exec("UPDATE app_settings SET early_finish_ignore_educator_exit = 1 WHERE id = 1");
  auto again = attendance::build_day_drafts_for_date(*pool_, kDay, next_day);
  ASSERT_TRUE(again);
  // The educator left at 10:05: without the exemption the lesson stays at its planned start.
  EXPECT_EQ((*again)[0].actual_start_at, day_time("10:00"));
  // A computation made the day after is not provisional.
  exec("UPDATE plans SET actual_computed_at = '2025-03-10T21:30:00+00:00' WHERE id = ?1", id);
  auto later = attendance::build_day_drafts_for_date(*pool_, kDay, next_day);
  EXPECT_EQ((*later)[0].actual_start_at, day_time("09:45"));
}

TEST_F(StoredDay, AFailingEngineShowsTheStoredValuesWithAWarning) {
  seed_lesson();
  exec("INSERT INTO plans (start_at, end_at, educator_zuv_uuid) VALUES ('2025-03-10 sabah', 'x', 'e1')");
  LogCapture logs("warn");
  auto drafts = attendance::build_day_drafts(*pool_, kDay, false, true);
  ASSERT_TRUE(drafts);
  ASSERT_EQ(drafts->size(), 1u);  // the unreadable plan has no draft
  EXPECT_FALSE((*drafts)[0].actual_start_at);
  EXPECT_EQ(logs.count("gün taslakları bellekte üretilemedi; saklı değerlerle devam ediliyor"), 1u);
}

// ---- recompute after plan changes ---------------------------------------------------------------

TEST(PlanRecompute, TheDayOfAPlanTimeIsTakenAtThreeHoursEast) {
  EXPECT_EQ(plans::date_of_plan_time("2024-05-06T23:30:00+00:00"), year{2024} / 5 / 7);
  EXPECT_EQ(plans::date_of_plan_time("2024-05-06T01:00:00+03:00"), year{2024} / 5 / 6);
  EXPECT_EQ(plans::date_of_plan_time("2024-05-06"), year{2024} / 5 / 6);
  EXPECT_FALSE(plans::date_of_plan_time("2024-05-06T00:00:00"));
}

TEST_F(StoredDay, AnImmediateRecomputeUsesTheExemptionOnlyToday) {
  const auto id = one_lesson("10:00", "e1", "s1", {"09:45", "10:05", "09:45", "10:30"});
  exec("UPDATE app_settings SET early_finish_ignore_educator_exit = 1 WHERE id = 1");
  ASSERT_TRUE(plans::recompute_date(*pool_, day_time("10:00"), local_noon(year{2025} / 3 / 11)));
  EXPECT_EQ(stored(id).actual_start, day_time("10:00"));
  ASSERT_TRUE(plans::recompute_date(*pool_, day_time("10:00"), local_noon()));
  EXPECT_EQ(stored(id).actual_start, day_time("09:50"));
  EXPECT_EQ(stored(id).source, "auto_early_exit_recovery");
  EXPECT_TRUE(plans::recompute_date(*pool_, "no date", local_noon()));  // nothing to do
}

TEST_F(StoredDay, AFailedImmediateRecomputeIsLoggedOnce) {
  seed_lesson();
  exec("INSERT INTO plans (start_at, end_at, educator_zuv_uuid) VALUES ('2025-03-10 sabah', 'x', 'e1')");
  LogCapture logs("error");
  plans::recompute_after_manual_plan(pool_, "2025-03-10", local_noon());
  EXPECT_EQ(logs.count("manuel plan sonrası anında recompute başarısız"), 1u);
  plans::recompute_after_manual_plan(nullptr, "2025-03-10", local_noon());
  EXPECT_EQ(logs.lines().size(), 1u);
}

}  // namespace
}  // namespace quorel::test

namespace quorel::test {
namespace {

// A day with more people than one bound list holds is read another way; it must fold to the same
// first and last sightings as the people read in small lists, and both to what the general
// grouping of the raw rows gives: mixed offsets, one instant written twice, rows of the
// neighbouring days, a person with a single row or rows under 60 s apart; with many rows a person
// (read person by person) also fractions of a second, a lower-case "t" and a text in the day's
// range that does not read, first or last in a person's rows.
TEST_F(DayDb, ABusyDaysPresenceEqualsThePresenceReadInSmallLists) {
  for (const bool many : {false, true}) {
  SCOPED_TRACE(many ? "many rows a person" : "few rows a person");
  exec("DELETE FROM activities");
  std::vector<std::string> people;
  for (int i = 0; i < 130; ++i) {
    char uuid[8];
    std::snprintf(uuid, sizeof uuid, "p%03d", i);
    people.emplace_back(uuid);
    if (!many) person(uuid, i % 7 == 0 ? 2 : 1);
    if (many) {
      for (int k = 0; k < 6; ++k) {
        char at[8];
        std::snprintf(at, sizeof at, "%02d:%02d", 9 + (i + k * 5) % 8, (i * 11 + k * 7) % 60);
        activity(uuid, at);
      }
      if (i % 9 == 0) activity(uuid, "2025-03-10T08:00:00.250+03:00");
      if (i % 10 == 3) activity(uuid, "2025-03-10t18:30:00+03:00");
      if (i % 8 == 5) activity(uuid, "2025-03-10T07:59:00+03:0x");
      if (i % 8 == 6) activity(uuid, "2025-03-10T19:59:00+03:0x");
    }
    const int h = 8 + i % 9, m = (i * 7) % 60;
    char at[8];
    std::snprintf(at, sizeof at, "%02d:%02d", h, m);
    if (i % 5 != 1) activity(uuid, std::string(at) + ":30");
    if (i % 4 == 0) {  // the same instant as the first row, written in UTC
      char utc[32];
      std::snprintf(utc, sizeof utc, "2025-03-10T%02d:%02d:30Z", h - 3, m);
      activity(uuid, utc);
    }
    if (i % 3 == 0) activity(uuid, "17:15:45");
    if (i % 6 == 2) activity(uuid, std::string(at) + ":50", "exit");
    if (i % 11 == 0) activity(uuid, "2025-03-09T23:59:00+03:00");
    if (i % 13 == 0) activity(uuid, "2025-03-11T00:00:10+03:00");
  }
  if (!many) person("outsider", 1);
  activity("outsider", "07:00");
  activity("outsider", "19:00");

  auto c = value_or_fail(pool_->acquire());
  std::vector<std::string> asked = people;
  asked.push_back(people.front());  // a repeat changes nothing
  auto busy = value_or_fail(attendance::load_day_presence(*c, asked, year{2025} / 3 / 10));
  db::FirstLastTimes small;
  for (std::size_t start = 0; start < people.size(); start += 50) {
    std::span<const std::string> part(people.data() + start, std::min<std::size_t>(50, people.size() - start));
    auto p = value_or_fail(attendance::load_day_presence(*c, part, year{2025} / 3 / 10));
    small.first_times.merge(p.first_times);
    small.last_times.merge(p.last_times);
  }
  EXPECT_GT(small.first_times.size(), 100u);
  EXPECT_GT(small.last_times.size(), 20u);
  EXPECT_EQ(busy.first_times, small.first_times);
  EXPECT_EQ(busy.last_times, small.last_times);
  EXPECT_FALSE(busy.first_times.contains("outsider"));
  std::vector<db::KeyedTimeRow> rows;
  ASSERT_TRUE(c->for_each(
      "SELECT individual_uuid, activity_type, activity_time FROM activities WHERE activity_time BETWEEN "
      "'2025-03-10T00:00:00+03:00' AND '2025-03-10T23:59:59+03:00' AND individual_uuid <> 'outsider' "
      "ORDER BY individual_uuid, activity_time",
      [&](const db::Statement& row) { rows.push_back({row.column_text(0), row.column_text(1), row.column_text(2)}); }));
  const auto grouped = db::group_rows_by_key(std::move(rows));
  EXPECT_EQ(busy.first_times, grouped.first_times);
  EXPECT_EQ(busy.last_times, grouped.last_times);
  }
}

}  // namespace
}  // namespace quorel::test
