// Every door into the store writes a time that reads in the one stored form, whatever form it came
// in: the Zuv server's readings through the activity poller, the verification and the manual-match
// sweep, and the lessons of the plan writes. A day's reads then see the same day whatever form its
// readings came in: the day bounds, and the engine's status of the lesson. A text that still does
// not read is refused by every door.
#include "fixture.hpp"

#include "attendance/day.hpp"
#include "db/queries/activities.hpp"
#include "db/queries/links.hpp"
#include "db/stored_time.hpp"
#include "plans/write.hpp"
#include "pollers/manual_match_poller.hpp"
#include "pollers/poll.hpp"
#include "wire/json.hpp"
#include "zuv/verify.hpp"

#include <functional>
#include <map>

using namespace quorel;

namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

constexpr auto kDay = year{2026} / month{12} / day{15};

// One written form, of the student's entry at 09:00 and exit at 12:00 Turkish time, and the texts
// they are stored as (none: the form does not read).
struct Form {
  const char* name;
  std::string entry, exit;
  std::optional<std::string> stored_entry, stored_exit;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> all{
      {"canonical", "2026-12-15T09:00:00+03:00", "2026-12-15T12:00:00+03:00", "2026-12-15T09:00:00+03:00",
       "2026-12-15T12:00:00+03:00"},
      {"blank", "2026-12-15 09:00:00+03:00", "2026-12-15 12:00:00+03:00", "2026-12-15T09:00:00+03:00",
       "2026-12-15T12:00:00+03:00"},
      {"small t", "2026-12-15t09:00:00+03:00", "2026-12-15t12:00:00+03:00", "2026-12-15T09:00:00+03:00",
       "2026-12-15T12:00:00+03:00"},
      // The institution's clock time.
      {"no offset", "2026-12-15T09:00:00", "2026-12-15T12:00:00", "2026-12-15T09:00:00+03:00",
       "2026-12-15T12:00:00+03:00"},
      {"Z", "2026-12-15T06:00:00Z", "2026-12-15t09:00:00z", "2026-12-15T09:00:00+03:00", "2026-12-15T12:00:00+03:00"},
      {"other offset", "2026-12-15T07:00:00+01:00", "2026-12-14 23:00:00-10:00", "2026-12-15T09:00:00+03:00",
       "2026-12-15T12:00:00+03:00"},
      {"fraction", "2026-12-15T09:00:00.250000+03:00", "2026-12-15 12:00:00.000+03:00",
       "2026-12-15T09:00:00.250+03:00", "2026-12-15T12:00:00+03:00"},
      {"no offset, fraction", "2026-12-15 09:00:00.5", "2026-12-15T12:00:00.123456789", "2026-12-15T09:00:00.500+03:00",
       "2026-12-15T12:00:00.123456789+03:00"},
      {"unreadable", "2026-12-15T09:00:00+0300", "2026-12-15T12:00:00+03:00 sabah", std::nullopt, std::nullopt},
  };
  return all;
}

class StoredForms : public test::PollerTest {
 protected:
  void SetUp() override {
    PollerTest::SetUp();
    // 20:00 in Istanbul: the day is over, and within every door's window.
    clock->set_system_now(std::chrono::sys_days{kDay} + std::chrono::hours(17));
    test::seed_lesson_kinds(*pool);
    run("INSERT INTO individuals (uuid, full_name, individual_type, source) VALUES ('e1', 'Eğitimci', 2, 'zuv')");
    person("a", "Ayşe");
    person("b", "Berk");
    auto educator = test::person_record("e1", "Eğitimci");
    educator.individual_type = 2;
    server.set_individuals({educator, test::person_record("a", "Ayşe"), test::person_record("b", "Berk")});
  }

  static db::Activity reading(const std::string& uuid, const std::string& who, const std::string& time, bool exit,
                              bool manual) {
    auto a = record(uuid, who, time, manual);
    if (exit) a.activity_type = db::ActivityType::exit;
    return a;
  }

  // The bounds of the day as the day's screens answer them, by person, written out.
  std::map<std::string, std::string> bounds() {
    auto rows = db::select_day_individual_bounds(*pool, "2026-12-15", std::nullopt);
    EXPECT_TRUE(rows) << rows.error();
    std::map<std::string, std::string> out;
    if (rows)
      for (const auto& r : *rows) out[r.uuid] = wire::write(r);
    return out;
  }
  static std::string span(const std::string& who, const std::string& first, const std::optional<std::string>& last,
                          const std::optional<std::string>& exit) {
    return wire::write(db::PresenceSpanRow{who, first, last, exit});
  }

