// The session report as the interfaces receive it: per-person counts of a date range, one
// person's lessons with their outcome, and the request bodies of the report and export routes.
#pragma once

#include "attendance/records.hpp"
#include "db/queries/activities.hpp"
#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::reports {

// Always planned = on_time + late + incomplete + absent + exempt and
// delivered = on_time + late + exempt.
struct SessionCounts {
  std::uint64_t planned = 0;
  std::uint64_t on_time = 0;
  std::uint64_t late = 0;
  std::uint64_t incomplete = 0;
  std::uint64_t absent = 0;
  std::uint64_t exempt = 0;
  std::uint64_t delivered = 0;
  bool operator==(const SessionCounts&) const = default;
};
QUOREL_WIRE_RECORD(SessionCounts);

// One educator or student of the report; individual lessons have exactly one student row.
struct SessionReportRow {
  std::optional<std::string> zuv_uuid;
  std::string display_name;
  SessionCounts individual;
  SessionCounts group;
  bool operator==(const SessionReportRow&) const = default;
};
QUOREL_WIRE_RECORD(SessionReportRow);

struct SessionReport {
  std::string range_start;
  std::string range_end;
  std::uint64_t upcoming_excluded = 0;
  std::vector<SessionReportRow> educators;
  std::vector<SessionReportRow> students;
  bool operator==(const SessionReport&) const = default;
};
QUOREL_WIRE_RECORD(SessionReport);

// Another participant of the lesson who came late.
struct CoLateEntry {
  std::string display_name;
  std::int64_t delay_minutes = 0;
  bool operator==(const CoLateEntry&) const = default;
};
QUOREL_WIRE_RECORD(CoLateEntry);

// One finished lesson of a person, on the date of its start in the start's own offset; the four
// times are instants at +03:00, whatever offset the plan or the activity was stored in.
struct SessionReportLesson {
  std::int64_t plan_id = 0;
  std::chrono::year_month_day date{};
  util::OffsetInstant planned_start;
  util::OffsetInstant planned_end;
  std::string lesson_type;  // "individual" or "group"
  attendance::LessonOutcome status = attendance::LessonOutcome::absent;
  std::optional<util::OffsetInstant> entry_at;
  std::optional<util::OffsetInstant> exit_at;
  std::optional<std::int64_t> delay_minutes;
  std::optional<std::int64_t> short_minutes;
  std::vector<CoLateEntry> co_late;
  bool operator==(const SessionReportLesson&) const = default;
};
QUOREL_WIRE_RECORD(SessionReportLesson);

struct SessionReportPerson {
  std::string zuv_uuid;
  std::string display_name;
  std::string role;
  std::vector<SessionReportLesson> lessons;
  bool operator==(const SessionReportPerson&) const = default;
};
QUOREL_WIRE_RECORD(SessionReportPerson);

// The bodies of the report routes; every member required. The range's days are read as dates: a
// text that is none (an empty one, a date-time) is refused before the report is made.
struct RangeBody {
  util::RequestDate start_date;
  util::RequestDate end_date;
};
QUOREL_WIRE_RECORD(RangeBody);

struct PersonDetailBody {
  std::string role;
  std::string zuv_uuid;
  util::RequestDate start_date;
  util::RequestDate end_date;
};
QUOREL_WIRE_RECORD(PersonDetailBody);

// The other bodies of the activity, report and comparison routes, declared once for every route
// that reads them. Texts are taken as they come: no date is parsed, no uuid checked.
struct RunComparisonBody {
  std::string start_date;
  std::string end_date;
};
QUOREL_WIRE_RECORD(RunComparisonBody);

struct ReportCommandFailureBody {
  std::string command;
  std::optional<std::string> kind;
  std::optional<std::string> detail;
};
QUOREL_WIRE_RECORD(ReportCommandFailureBody);

// The start of the day counted from, "YYYY-MM-DDT00:00:00", compared with the stored times as given.
struct DailyCountsBody {
  util::RequestWallClock start_of_day;
};
QUOREL_WIRE_RECORD(DailyCountsBody);

struct VerifyZuvDataBody {
  std::uint32_t days = 0;
};
QUOREL_WIRE_RECORD(VerifyZuvDataBody);

// What a verification run found and stored.
struct VerifyReport {
  std::uint32_t days = 0;
  std::uint64_t scanned = 0;
  std::uint64_t missing = 0;
  std::uint64_t inserted = 0;
  std::uint32_t pages = 0;
};
QUOREL_WIRE_RECORD(VerifyReport);

// An absent filter is the empty one; null is refused.
struct ExportXlsxBody {
  db::ActivityQueryFilter filter;
};
QUOREL_WIRE_RECORD(ExportXlsxBody);

struct QueryActivitiesBody {
  db::ActivityQueryFilter filter;
  std::uint32_t page = 0;
  std::uint32_t page_size = 0;
};
QUOREL_WIRE_RECORD(QueryActivitiesBody);

struct BkdsStoreSessionBody {
  std::string refresh_token;
};
QUOREL_WIRE_RECORD(BkdsStoreSessionBody);

}  // namespace quorel::reports
