#include "fakes/demo_institution.hpp"

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace std::chrono;
using quorel::db::Activity;
using quorel::db::ActivityType;
using quorel::fakes::DemoInstitution;
using quorel::fakes::DemoLiveReadings;
using quorel::fakes::DemoWorkday;
using quorel::fakes::demo_institution;

namespace {

// An instant given on Istanbul's clock (+03:00).
system_clock::time_point istanbul(year_month_day day, int hour, int minute) {
  return sys_days(day) + hours(hour) + minutes(minute) - hours(3);
}

std::string text(year_month_day day) { return fmt::format("{:%F}", sys_days(day)); }

// "YYYY-MM-DDTHH:MM:SS+03:00" as an instant; fails the test on any other form.
system_clock::time_point instant(const std::string& t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char rest[16] = {};
  EXPECT_EQ(std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%15s", &y, &mo, &d, &h, &mi, &s, rest), 7) << t;
  EXPECT_STREQ(rest, "+03:00") << t;
  return istanbul(year{y} / mo / d, h, mi) + seconds(s);
}

// The program's defaults: every day of the week a working day.
constexpr DemoWorkday kDefaults{};
// An institution that works Monday to Friday.
constexpr DemoWorkday kWeekdays{minutes(8 * 60), minutes(20 * 60), 0b0011111};

// 2025-03-10 is a Monday.
constexpr year_month_day kLastFri = 2025y / 3 / 7, kMon = 2025y / 3 / 10, kTue = 2025y / 3 / 11, kWed = 2025y / 3 / 12, kThu = 2025y / 3 / 13, kFri = 2025y / 3 / 14,
                         kSat = 2025y / 3 / 15, kSun = 2025y / 3 / 16;

struct Case {
  const char* name;
  year_month_day today;
  int hour, minute;
  DemoWorkday workday;
  year_month_day day;  // the day the readings must be of
  bool is_today;
};

// Oldest first.
std::vector<Activity> oldest_first(std::vector<Activity> list) {
  std::stable_sort(list.begin(), list.end(), [](const Activity& a, const Activity& b) {
    return a.activity_time < b.activity_time;
  });
  return list;
}

}  // namespace

TEST(DemoDay, ReadingsLieInTheWorkingHoursOfTheDayItNamesAndBeforeNow) {
  const Case cases[] = {
      {"the small hours: yesterday", kWed, 2, 56, kDefaults, kTue, false},
      {"early morning: yesterday", kWed, 9, 30, kDefaults, kTue, false},
      {"two hours into the day: today", kWed, 10, 0, kDefaults, kWed, true},
      {"a minute before closing: today", kWed, 19, 59, kDefaults, kWed, true},
      {"late evening: today, whole", kWed, 23, 0, kDefaults, kWed, true},
      {"Saturday is a working day by default", kSat, 12, 0, kDefaults, kSat, true},
      {"Sunday morning by default: Saturday", kSun, 9, 0, kDefaults, kSat, false},
      {"Saturday, Monday to Friday: Friday", kSat, 12, 0, kWeekdays, kFri, false},
      {"Sunday night, Monday to Friday: Friday", kSun, 23, 0, kWeekdays, kFri, false},
      {"Monday's small hours, Monday to Friday: Friday", kMon, 2, 56, kWeekdays, kLastFri, false},
      {"Monday at noon, Monday to Friday: today", kMon, 12, 0, kWeekdays, kMon, true},
      {"New Year's Day, a public holiday: New Year's Eve", 2027y / 1 / 1, 14, 0, kDefaults, 2026y / 12 / 31, false},
      {"the morning after it: still New Year's Eve", 2027y / 1 / 2, 9, 0, kDefaults, 2026y / 12 / 31, false},
      {"the morning after Republic Day: the day before it", 2026y / 10 / 30, 9, 0, kDefaults, 2026y / 10 / 28, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto now = istanbul(c.today, c.hour, c.minute);
    const DemoInstitution demo = demo_institution(now, 7, c.workday);
    EXPECT_EQ(text(demo.day), text(c.day));
    EXPECT_EQ(demo.day_is_today, c.is_today);
    ASSERT_FALSE(demo.activities.empty());

    const auto open = istanbul(c.day, 8, 0), close = istanbul(c.day, 20, 0);
    const bool whole = now >= close;
    std::map<std::string, std::vector<ActivityType>> by_person;
    std::set<std::string> uuids;
    for (const auto& a : oldest_first(demo.activities)) {
      const auto t = instant(a.activity_time.text());
      EXPECT_GE(t, open) << a.activity_time;
      EXPECT_LT(t, close) << a.activity_time;
      EXPECT_LT(t, now) << a.activity_time;
      EXPECT_TRUE(uuids.insert(a.uuid).second) << a.uuid;
      by_person[a.individual_uuid].push_back(a.activity_type);
    }
    // Each person comes in first and then goes out and in by turns; on a whole day everyone has
    // gone home, the educators included, so their lessons can count as done.
    std::size_t students = 0;
    for (const auto& p : demo.people) {
      auto it = by_person.find(p.uuid);
      if (it == by_person.end()) continue;
      students += p.individual_type == 1;
      for (std::size_t i = 0; i < it->second.size(); ++i) {
        EXPECT_EQ(it->second[i], i % 2 == 0 ? ActivityType::entry : ActivityType::exit) << p.full_name << " #" << i;
      }
      if (whole) {
        EXPECT_EQ(it->second.back(), ActivityType::exit) << p.full_name;
        if (p.individual_type == 2) {
          EXPECT_GE(it->second.size(), 4u) << p.full_name << " never stepped out";
        }
      }
    }
    EXPECT_GE(students, whole ? 25u : 1u);
    for (std::size_t e = 0; e < quorel::fakes::kDemoEducators; ++e) {
      const auto& educator = demo.people[quorel::fakes::kDemoStudents + e];
      EXPECT_TRUE(by_person.contains(educator.uuid)) << educator.full_name << " never came";
    }
  }
}

TEST(DemoDay, IsAPureFunctionOfTheMomentAndTheSeedAndALaterLookOnlyAdds) {
  const auto morning = istanbul(kWed, 11, 15), evening = istanbul(kWed, 22, 0);
  const auto a = demo_institution(morning, 3), b = demo_institution(morning, 3);
  EXPECT_EQ(a.activities, b.activities);
  EXPECT_EQ(a.people, b.people);
  EXPECT_NE(demo_institution(morning, 4).activities, a.activities);

  // The morning's readings are the evening's up to the morning, uuids included.
  std::vector<Activity> up_to_morning;
  for (const auto& r : demo_institution(evening, 3).activities) {
    if (instant(r.activity_time.text()) < morning) up_to_morning.push_back(r);
  }
  EXPECT_EQ(oldest_first(up_to_morning), oldest_first(a.activities));
  // Another day shares no reading's uuid with this one.
  std::set<std::string> today;
  for (const auto& r : a.activities) today.insert(r.uuid);
  for (const auto& r : demo_institution(istanbul(kTue, 22, 0), 3).activities) EXPECT_FALSE(today.contains(r.uuid)) << r.uuid;
}

TEST(DemoLive, EachReadingIsAnEntryOfSomeoneOutOrAnExitOfSomeoneInSeenMinutesAgo) {
  for (const auto& [hour, minute] : {std::pair{14, 30}, std::pair{8, 0}}) {
    SCOPED_TRACE(fmt::format("{:02}:{:02}", hour, minute));
    auto now = istanbul(kWed, hour, minute);
    const auto demo = demo_institution(now);
    std::map<std::string, bool> in;
    for (const auto& a : oldest_first(demo.activities)) in[a.individual_uuid] = a.activity_type == ActivityType::entry;
    std::set<std::string> uuids;
    for (const auto& a : demo.activities) uuids.insert(a.uuid);
    std::map<std::string, system_clock::time_point> seen;

    DemoLiveReadings live(demo);
    DemoLiveReadings again(demo);
    std::size_t entries = 0, exits = 0;
    for (int i = 0; i < 200; ++i) {
      const auto pause = live.pause(now);
      EXPECT_GE(pause, seconds(30));
      EXPECT_LE(pause, seconds(60));
      EXPECT_EQ(again.pause(now), pause);
      now += pause;
      const std::optional<Activity> reading = live.next(now);
      EXPECT_EQ(std::optional<Activity>(again.next(now)), reading);
      ASSERT_TRUE(reading) << "nothing in the working hours";
      const Activity& r = *reading;
      EXPECT_EQ(instant(r.activity_time.text()), floor<seconds>(now)) << r.activity_time;
      EXPECT_TRUE(uuids.insert(r.uuid).second) << r.uuid;
      const bool was_in = in[r.individual_uuid];
      EXPECT_EQ(r.activity_type, was_in ? ActivityType::exit : ActivityType::entry) << i;
      in[r.individual_uuid] = !was_in;
      if (auto last = seen.find(r.individual_uuid); last != seen.end()) {
        EXPECT_GE(now - last->second, minutes(3)) << r.individual_uuid << " again at " << r.activity_time;
      }
      seen[r.individual_uuid] = now;
      EXPECT_EQ(live.inside(r.individual_uuid), !was_in);
      (was_in ? exits : entries) += 1;
    }
    // People both come and go.
    EXPECT_GT(entries, 40u);
    EXPECT_GT(exits, 40u);
  }
}

TEST(DemoLive, OnceTheDayEndsThoseInLeaveAndNobodyComesUntilTheNextOneBegins) {
  struct Run {
    const char* name;
    year_month_day day;
    int hour, minute;  // the demo's start, on that day
    DemoWorkday workday;
    hours length;
    bool leave_after_closing;  // someone is still in when the day ends
    bool opens;                // the next working day begins within the run
  };
  const DemoWorkday short_day{minutes(9 * 60), minutes(14 * 60), 127};
  const Run runs[] = {
      {"the day's last minutes and the evening", kWed, 19, 40, kDefaults, hours(2), true, false},
      {"a start at closing time", kWed, 20, 0, kDefaults, hours(13), false, true},
      {"late evening to the next morning", kWed, 21, 30, kDefaults, hours(11), false, true},
      {"the small hours to the opening", kWed, 2, 56, kDefaults, hours(6), false, true},
      {"a day that ends at 14:00", kWed, 13, 30, short_day, hours(2), true, false},
      {"Saturday, Monday to Friday", kSat, 12, 0, kWeekdays, hours(3), false, false},
      {"Friday evening, Monday to Friday", kFri, 19, 45, kWeekdays, hours(4), true, false},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    auto now = istanbul(run.day, run.hour, run.minute);
    const auto end = now + run.length;
    const auto demo = demo_institution(now, 5, run.workday);
    std::map<std::string, bool> in;
    for (const auto& a : oldest_first(demo.activities)) in[a.individual_uuid] = a.activity_type == ActivityType::entry;
    auto inside = [&] { return std::count_if(in.begin(), in.end(), [](const auto& p) { return p.second; }); };
    auto open = [&](system_clock::time_point t) {
      const auto local = floor<days>(t + hours(3));
      const unsigned from_monday = (weekday{local}.c_encoding() + 6) % 7;
      const auto since_midnight = t + hours(3) - local;
      return ((run.workday.weekdays >> from_monday) & 1u) && since_midnight >= run.workday.start &&
             since_midnight < run.workday.end;
    };

    DemoLiveReadings live(demo, 5);
    std::size_t left_after_closing = 0, entries_after_opening = 0;
    std::optional<system_clock::time_point> closed_since, emptied_at;
    bool was_closed = false;
    while (now < end) {
      now += live.pause(now);
      const std::optional<Activity> r = live.next(now);
      if (open(now)) {
        closed_since.reset();
        emptied_at.reset();
        // Nobody comes in during the day's last minutes: only those in may be seen, and now and
        // then nobody is.
        const auto since_midnight = now + hours(3) - floor<days>(now + hours(3));
        const bool last_minutes = since_midnight + quorel::fakes::kDemoShortestStay > run.workday.end;
        ASSERT_TRUE(r || last_minutes) << "nothing in the working hours";
      } else {
        if (!closed_since) closed_since = now;
        was_closed = true;
        if (r) {
          // Those in go one by one within minutes, never hours; then nothing happens.
          const bool came = r->activity_type != ActivityType::exit, was_out = !in[r->individual_uuid],
                     after_all_left = emptied_at.has_value(),
                     late = instant(r->activity_time.text()) - *closed_since > minutes(15);
          EXPECT_FALSE(came) << r->activity_time << ": someone came while closed";
          EXPECT_FALSE(was_out) << r->activity_time << ": left without being in";
          EXPECT_FALSE(after_all_left) << r->activity_time << ": a reading after everyone had gone";
          EXPECT_FALSE(late) << r->activity_time << ": still leaving a quarter of an hour after closing";
          if (came || was_out || after_all_left || late) break;  // one fault tells the run's story
          ++left_after_closing;
        }
        if (inside() == 0 && !emptied_at) emptied_at = now;
      }
      if (!r) continue;
      if (open(now) && was_closed && r->activity_type == ActivityType::entry) ++entries_after_opening;
      in[r->individual_uuid] = r->activity_type == ActivityType::entry;
    }
    EXPECT_EQ(left_after_closing > 0, run.leave_after_closing) << left_after_closing << " left after closing";
    if (!open(now)) EXPECT_EQ(inside(), 0) << "still in at the run's end";
    EXPECT_EQ(entries_after_opening > 0, run.opens) << entries_after_opening << " came once the next day began";
  }
}

// Towards the end of the day: nobody comes in once a lesson no longer fits before closing, nobody
// who left over an hour before comes back (on 31 December seven who had left before 17:00, one
// of them at 09:29, came in again at 19:38-19:46), and after closing those still in leave. Who
// steps out for a short while during the day still comes back.
TEST(DemoLive, TowardsTheEndNobodyComesInAndThoseWhoLeftStayAway) {
  struct Run {
    const char* name;
    system_clock::time_point start;
    DemoWorkday workday;
    bool returns;  // someone comes back after a break within the run
  };
  const DemoWorkday short_day{minutes(9 * 60), minutes(14 * 60), 127};
  const Run runs[] = {
      {"New Year's Eve from 19:30", istanbul(2026y / 12 / 31, 19, 30), kDefaults, false},
      {"an afternoon and the evening", istanbul(kWed, 16, 0), kDefaults, true},
      {"a whole day from 10:00", istanbul(kThu, 10, 0), kDefaults, true},
      {"a day that ends at 14:00, from 12:30", istanbul(kWed, 12, 30), short_day, true},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const auto local_day = floor<days>(run.start + hours(3));
    const auto close = system_clock::time_point(local_day) + run.workday.end - hours(3);
    const auto demo = demo_institution(run.start, 1, run.workday);
    std::map<std::string, bool> in;
    std::map<std::string, system_clock::time_point> left;  // the last exit of the day, by person
    for (const auto& a : oldest_first(demo.activities)) {
      in[a.individual_uuid] = a.activity_type == ActivityType::entry;
      if (a.activity_type == ActivityType::exit) left[a.individual_uuid] = instant(a.activity_time.text());
    }
    const auto in_at_start = std::count_if(in.begin(), in.end(), [](const auto& p) { return p.second; });
    std::size_t entries = 0, exits = 0, returns = 0, late_entries = 0, long_gone = 0, came_after_closing = 0;
    DemoLiveReadings live(demo);
    for (auto now = run.start + live.pause(run.start); now < close + hours(1); now += live.pause(now)) {
      const auto r = live.next(now);
      if (!r) continue;
      const auto& who = r->individual_uuid;
      if (r->activity_type == ActivityType::entry) {
        ++entries;
        late_entries += now + minutes(50) > close;
        came_after_closing += now >= close;
        if (auto it = left.find(who); it != left.end()) {
          ++returns;
          if (now - it->second > hours(1)) {
            ++long_gone;
            ADD_FAILURE() << who << " came back at " << r->activity_time << ", gone since "
                          << fmt::format("{:%H:%M}", it->second + hours(3));
          }
        }
      } else {
        ++exits;
        EXPECT_TRUE(in[who]) << who << " left at " << r->activity_time << " without being in";
        left[who] = now;
      }
      in[who] = r->activity_type == ActivityType::entry;
    }
    EXPECT_EQ(late_entries, 0u) << "entries with less than 50 minutes left of the day";
    EXPECT_EQ(came_after_closing, 0u);
    EXPECT_EQ(long_gone, 0u);
    EXPECT_EQ(std::count_if(in.begin(), in.end(), [](const auto& p) { return p.second; }), 0)
        << "still in an hour after closing";
    EXPECT_GE(exits, static_cast<std::size_t>(in_at_start)) << "those in at the start did not all leave";
    EXPECT_EQ(returns > 0, run.returns) << returns << " came back";
    if (run.start + minutes(50) >= close) EXPECT_EQ(entries, 0u);
  }
}

// The calendar the demo's days follow: Turkey's public holidays of a fixed date are no working
// days, and the next working day is the first after them.
TEST(DemoDay, PublicHolidaysOfAFixedDateAreNoWorkingDays) {
  for (const year_month_day day : {2026y / 1 / 1, 2026y / 4 / 23, 2026y / 5 / 1, 2026y / 5 / 19, 2026y / 7 / 15,
                                   2026y / 8 / 30, 2026y / 10 / 29}) {
    SCOPED_TRACE(text(day));
    EXPECT_TRUE(quorel::fakes::demo_public_holiday(day).has_value());
    EXPECT_FALSE(quorel::fakes::demo_open_at(kDefaults, istanbul(day, 12, 0)));
    EXPECT_TRUE(quorel::fakes::demo_open_at(kDefaults, istanbul(year_month_day{sys_days(day) + days(1)}, 12, 0)));
    EXPECT_TRUE(quorel::fakes::demo_open_at(kDefaults, istanbul(year_month_day{sys_days(day) - days(1)}, 12, 0)));
  }
  EXPECT_EQ(quorel::fakes::demo_public_holiday(2027y / 1 / 1), std::optional<std::string_view>("Yılbaşı"));
  // 15 July is kept since 2017.
  EXPECT_TRUE(quorel::fakes::demo_open_at(kDefaults, istanbul(2016y / 7 / 15, 12, 0)));

  struct Next {
    const char* name;
    system_clock::time_point now;
    DemoWorkday workday;
    year_month_day opens;
  };
  const Next cases[] = {
      {"New Year's Eve, after the hours", istanbul(2026y / 12 / 31, 21, 0), kDefaults, 2027y / 1 / 2},
      {"New Year's Eve, in the hours", istanbul(2026y / 12 / 31, 19, 30), kDefaults, 2027y / 1 / 2},
      {"New Year's Day, in the small hours", istanbul(2027y / 1 / 1, 3, 0), kDefaults, 2027y / 1 / 2},
      {"a Wednesday's small hours", istanbul(kWed, 3, 0), kDefaults, kWed},
      {"a Wednesday evening", istanbul(kWed, 21, 0), kDefaults, kThu},
      {"a Friday evening, Monday to Friday", istanbul(kFri, 21, 0), kWeekdays, 2025y / 3 / 17},
      {"Republic Day on a Friday evening before, Monday to Friday", istanbul(2027y / 10 / 28, 21, 0), kWeekdays,
       2027y / 11 / 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(quorel::fakes::demo_next_open(c.workday, c.now)), text(c.opens));
  }
}

// The stand-in's own clock, an hour at a time: one or two readings a minute in the working
// hours, fewer once they are over; ten minutes of a morning leave most students still to come,
// as a day's counts would.
TEST(DemoLive, KeepsThePaceOfTheHour) {
  struct Hour {
    const char* name;
    year_month_day day;
    int hour, minute;
    std::size_t at_least, at_most;  // readings served in the hour
  };
  const Hour hours_run[] = {
      {"a morning", kWed, 10, 0, 60, 120},
      {"an afternoon", kWed, 15, 0, 60, 120},
      {"the evening after the day", kWed, 20, 0, 0, 59},
      {"the small hours", kThu, 3, 0, 0, 0},
  };
  for (const auto& h : hours_run) {
    SCOPED_TRACE(h.name);
    const auto start = istanbul(h.day, h.hour, h.minute);
    const auto demo = demo_institution(start);
    DemoLiveReadings live(demo);
    std::size_t served = 0;
    for (auto now = start + live.pause(start); now < start + hours(1); now += live.pause(now)) served += live.next(now).has_value();
    EXPECT_GE(served, h.at_least);
    EXPECT_LE(served, h.at_most);
  }

  // 10:00 is the first moment today is the day shown: its readings so far, then ten minutes live.
  const auto start = istanbul(kWed, 10, 0);
  const auto demo = demo_institution(start);
  ASSERT_TRUE(demo.day_is_today);
  std::set<std::string> students, entered;
  for (const auto& p : demo.people) {
    if (p.individual_type == 1) students.insert(p.uuid);
  }
  auto note = [&](const Activity& a) {
    if (a.activity_type == ActivityType::entry && students.contains(a.individual_uuid)) entered.insert(a.individual_uuid);
  };
  for (const auto& a : demo.activities) note(a);
  const auto before = entered.size();
  DemoLiveReadings live(demo);
  for (auto now = start + live.pause(start); now < start + minutes(10); now += live.pause(now)) {
    if (auto r = live.next(now)) note(*r);
  }
  EXPECT_GT(entered.size(), before) << "nobody came in ten minutes of a morning";
  EXPECT_LE(entered.size(), before + 20) << "of " << students.size() << " students";
}

namespace {

// What the program stores of a Zuv server's newest-first list: each reading down to the first it
// holds already.
void poll(std::map<std::string, Activity>& stored, const std::vector<Activity>& newest_first) {
  for (const auto& a : newest_first) {
    if (stored.contains(a.uuid)) return;
    stored.emplace(a.uuid, a);
  }
}

// A trial from `start` for `length`: the stand-in's day polled once, then each live reading as it
// comes. Returns what it served live.
std::vector<Activity> trial(const DemoInstitution& demo, system_clock::time_point start, minutes length,
                            std::map<std::string, Activity>& stored) {
  poll(stored, demo.activities);
  DemoLiveReadings live(demo);
  std::vector<Activity> made;
  for (auto now = start + live.pause(start); now < start + length; now += live.pause(now)) {
    auto r = live.next(now);
    if (!r) continue;
    made.push_back(*r);
    stored.emplace(r->uuid, *r);
  }
  return made;
}

// The first reading of someone's that follows an exit of theirs with another exit, oldest first.
std::optional<std::string> exit_after_exit(const std::map<std::string, Activity>& stored) {
  std::vector<Activity> all;
  for (const auto& [uuid, a] : stored) all.push_back(a);
  std::map<std::string, ActivityType> last;
  for (const auto& a : oldest_first(all)) {
    auto it = last.find(a.individual_uuid);
    if (it != last.end() && it->second == ActivityType::exit && a.activity_type == ActivityType::exit)
      return a.individual_uuid + " at " + a.activity_time.text();
    last[a.individual_uuid] = a.activity_type;
  }
  return std::nullopt;
}

}  // namespace

// A demo started again on the readings the last one served (scripts/demo's kept folder) goes on
// from them: nobody the program holds leaves twice without coming back. Drawn again from scratch,
// the day the program already holds part of and the readings made since disagree.
TEST(DemoDay, AStartAgainGoesOnFromWhatTheLastOneServed) {
  struct Again {
    const char* name;
    system_clock::time_point first;
    minutes length;
    system_clock::time_point second;
    bool goes_on;  // the second start's day is the one the first served readings of
  };
  const Again cases[] = {
      {"later the same afternoon", istanbul(kWed, 14, 0), minutes(90), istanbul(kWed, 16, 0), true},
      {"the same evening, after the hours", istanbul(kWed, 14, 0), minutes(90), istanbul(kWed, 21, 0), true},
      {"a morning before the day is shown, again at noon", istanbul(kWed, 8, 30), minutes(60), istanbul(kWed, 12, 0), true},
      {"in the small hours after", istanbul(kWed, 14, 0), minutes(60), istanbul(kThu, 3, 0), true},
      {"the next afternoon", istanbul(kWed, 14, 0), minutes(60), istanbul(kThu, 14, 0), false},
  };
  std::size_t fresh_faults = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, Activity> stored;
    std::vector<Activity> served = demo_institution(c.first).activities;
    const auto made = trial(demo_institution(c.first), c.first, c.length, stored);
    served.insert(served.end(), made.begin(), made.end());

    std::vector<Activity> earlier = served;
    const DemoInstitution again = quorel::fakes::demo_institution_going_on(c.second, earlier);
    EXPECT_EQ(!earlier.empty(), c.goes_on);
    std::set<std::string> kept;
    for (const auto& a : earlier) kept.insert(a.uuid);
    for (const auto& a : again.activities) {
      if (c.goes_on) EXPECT_TRUE(kept.contains(a.uuid)) << "served again though never served: " << a.activity_time.text();
      EXPECT_LT(instant(a.activity_time.text()), c.second) << a.activity_time.text();
    }
    auto going_on = stored;
    trial(again, c.second, minutes(60), going_on);
    EXPECT_EQ(exit_after_exit(going_on), std::nullopt);

    auto fresh = stored;
    trial(demo_institution(c.second), c.second, minutes(60), fresh);
    fresh_faults += exit_after_exit(fresh).has_value();
  }
  // The cases show the fault: a day drawn again breaks at least one of them.
  EXPECT_GT(fresh_faults, 0u);
}
