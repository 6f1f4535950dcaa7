// A believable institution for trying the program against the fakes: forty students and six
// educators with Turkish names, and the entries and exits of one working day on Istanbul's clock
// (+03:00), inside the program's default working hours: today's so far once enough of today's
// hours have passed, else the last working day before it, whole. Turkey's public holidays of a
// fixed date are no working days. Educators step out now and then and leave at the end of the
// day, so lessons can be judged done. The same instant and seed always give the same day, the
// same people and the same times.
#pragma once

#include "db/activity.hpp"
#include "db/queries/people.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::fakes {

// The working hours and weekdays the day is drawn in: the program's defaults unless told.
struct DemoWorkday {
  std::chrono::minutes start{8 * 60};
  std::chrono::minutes end{20 * 60};
  std::uint8_t weekdays = 127;  // bit 0 Monday … bit 6 Sunday
};

// How much of today's working hours must have passed before today is the day shown: less leaves
// too little of a day to plan a lesson on.
inline constexpr std::chrono::minutes kDemoTodayAfter{120};

struct DemoInstitution {
  std::string name;         // the Zuv account's institution, and the lookup's answer
  std::string mernis_code;  // its institution code
  std::vector<db::Individual> people;
  std::chrono::year_month_day day;  // the readings' date, at +03:00
  bool day_is_today = false;
  std::vector<db::Activity> activities;  // each inside the working hours and before now, newest first
  DemoWorkday workday;                    // the hours and weekdays it was drawn in
};

inline constexpr std::size_t kDemoStudents = 40;
inline constexpr std::size_t kDemoEducators = 6;

DemoInstitution demo_institution(std::chrono::system_clock::time_point now, std::uint64_t seed = 1,
                                 DemoWorkday workday = {});

// The day as an earlier trial served it: `earlier` are the readings a demo served before (any
// order, as kept in a file: its day's and those made while it ran). When some of them fall in the
// day shown, since its working hours opened and before now, the day is those alone, so that a
// trial started again goes on from where the last one left each person and serves nothing the
// last one did not; `earlier` keeps only those. Without any, the day is demo_institution's.
DemoInstitution demo_institution_going_on(std::chrono::system_clock::time_point now, std::vector<db::Activity>& earlier,
                                          std::uint64_t seed = 1, DemoWorkday workday = {});

// Whether `now` falls in the working hours of a working day, on Istanbul's clock.
bool demo_open_at(const DemoWorkday& workday, std::chrono::system_clock::time_point now);

// The name of Turkey's public holiday on `day`, for those of a fixed date (New Year's Day, 23
// April, 1 May, 19 May, 15 July, 30 August, 29 October); nothing on another day. The two feasts,
// which follow the lunar calendar, are not known: the demo works through them.
std::optional<std::string_view> demo_public_holiday(std::chrono::year_month_day day);

// The day, on Istanbul's clock, whose working hours are the next to begin after `now`.
std::chrono::year_month_day demo_next_open(const DemoWorkday& workday, std::chrono::system_clock::time_point now);

// The shortest stay an entry must leave room for before the working day ends: a 40-minute lesson
// and the minutes to come in and go. Nobody comes in later than this before the end.
inline constexpr std::chrono::minutes kDemoShortestStay{50};
// The longest someone who left stays away before coming back the same day; gone longer, gone for
// the day.
inline constexpr std::chrono::minutes kDemoLongestBreak{60};

// How many people are in after the day's readings.
std::size_t demo_inside_count(const DemoInstitution& demo);

// The readings that keep arriving while a demo runs, one at a time at the moment asked, starting
// from who is in after the day's readings. In the working hours: an entry of someone who is out
// or an exit of someone who is in, each of someone last seen minutes ago; an entry only while the
// shortest stay still fits before the end, and of someone who has not been in that day or left
// within the longest break. Outside them nobody comes: those still in leave, one a moment, then
// nothing happens until the next working day opens. The same institution, seed and moments give
// the same readings.
class DemoLiveReadings {
 public:
  DemoLiveReadings(const DemoInstitution& demo, std::uint64_t seed = 1);

  // Nothing when nothing happens at that moment (the institution is closed and empty).
  std::optional<db::Activity> next(std::chrono::system_clock::time_point now);
  // How long to wait from `now` before the next reading, at a pace a day of forty students keeps:
  // in the working hours 30 to 60 seconds (one or two a minute); outside them, while someone is
  // still in, 10 to 30 (they leave one after another at closing time), else 60 to 90 (nothing
  // happens until the next working day).
  std::chrono::milliseconds pause(std::chrono::system_clock::time_point now);
  bool inside(const std::string& individual_uuid) const;

 private:
  double draw();
  // Whether someone who is out may come in at `now`.
  bool may_enter(const db::Individual& who, std::chrono::sys_seconds now) const;
  std::vector<db::Individual> people_;
  DemoWorkday workday_;
  // Who may come or go again: those last seen this long ago.
  static constexpr std::chrono::minutes kDwell{10};
  std::map<std::string, bool> inside_;
  std::map<std::string, std::chrono::sys_seconds> since_;
  std::uint64_t state_;
  std::size_t made_ = 0;
};

}  // namespace quorel::fakes
