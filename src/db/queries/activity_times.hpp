// Date-times with their UTC offset as the activities store them (2024-05-06T08:15:30+03:00), and
// each person's first and last sighting in a set of activity rows.
#pragma once

#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorel::db {

// (key, kind, time), as read from the activities; the kind plays no part.
struct KeyedTimeRow {
  std::string key;
  std::string kind;
  util::InstantText time;
};

struct FirstLastTimes {
  // The earliest time of each key, cut to the whole minute in its own offset.
  std::unordered_map<std::string, util::OffsetInstant> first_times;
  // The latest time of each key as written, only when it lies at least 60 s after the earliest.
  std::unordered_map<std::string, util::OffsetInstant> last_times;
};

// Groups the rows by key; times that do not read as RFC 3339 are ignored, and a key with no
// readable time is in neither map. The earliest and latest are picked by picked_over, so rows of
// one instant go by their texts, whatever order they come in.
FirstLastTimes group_rows_by_key(std::vector<KeyedTimeRow> rows);

// One person's sightings of a day: the earliest and latest activity times and the latest exit,
// as stored (select_presence_spans picks them).
struct PresenceSpanRow {
  std::string uuid;
  std::string first_seen;
  std::optional<std::string> last_seen;  // always read; none once the short-span rule cleared it
  std::optional<std::string> last_exit_at;

  bool operator==(const PresenceSpanRow&) const = default;
};
// Written as {uuid, first_seen, last_seen, last_exit_at}, a cleared time as null.
QUOREL_WIRE_RECORD(PresenceSpanRow);

// A day's reading as the pick of a person's first and last one sees it.
struct DayReading {
  std::optional<util::TimePoint> at;  // none when the text does not read
  std::string_view text;
  // What tells two readings of one text apart where the pick names a reading (its uuid); empty
  // where only the time is picked.
  std::string_view id{};
};
enum class DayEnd { first, last };
// The one rule of a person's first and last reading of a day (and of the last exit), so that the
// bounds never depend on the order the day is walked in: whether `a` is picked over `b` at that
// end of the day. A time that does not read as RFC 3339 cannot be placed in time: a time that
// reads is always picked over it, so it is a first or last reading only on a day without one
// that reads; such times go by their texts among themselves. Times that read go by instant, equal
// instants by their texts, equal texts by their ids (the lower first, the higher last). Equal
// texts and ids are never picked over each other.
bool picked_over(DayEnd end, const DayReading& a, const DayReading& b);

// Where the first and the last of a list of readings are, by the rule above.
struct DayEnds {
  std::size_t first = 0, last = 0;
};
// `reading(i)` gives the i-th of `count` readings; nothing for an empty list.
template <class ReadingAt>
std::optional<DayEnds> pick_day_ends(std::size_t count, ReadingAt&& reading) {
  if (count == 0) return std::nullopt;
  DayEnds out;
  DayReading first = reading(std::size_t{0});
  DayReading last = first;
  for (std::size_t i = 1; i < count; ++i) {
    const DayReading r = reading(i);
    if (picked_over(DayEnd::first, r, first)) {
      first = r;
      out.first = i;
    }
    if (picked_over(DayEnd::last, r, last)) {
      last = r;
      out.last = i;
    }
  }
  return out;
}

// Each person's earliest and latest reading and latest exit of a day, in that order, from the
// day's rows taken in any order: the day bounds and the plan check's coverage fold the same way.
// The latest exit is one that reads whenever the person's day has a reading that reads.
class PresenceSpanFold {
 public:
  void add(const std::string& who, bool exit, std::string_view time);
  // The spans as folded so far, in no order; the fold is left empty.
  std::vector<PresenceSpanRow> take();

 private:
  struct Picked {
    std::string text;
    std::optional<util::TimePoint> at;
    DayReading reading() const { return {at, text}; }
  };
  struct Span {
    Picked first, last;
    // The latest exit that reads and the latest that does not, each when there is one.
    std::optional<Picked> exit_read, exit_unread;
  };
  std::unordered_map<std::string, Span> spans_;
  util::Rfc3339Reader reader_;
};

// A person seen only within one minute counts as seen once: when first_seen and last_seen both
// read as RFC 3339 and last_seen lies 59 whole seconds or less after first_seen (negative spans
// included, seconds truncated toward zero), last_seen and last_exit_at are cleared. Order kept.
std::vector<PresenceSpanRow> drop_short_exit_pairs(std::vector<PresenceSpanRow> rows);

// One activity of a person's day as the day's query lists it.
struct DayActivity {
  std::string uuid;
  std::string activity_type;
  util::InstantText activity_time;
};

struct DayActivityRef {
  std::string uuid;
  util::InstantText activity_time;
  bool operator==(const DayActivityRef&) const = default;
};

// The earliest activity of the day and, when it lies at least 60 whole seconds later, the latest.
struct PersonDaySummary {
  std::optional<DayActivityRef> first;
  std::optional<DayActivityRef> last;
  bool operator==(const PersonDaySummary&) const = default;
};

// Leaves out the times that do not read as RFC 3339 and picks the rest by picked_over, naming
// each by its uuid.
PersonDaySummary summarize_person_day(std::vector<DayActivity> activities);

struct PersonDayEntry {
  PersonDaySummary summary;
  // The day's last activity by picked_over, readable or not, is exactly "entry".
  bool last_is_entry = false;
  bool operator==(const PersonDayEntry&) const = default;
};

// Each person's day summary, keyed by the person's uuid.
std::unordered_map<std::string, PersonDayEntry> collect_person_day_summaries(
    std::unordered_map<std::string, std::vector<DayActivity>> by_person);

// The dates as "%Y-%m-%d" texts, each once.
std::unordered_set<std::string> dates_as_text_set(const std::vector<std::chrono::year_month_day>& dates);

}  // namespace quorel::db
