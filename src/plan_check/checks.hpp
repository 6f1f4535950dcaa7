// The day checks of a plan check: the lesson-hour preview summed up by action, how settled each
// local lesson's attendance is, and the present students no camera-checked lesson covers; with
// the range of dates a run or an apply walks.
#pragma once

#include "attendance/drafts.hpp"
#include "db/connection.hpp"
#include "db/queries/activity_times.hpp"
#include "db/queries/plans.hpp"
#include "lesson_hours/records.hpp"
#include "plan_check/records.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::plan_check {

// Every date from start to end, both included: "range_invalid" when end is before start,
// "range_too_long" when the span is 92 days or more.
std::expected<std::vector<std::chrono::year_month_day>, std::string> plan_check_dates(std::chrono::year_month_day start,
                                                                                      std::chrono::year_month_day end);

// The reason and detail a failed check records for an error text: the known codes stand as they
// are; anything else is a "provider_error" carrying the text.
struct FailureCause {
  std::string reason;
  std::optional<std::string> detail;
  bool operator==(const FailureCause&) const = default;
};
FailureCause check_failure_from_error(std::string_view error);

// The preview rows of one day counted by action; only the update rows are listed.
SaatCheckDay build_saat_check_day(const std::vector<lesson_hours::SaatPreviewRow>& rows);
// A day whose preview failed.
SaatCheckDay saat_error_day(std::string error);

// The people of the whole database a run needs, read once: every local person (deleted and
// merged ones included), and the active camera-tracked students shown in planning.
struct PeopleSets {
  std::unordered_set<std::string> local_people;
  std::unordered_set<std::string> active_students;
};
db::Result<PeopleSets> load_people_sets(db::Pool& pool);

// Classifies the day's drafts; `now` decides what "today" is (its date at the local offset) and
// which of today's lessons have not ended yet.
CompletionDay check_completion_day(std::vector<attendance::PlanDraft> drafts,
                                   const std::unordered_set<std::string>& local_people,
                                   std::chrono::year_month_day date, util::TimePoint now);

// The present active students (spans already cut by drop_short_exit_pairs) in no camera-checked
// lesson of the day, for stays of 40 minutes or more.
CoverageDay check_coverage_day(const std::unordered_set<std::string>& active_students,
                               const std::vector<db::PresenceSpanRow>& spans,
                               const std::vector<db::DayPlan>& plans);

// The counts of a run over its days: a day with no result of any check is not evaluated; the
// completion records' exempt lessons have no total.
PlanCheckSummary compute_plan_check_totals(const std::vector<PlanCheckDay>& days);

// The two checks over one stored day; any query failure is the error.
db::Result<CompletionDay> completion_for_day(db::Pool& pool, std::chrono::year_month_day date,
                                             const std::unordered_set<std::string>& local_people, util::TimePoint now);
db::Result<CoverageDay> coverage_for_day(db::Pool& pool, std::chrono::year_month_day date,
                                         const std::unordered_set<std::string>& active_students);

}  // namespace quorel::plan_check
