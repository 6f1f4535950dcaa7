// The BKDS comparison report as the user interfaces receive it and hand it back for the
// spreadsheet, the export body, and the people check's report.
#pragma once

#include "libs/bkds/records.hpp"
#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::bkds {

enum class BkdsDiffStatus { missing_in_bkds, bkds_shorter };
QUOREL_WIRE_ENUM(BkdsDiffStatus, "missing_in_bkds", "bkds_shorter")

// The interfaces hand the rows back as they received them (the export): the day and the times are
// read back as the texts they are, whatever they hold.
struct BkdsDiffRow {
  util::GivenDate day;
  std::string individual_uuid;
  std::optional<std::int32_t> individual_type;
  std::string full_name_masked;
  util::InstantText zuv_first;  // at +03:00
  util::InstantText zuv_last;
  std::optional<util::InstantText> bkds_first;
  std::optional<util::InstantText> bkds_last;
  std::int64_t zuv_activity_count = 0;
  std::optional<std::int32_t> bkds_session_count;
  BkdsDiffStatus status = BkdsDiffStatus::missing_in_bkds;
};
QUOREL_WIRE_RECORD(BkdsDiffRow);

// The interfaces hand the report back as they received it, and the workbook holds only its rows:
// the range and the stamp are read back as the texts they are, whatever they hold.
struct BkdsCompareReport {
  std::vector<BkdsDiffRow> rows;
  std::int64_t checked_person_days = 0;
  std::int64_t problem_count = 0;
  util::GivenDate range_start;
  util::GivenDate range_end;
  util::InstantText generated_at;
};
QUOREL_WIRE_RECORD(BkdsCompareReport);

// The body of /api/bkds_export_report.
struct ExportBody {
  BkdsCompareReport report;
};
QUOREL_WIRE_RECORD(ExportBody);

// The desktop's export: the report and the file the user picked.
struct ExportReportArgs {
  BkdsCompareReport report;
  std::string dest_path;
};
QUOREL_WIRE_RECORD(ExportReportArgs);

struct BkdsIndividualRow {
  std::string uuid;
  std::string full_name_masked;
  std::optional<std::string> identity_number_masked;
  std::optional<std::int32_t> individual_type;
  bool in_zuv = false;
  bool resolved = false;
};
QUOREL_WIRE_RECORD(BkdsIndividualRow);

struct BkdsIndividualsReport {
  std::vector<BkdsIndividualRow> rows;
  std::int64_t total = 0;
  std::int64_t missing_in_zuv = 0;
  std::int64_t resolved_count = 0;
  std::chrono::year_month_day range_start{};
  std::chrono::year_month_day range_end{};
  util::OffsetInstant generated_at;
};
QUOREL_WIRE_RECORD(BkdsIndividualsReport);

}  // namespace quorel::bkds