  // The engine's status of each student of the day's one lesson.
  std::map<std::string, std::string> statuses() {
    auto drafts = attendance::build_day_drafts(*pool, kDay, true, true);
    EXPECT_TRUE(drafts) << (drafts ? "" : drafts.error());
    std::map<std::string, std::string> out;
    if (!drafts || drafts->size() != 1) {
      ADD_FAILURE() << "one lesson expected";
      return out;
    }
    for (const auto& s : drafts->front().students)
      out[s.zuv_uuid.value_or("?")] = wire::write(s.status);
    return out;
  }
};

// Ayşe's entry and exit both come in the form; Berk enters in the one form and leaves in the form
// (an exit that does not read beside an entry that does). The educator's readings are plain.
TEST_F(StoredForms, EveryDoorStoresEachFormOnceAndTheDayReadsTheSame) {
  const std::string lesson = "2026-12-15T09:00:00+03:00";
  {
    auto c = test::value_or_fail(pool->acquire());
    test::insert_plan(*c, lesson, "2026-12-15T09:40:00+03:00", "e1", 1, {"a", "b"});
  }
  using Door = std::function<std::expected<std::vector<db::Activity>, std::string>()>;
  struct DoorCase {
    const char* name;
    bool manual;
    Door run;
  };
  const std::vector<DoorCase> doors = {
      {"activity poller", false,
       [this]() -> std::expected<std::vector<db::Activity>, std::string> {
         auto r = test::run_async(pollers::poll_once(pool, *client, pollers::PollMode::backfill, services, clock));
         if (!r) return std::unexpected(r.error().text());
         return r->activities;
       }},
      {"manual-match sweep", true,
       [this] { return test::run_async(pollers::sweep_manual_matches(pool, *client, services, clock)); }},
      {"verification", false,
       [this]() -> std::expected<std::vector<db::Activity>, std::string> {
         auto r = test::run_async(zuv::verify_zuv_activities(pool, *client, 1, services.people, clock));
         if (!r) return std::unexpected(r.error());
         return r->missing_activities;
       }},
  };
  const std::string entry = "2026-12-15T09:00:00+03:00", exit = "2026-12-15T12:00:00+03:00";
  for (const auto& door : doors) {
    for (const auto& f : forms()) {
      SCOPED_TRACE(std::string(door.name) + " / " + f.name);
      run("DELETE FROM activities");
      run("UPDATE plans SET actual_start_at = NULL, actual_end_at = NULL, actual_computed_at = NULL, "
          "actual_source = NULL, expected_start_at = NULL, expected_end_at = NULL");
      server.set_activities({reading("e-in", "e1", "2026-12-15T08:55:00+03:00", false, door.manual),
                             reading("e-out", "e1", "2026-12-15T12:30:00+03:00", true, door.manual),
                             reading("a-in", "a", f.entry, false, door.manual),
                             reading("a-out", "a", f.exit, true, door.manual),
                             reading("b-in", "b", entry, false, door.manual),
                             reading("b-out", "b", f.exit, true, door.manual)});
      auto handed = door.run();
      ASSERT_TRUE(handed) << handed.error();

      // What the door stored, and handed on as stored.
      const bool reads = f.stored_entry.has_value();
      std::map<std::string, std::string> want{{"b-in", entry}};
      if (reads) {
        want["a-in"] = f.stored_entry.value_or(f.entry);
        want["a-out"] = f.stored_exit.value_or(f.exit);
        want["b-out"] = f.stored_exit.value_or(f.exit);
      }
      std::map<std::string, std::string> stored, handed_on;
      {
        auto c = test::value_or_fail(pool->acquire());
        ASSERT_TRUE(c->for_each("SELECT uuid, activity_time FROM activities WHERE individual_uuid <> 'e1'",
                                [&](const db::Statement& st) { stored[st.get<std::string>(0)] = st.get<std::string>(1); }));
      }
      for (const auto& a : *handed)
        if (a.individual_uuid != "e1") handed_on[a.uuid] = a.activity_time.text();
      EXPECT_EQ(stored, want);
      EXPECT_EQ(handed_on, want);

      // The day bounds: present 09:00 to 12:00 whenever the form reads; a text that does not read
      // was refused at every door, so Berk is seen only coming in.
      auto got = bounds();
      if (reads) {
        EXPECT_EQ(got["a"], span("a", *f.stored_entry, *f.stored_exit, *f.stored_exit));
        EXPECT_EQ(got["b"], span("b", entry, *f.stored_exit, *f.stored_exit));
      } else {
        EXPECT_FALSE(got.contains("a"));
        EXPECT_EQ(got["b"], span("b", entry, std::nullopt, std::nullopt));
      }

      // The engine: both attended whenever the form reads; when it does not, Ayşe is absent and
      // Berk, seen only coming in, incomplete.
      const auto status = statuses();
      if (reads) {
        EXPECT_EQ(status, (std::map<std::string, std::string>{{"a", "\"on_time\""}, {"b", "\"on_time\""}}));
      } else {
        EXPECT_EQ(status, (std::map<std::string, std::string>{{"a", "\"absent\""}, {"b", "\"incomplete\""}}));
      }
    }
  }
}

