// Every reader that picks a person's first or last reading of a day from the store, beside a time
// that does not read (as a program that took such a text from the server left it): the day's
// screens, the day bounds, the report's presence, the day summaries and the BKDS check's first
// day all take the real 09:00 entry and 12:00 exit, and never the odd text, whether it sorts
// before the day's readings or after them.
#include "bkds/individuals.hpp"
#include "db/queries/activities.hpp"
#include "db/queries/activity_times.hpp"
#include "screens/snapshot/common.hpp"
#include "snapshot_fixture.hpp"

#include <functional>

namespace quorel::test {
namespace {

using screens::RoleFilter;
using screens::ScreenKind;

// Sorts before every reading of the day by its text, and after them.
const std::string kOddEarly = "2026-03-05T08:00:00+0300";
const std::string kOddLate = "2026-03-05T12:30:00+03:00 sabah";

class DayReaders : public SnapshotDb {
 protected:
  void SetUp() override {
    SnapshotDb::SetUp();
    named("a", "A** Y**", "Ayşe Yılmaz", 1);  // planned 09:00-11:40
    named("v", "V** K**", "Veli Kaya", 1);    // seen without a plan
    named("u", " ", std::nullopt, 1);         // a name the BKDS check looks for
    lesson(day("09:00:00"), day("11:40:00"), std::nullopt, {"a"});
    for (const std::string who : {"a", "v"}) {
      reading(who + "-early", who, "entry", kOddEarly);
      reading(who + "-in", who, "entry", day("09:00:00"));
      reading(who + "-out", who, "exit", day("12:00:00"));
      reading(who + "-late", who, "entry", kOddLate);
    }
    reading("u-odd", "u", "entry", "2026-01-10T08:00:00+0300");
    reading("u-real", "u", "entry", "2026-02-20T09:00:00+03:00");
  }

  template <class T>
  static T built(screens::SnapshotResult<T> r) {
    if (!r) throw std::runtime_error("build failed: " + r.error().to_string());
    return std::move(*r);
  }
  static std::string text_of(const std::optional<util::StoredInstant>& t) { return t ? t->text() : "null"; }

  const util::TimePoint evening = at(day("20:00:00"));
};

TEST_F(DayReaders, EveryReaderTakesTheRealFirstAndLastReading) {
  const std::string in = day("09:00:00"), out = day("12:00:00");
  struct Reader {
    const char* name;
    std::function<std::string()> read;
    std::string want;
  };
  const std::vector<Reader> readers = {
      {"daily attendance: first, last and the first-entry directions",
       [&] {
         const auto s = built(screens::build_daily_attendance_snapshot(pool(), screen(ScreenKind::daily_attendance), evening));
         for (const auto& row : s.rows) {
           if (row.uuid != "a") continue;
           std::string dirs;
           for (const auto& act : row.activities) dirs += act.direction + " ";
           return text_of(row.first_entry) + " " + text_of(row.last_exit) + " | " + dirs;
         }
         return std::string("no row");
       },
       in + " " + out + " | exit entry exit exit "},
      {"plan control: the planned person's row and events",
       [&] {
         const auto s = built(screens::build_plan_control_snapshot(pool(), screen(ScreenKind::plan_control), evening));
         std::string got;
         for (const auto& row : s.rows)
           if (row.person_uuid == "a") got += row.state + " " + text_of(row.first_entry_at) + " " + text_of(row.last_exit_at);
         got += " |";
         for (const auto& ev : s.events)
           if (ev.person_uuid == "a") got += " " + ev.kind + "@" + ev.time.text();
         return got;
       },
       "done_ok " + in + " " + out + " | exit_ok@" + out + " entry@" + in},
      {"plan control: the unplanned person's events and row",
       [&] {
         const auto s = built(screens::build_plan_control_snapshot(pool(), screen(ScreenKind::plan_control), evening));
         std::string got;
         for (const auto& ev : s.events)
           if (ev.person_uuid == "v") got += ev.direction.value_or("-") + "@" + ev.time.text() + " ";
         for (const auto& row : s.no_plan_rows)
           if (row.person_uuid == "v") got += "| " + row.entry_at.text() + " " + text_of(row.exit_at);
         return got;
       },
       "exit@" + out + " entry@" + in + " | " + in + " " + out},
      {"plan control by the camera's directions: the last reading is the exit, so the person left",
       [&] {
         const auto s = built(screens::build_plan_control_snapshot(
             pool(), screen(ScreenKind::plan_control, R"({"direction_source":"camera"})"), evening));
         for (const auto& row : s.no_plan_rows)
           if (row.person_uuid == "v") return row.entry_at.text() + " " + text_of(row.exit_at);
         return std::string("no row");
       },
       in + " " + out},
      {"the screens' person day",
       [&] {
         auto c = conn();
         auto acts = value_or_fail(screens::load_day_activities(*c, "2026-03-05"));
         const auto d = screens::person_day(acts.at("a"));
         return (d.first ? d.first->uuid : "-") + " " + (d.last_exit ? d.last_exit->uuid : "-") + " " +
                (d.last_is_entry ? "inside" : "left");
       },
       "a-in a-out left"},
      {"the day summaries",
       [&] {
         auto c = conn();
         auto acts = value_or_fail(screens::load_day_activities(*c, "2026-03-05"));
         std::unordered_map<std::string, std::vector<db::DayActivity>> by_person;
         for (const auto& a : acts.at("a")) by_person["a"].push_back({a.uuid, a.type, util::InstantText(a.time)});
         const auto s = db::collect_person_day_summaries(std::move(by_person)).at("a");
         return (s.summary.first ? s.summary.first->uuid : "-") + " " + (s.summary.last ? s.summary.last->uuid : "-") +
                " " + (s.last_is_entry ? "inside" : "left");
       },
       "a-in a-out left"},
      {"the day bounds",
       [&] {
         for (const auto& b : value_or_fail(db::select_day_individual_bounds(pool(), "2026-03-05", std::nullopt)))
           if (b.uuid == "a") return b.first_seen + " " + b.last_seen.value_or("null") + " " + b.last_exit_at.value_or("null");
         return std::string("no row");
       },
       in + " " + out + " " + out},
      {"the report's presence",
       [&] {
         const std::vector<std::string> who = {"a"};
         const auto [from, to] = util::local_day_bounds("2026-03-05", "2026-03-05");
         std::vector<db::KeyedTimeRow> rows;
         for (auto& p : value_or_fail(db::select_activities_for_people(pool(), who, from, to)))
           rows.push_back({p.individual_uuid, p.activity_type, p.activity_time});
         const auto t = db::group_rows_by_key(std::move(rows));
         return util::rfc3339(t.first_times.at("a")) + " " + util::rfc3339(t.last_times.at("a"));
       },
       in + " " + out},
      {"the BKDS check's first day: the day of the earliest reading that reads",
       [&] {
         return util::date_text(value_or_fail(bkds::bkds_individuals_range_start(pool(), std::chrono::year{2026} / 3 / 5)));
       },
       "2026-02-20"},
  };
  for (const auto& r : readers) EXPECT_EQ(r.read(), r.want) << r.name;
}

}  // namespace
}  // namespace quorel::test
