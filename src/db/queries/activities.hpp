// Typed reads of `activities`: the activity reader, the searchable paged list and its export,
// the activities of a day, the compact points of the attendance computations, each person's
// first and last event of a day, and the uuids already stored.
//
// Every function runs synchronously on the connection it is given, or on a connection taken from
// the pool for the call; from a coroutine wrap it in db::with_connection.
#pragma once

#include "db/activity.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "db/queries/activity_times.hpp"
#include "db/queries/error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorel::db {

class SqlBuilder;

// The search filter of the activity list; every member is optional.
struct ActivityQueryFilter {
  std::optional<ActivityType> activity_type;
  std::optional<std::int32_t> individual_type;
  std::optional<std::string> search;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> individual_uuid;
  std::optional<bool> is_matched_manually;
};
// Read with camelCase keys on both channels ("activityType", "isMatchedManually", ...); the
// array form holds all seven values.
QUOREL_WIRE_RECORD(ActivityQueryFilter);

struct ActivityPage {
  std::vector<Activity> items;
  std::int64_t total = 0;  // all matching rows
};
QUOREL_WIRE_RECORD(ActivityPage);

struct ActivityExportRow {
  util::InstantText activity_time;
  std::string activity_type;
  std::string individual_uuid;
  bool is_matched_manually = false;
  std::optional<std::string> full_name;  // absent when the person has no row
  std::optional<std::string> full_name_plain;
  std::optional<std::string> full_name_masked_override;
  std::optional<std::int32_t> individual_type;

  bool operator==(const ActivityExportRow&) const = default;
};

struct ActivityPoint {
  std::string individual_uuid;
  std::string activity_type;
  util::InstantText activity_time;

  bool operator==(const ActivityPoint&) const = default;
};

// The largest page of the paged list.
inline constexpr std::uint32_t kMaxActivityPageSize = 5000;

// Reads the current row (the 11 columns by name). An unknown type is InvalidData
// ("unknown activity_type: <text>"); a value that cannot be its field is Query.
std::expected<Activity, DbError> read_activity_row(const Statement& row);

// The SQL expression that folds the column expression as util::search_fold folds the search text
// (the function every connection registers).
std::string folded_column_expression(std::string_view column);

// Appends one AND term per present member to a statement ending in "WHERE 1 = 1" over
// activities a LEFT JOIN individuals i. The search matches its folded text literally inside any
// of the three name columns ("%" and "_" typed by the user match themselves).
void push_activity_filter(SqlBuilder& builder, const ActivityQueryFilter& filter);

// Page 0 is page 1; a page size of 0 is 1 and above kMaxActivityPageSize is kMaxActivityPageSize.
// Newest first.
std::expected<ActivityPage, DbError> query_activity_page(Connection& conn, const ActivityQueryFilter& filter,
                                                         std::uint32_t page, std::uint32_t page_size);
std::expected<ActivityPage, DbError> query_activity_page(Pool& pool, const ActivityQueryFilter& filter,
                                                         std::uint32_t page, std::uint32_t page_size);

// Every matching row, newest first.
Result<std::vector<ActivityExportRow>> select_activity_export_rows(Connection& conn, const ActivityQueryFilter& filter);
Result<std::vector<ActivityExportRow>> select_activity_export_rows(Pool& pool, const ActivityQueryFilter& filter);

// The activities whose time text begins with the date's text, newest first.
std::expected<std::vector<Activity>, DbError> select_activities_of_day(Connection& conn, std::chrono::year_month_day date);
std::expected<std::vector<Activity>, DbError> select_activities_of_day(Pool& pool, std::chrono::year_month_day date);

// The points of these people with from <= activity_time <= to, oldest first. No people: an empty
// list without touching the database.
Result<std::vector<ActivityPoint>> select_activities_for_people(Connection& conn, std::span<const std::string> uuids,
                                                                const std::string& from, const std::string& to);
Result<std::vector<ActivityPoint>> select_activities_for_people(Pool& pool, std::span<const std::string> uuids,
                                                                const std::string& from, const std::string& to);
// The same between two instants, each compared as the text it is stored as.
Result<std::vector<ActivityPoint>> select_activities_for_people(Connection& conn, std::span<const std::string> uuids,
                                                                const util::OffsetInstant& from,
                                                                const util::OffsetInstant& to);
