// The actual-time engine: from a day's plans, the presence of their people and the day's
// tolerance rules, when each lesson is taken to have started, by which rule, and who or which
// earlier lesson held it back. Pure: no database, no clock.
#pragma once

#include "db/connection.hpp"
#include "db/queries/activity_times.hpp"
#include "db/queries/day_rules.hpp"
#include "db/queries/plans.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorel::attendance {

// Person uuid to an instant of the day: the first sighting (cut to the minute) or the last one.
using PresenceMap = std::unordered_map<std::string, util::OffsetInstant>;
// The presence of a day's people, as the activity grouping yields it.
using DayPresence = db::FirstLastTimes;

inline constexpr std::chrono::seconds kLessonLength{2400};
// A participant is held by a non-flexible lesson this long after its start: the lesson and the
// break before the next one.
inline constexpr std::chrono::seconds kHoldLength{3000};

// The values the plans table admits in actual_source.
enum class ActualSource { computed, auto_early_exit_recovery, auto_early_entry_start, assumed };
std::string_view actual_source_text(ActualSource s);

// The engine's result for one plan.
struct ComputedActual {
  std::optional<std::int64_t> shifted_by_plan_id;
  std::vector<std::string> participants;  // educator and students, sorted, without repeats
  std::optional<std::string> educator_uuid;
  std::optional<std::string> shifted_by_uuid;
  util::OffsetInstant start;
  ActualSource source = ActualSource::computed;
  std::int64_t plan_id = 0;
  // An earlier start proposed but not confirmed by the exits; pending_end is 40 minutes later.
  std::optional<util::OffsetInstant> pending_start;
  std::optional<util::OffsetInstant> pending_end;
  // No participants, or someone was not seen: the plan gets no actual times.
  bool incomplete = false;
  bool operator==(const ComputedActual&) const = default;
};

// One walk over the plans in day order. A plan whose start_at is not RFC 3339 fails the whole
// pass ("invalid plan start_at <text>: <reason>"); no partial list is answered.
db::Result<std::vector<ComputedActual>> compute_plan_actuals_pass(std::span<const db::DayPlan> plans,
                                                                  const PresenceMap& first_entry,
                                                                  const PresenceMap& last_exit,
                                                                  const std::unordered_set<std::int64_t>& early_finish_ids,
                                                                  const db::DayComputeRules& rules);

// Repeated passes: a lesson whose people left before its end is resolved by pulling an earlier
// lesson of a shared participant forward, kept only when the trial resolves it.
db::Result<std::vector<ComputedActual>> compute_day_actuals(std::span<const db::DayPlan> plans,
                                                            const PresenceMap& first_entry,
                                                            const PresenceMap& last_exit,
                                                            const db::DayComputeRules& rules);

enum class WindowAttendance { absent, partial, full };

// One person's first and last sighting against a lesson window.
WindowAttendance window_attendance(const std::optional<util::OffsetInstant>& first_entry, const std::optional<util::OffsetInstant>& last_exit,
                                   const util::OffsetInstant& window_start, const util::OffsetInstant& window_end, bool exit_before_start_absent);

// Pulls an educator's earlier lesson back when it would still run at the start of the next one,
// never before its planned start.
void apply_participant_shifts(std::vector<ComputedActual>& results, std::span<const db::DayPlan> plans);

// ---- the day numbered ---------------------------------------------------------------------------

// A day's plans as the engine walks them, worked out once: each person of the plans numbered,
// each plan's start read once.
struct NumberedDay {
  struct Plan {
    std::int64_t id = 0;
    util::OffsetInstant start;
    std::vector<std::uint32_t> participants;  // educator and students, in uuid order, without repeats
    std::optional<std::uint32_t> educator;
    std::vector<std::optional<std::uint32_t>> students;  // each student's number, in the plan's order
    bool camera = true;
    bool flexible = false;
    bool readable = true;  // start_at read as RFC 3339 (else `start` is unset)
  };
  // Every uuid of the plans once, in uuid order; a person's number is its place, so numbers
  // compare as the uuids do.
  std::vector<std::string> people;
  std::vector<Plan> plans;  // in the order of the plans given
  // The engine's error for the first plan whose start_at is not RFC 3339.
  std::optional<std::string> unreadable;

  // Numbers the (uuid, place) pairs given, replacing any numbered before: each distinct uuid by
  // its place in uuid order, written to numbers[place]. Sorts `named`; the texts are copied into
  // `people`. One sort numbers a busy day (a table of the texts was most of numbering one).
  void number_people(std::vector<std::pair<std::string_view, std::uint32_t>>& named,
                     std::vector<std::optional<std::uint32_t>>& numbers);
  // The number of one of the day's uuids (a search of `people`).
  std::optional<std::uint32_t> number_of(std::string_view uuid) const;
};

NumberedDay number_day(std::span<const db::DayPlan> plans);

// Each person's first sighting (cut to the minute) and last one, by number.
struct NumberedPresence {
  std::vector<std::optional<util::OffsetInstant>> first;
  std::vector<std::optional<util::OffsetInstant>> last;
};
NumberedPresence number_presence(const NumberedDay& day, const PresenceMap& first_entry, const PresenceMap& last_exit);
// The same as the maps the other functions take.
DayPresence presence_maps(const NumberedDay& day, const NumberedPresence& presence);

// compute_day_actuals and apply_participant_shifts of a numbered day; the same results (the
// engine fails on `day.unreadable`).
db::Result<std::vector<ComputedActual>> compute_day_actuals(const NumberedDay& day, const NumberedPresence& presence,
                                                            const db::DayComputeRules& rules);
void apply_participant_shifts(std::vector<ComputedActual>& results, const NumberedDay& day);

// Instant helpers shared by the day code; every time the day code writes is written at +03:00
// (util::rfc3339_local) whatever offset it carries, as it is read as Turkish clock time.
util::OffsetInstant plus(const util::OffsetInstant& t, std::chrono::nanoseconds d);
// Seconds and fraction set to zero (the offset is whole minutes, so the instant's minute is the
// local minute).
util::OffsetInstant floor_minute(const util::OffsetInstant& t);

}  // namespace quorel::attendance
