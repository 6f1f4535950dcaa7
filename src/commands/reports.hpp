// The report commands: the session report and one person's session detail as JSON, and the
// workbooks of the report and of the activity list written to a file the user chose.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "db/fwd.hpp"
#include "db/queries/activities.hpp"
#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::reports {
struct PersonDetailBody;
struct ReportCommandFailureBody;
struct RangeBody;
struct SessionReport;
struct SessionReportPerson;
}  // namespace quorel::reports

namespace quorel::commands {

struct CommandEntry;


struct ComputeSessionReport : Command<"compute_session_report", reports::RangeBody, reports::SessionReport> {};
struct GetPersonSessionDetail
    : Command<"get_person_session_detail", reports::PersonDetailBody, reports::SessionReportPerson> {};

// The desktop's exports write the workbook to the file the user chose (an absolute path); the web
// routes answer the workbook itself.
struct ExportSessionReportXlsxArgs {
  util::RequestDate start_date;
  util::RequestDate end_date;
  std::string dest_path;
};
QUOREL_WIRE_RECORD(ExportSessionReportXlsxArgs);
struct ExportXlsxArgs {
  std::string dest_path;
  db::ActivityQueryFilter filter;
};
QUOREL_WIRE_RECORD(ExportXlsxArgs);

// Audits "session_report.xlsx" only after the file was replaced.
struct ExportSessionReportXlsx : Command<"export_session_report_xlsx", ExportSessionReportXlsxArgs, void> {};
// Answers the number of activity rows written; audits "export.xlsx" without the search text.
struct ExportXlsx : Command<"export_xlsx", ExportXlsxArgs, std::uint64_t> {};
// A failed call the UI reports: the desktop answers it itself (commands/dispatcher.cpp), the web
// route hands it to the telemetry.
struct ReportCommandFailure : Command<"report_command_failure", reports::ReportCommandFailureBody, void> {};

// The reports above on the database at the time they are asked for, written once: the desktop
// runs them with the held pool on the blocking pool at its clock's time, the web route with the
// server's pool at the server's.
namespace report_steps {
std::expected<reports::SessionReport, std::string> session_report(db::Pool& pool, const reports::RangeBody& body,
                                                                  std::chrono::system_clock::time_point now);
std::expected<reports::SessionReportPerson, std::string> person_detail(db::Pool& pool,
                                                                       const reports::PersonDetailBody& body,
                                                                       std::chrono::system_clock::time_point now);
}  // namespace report_steps

// The desktop entries of the declared commands above.
std::span<const CommandEntry> report_commands();

}  // namespace quorel::commands