// A lesson's times through the plan writes (the desktop's, the web's, the phone's and the imports'
// creation and rewrite): each form that reads is stored once in the one form; a time without an
// offset or that does not read is the caller's to correct, refused before anything is written.
TEST_F(StoredForms, ThePlanWritesStoreALessonsTimesInTheOneForm) {
  run("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
      "server_updated_at) VALUES ('e-in', 'e1', 'entry', '2026-12-15T08:55:00+03:00', 'x', 'x'), "
      "('e-out', 'e1', 'exit', '2026-12-15T12:30:00+03:00', 'x', 'x'), "
      "('a-in', 'a', 'entry', '2026-12-15T09:00:00+03:00', 'x', 'x'), "
      "('a-out', 'a', 'exit', '2026-12-15T12:00:00+03:00', 'x', 'x')");
  for (const auto& f : forms()) {
    SCOPED_TRACE(f.name);
    run("DELETE FROM plan_students");
    run("DELETE FROM plans");
    plans::ManualPlanRequest r;
    r.start_at = util::GivenInstant(f.entry);
    r.end_at = util::GivenInstant(f.entry);
    r.educator_uuid = "e1";
    r.student_uuids = {"a"};
    const bool takes = util::parse_rfc3339(f.entry).has_value();
    auto created = plans::create_manual_plan_service(*pool, r);
    ASSERT_EQ(created.has_value(), takes) << (created ? "" : wire::write(created.error()));
    if (!takes) {
      EXPECT_EQ(scalar("SELECT count(*) FROM plans"), 0);
      continue;
    }
    EXPECT_EQ(text("SELECT start_at || ' ' || end_at FROM plans"), *f.stored_entry + " " + *f.stored_entry);
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"a", "\"on_time\""}}));

    // Rewritten at the same time in the same form: the same stored text.
    run("UPDATE plans SET start_at = 'x', end_at = 'x'");
    auto updated = plans::update_plan_with_students(*pool, *created, r);
    ASSERT_TRUE(updated) << wire::write(updated.error());
    EXPECT_EQ(text("SELECT start_at || ' ' || end_at FROM plans"), *f.stored_entry + " " + *f.stored_entry);
  }
  // The provider link an import writes beside its lesson keeps the lesson's times in the same form.
  for (const auto& f : forms()) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(db::upsert_external_plan_link(*pool, "lila", "x1", std::nullopt, f.entry, f.exit));
    EXPECT_EQ(text("SELECT planned_start || ' ' || planned_end FROM external_plan_links"),
              f.stored_entry.value_or(f.entry) + " " + f.stored_exit.value_or(f.exit));
  }
}

// The text a door stores, one function for every door: what the migration of older files writes
// too (tests/db/runner_test.cpp compares the two).
TEST(StoredTimeText, EachFormIsTheSameInstantInTheOneForm) {
  for (const auto& f : forms()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(db::stored_time_text(f.entry), f.stored_entry.value_or(f.entry));
    EXPECT_EQ(db::stored_time_text(f.exit), f.stored_exit.value_or(f.exit));
    if (f.stored_entry) {
      EXPECT_EQ(util::parse_rfc3339(*f.stored_entry)->instant, db::read_time_to_store(f.entry)->instant);
      EXPECT_EQ(db::stored_time_text(*f.stored_entry), *f.stored_entry) << "written once";
    }
  }
  for (const char* never : {"2026-12-15T09:00", "2026-12-15T09:00:00.", "2026-12-15T09:00:00+03", "2026-12-15",
                            "2026-02-30T09:00:00", "2026-12-15T24:00:00", "2026-12-15T09:00:00-0300", "bozuk", ""}) {
    EXPECT_FALSE(db::read_time_to_store(never)) << never;
    EXPECT_EQ(db::stored_time_text(never), never);
  }
}

}  // namespace