Result<std::vector<ActivityPoint>> select_activities_for_people(Pool& pool, std::span<const std::string> uuids,
                                                                const util::OffsetInstant& from,
                                                                const util::OffsetInstant& to);

// The points of everybody with from <= activity_time <= to, oldest first.
Result<std::vector<ActivityPoint>> select_activities_between(Connection& conn, const std::string& from,
                                                             const std::string& to);
Result<std::vector<ActivityPoint>> select_activities_between(Pool& pool, const std::string& from, const std::string& to);

// The day's rows as select_presence_spans reads them (?1 the date), for its query plan.
extern const std::string_view kDayActivityRowsSql;

// One row per person with an individuals row and at least one event on the date (an activity
// time text beginning with the date); only people of the given type when one is given. first_seen
// and last_seen are the earliest and latest times, last_exit_at the latest of the exits, each as
// stored: times are compared by instant (equal instants by text), a time that reads always
// before one that does not, and texts that do not read by text. Ordered by uuid.
Result<std::vector<PresenceSpanRow>> select_presence_spans(Connection& conn, std::chrono::year_month_day date,
                                                           std::optional<std::int32_t> individual_type);
// The same spans kept to the people of a set the caller has read (people with an individuals row),
// in no particular order.
Result<std::vector<PresenceSpanRow>> select_presence_spans_of(Connection& conn, std::chrono::year_month_day date,
                                                              const std::unordered_set<std::string>& people);
Result<std::vector<PresenceSpanRow>> select_presence_spans(Pool& pool, std::chrono::year_month_day date,
                                                           std::optional<std::int32_t> individual_type);

// The counters since a start instant (text comparison, no upper bound): entry and exit rows, and
// the different students (type 1) and educators (type 2) with an entry. People of another or no
// type, and activities without a person row, count in neither person counter.
struct DailyCounts {
  std::int64_t entries = 0;
  std::int64_t exits = 0;
  std::int64_t educators_entered = 0;
  std::int64_t students_entered = 0;

  bool operator==(const DailyCounts&) const = default;
};
QUOREL_WIRE_RECORD(DailyCounts);

// The range's rows as select_daily_counts reads them (?1 the start), for its query plan.
extern const std::string_view kActivityRowsSinceSql;

Result<DailyCounts> select_daily_counts(Connection& conn, const std::string& start_of_day);
Result<DailyCounts> select_daily_counts(Pool& pool, const std::string& start_of_day);

// The day bounds as answered: the presence spans of the activities whose stored time begins with
// `day` (a date: its day; "2025-06": the month; the text is not parsed), with
// drop_short_exit_pairs applied.
Result<std::vector<PresenceSpanRow>> select_day_individual_bounds(Pool& pool, std::string_view day,
                                                                  std::optional<std::int32_t> individual_type);

// The pairs whose time reads as RFC 3339, parsed, in their order; the others are dropped.
std::vector<std::pair<std::string, util::OffsetInstant>> parse_activity_times(
    std::vector<std::pair<std::string, std::string>> times);

// Which of these activity uuids are stored already. No uuids: an empty set without a query.
Result<std::unordered_set<std::string>> select_known_activity_uuids(Connection& conn,
                                                                    std::span<const std::string> uuids);
Result<std::unordered_set<std::string>> select_known_activity_uuids(Pool& pool, std::span<const std::string> uuids);
// The same, with when this program stored each (`local_inserted_at`; none where it is NULL or does
// not read as a time).
using InsertTimes = std::unordered_map<std::string, std::optional<std::chrono::system_clock::time_point>>;
Result<InsertTimes> select_activity_insert_times(Connection& conn, std::span<const std::string> uuids);

// Whether any activity is stored that was not matched by hand (one probe of the partial index).
Result<bool> has_any_non_manual_activities(Connection& conn);

// The stored match of one activity, as the manual-match sweep compares it.
struct ActivityMatchState {
  std::string individual_uuid;
  bool is_matched_manually = false;
  std::optional<std::string> manual_match_time;

  bool operator==(const ActivityMatchState&) const = default;
};

// The stored match of each of these uuids that has a row, keyed by uuid. Read in statements of
// at most kMaxListParameters uuids, so any number of uuids can be asked for.
Result<std::unordered_map<std::string, ActivityMatchState>> select_activity_match_states(
    Connection& conn, std::span<const std::string> uuids);

}  // namespace quorel::db
