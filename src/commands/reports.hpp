// The report commands: the session report and one person's session detail as JSON, and the
// workbooks of the report and of the activity list written to a file the user chose.
#pragma once

#include "commands/reply.hpp"
#include "reports/records.hpp"

#include <span>
#include <string_view>

namespace quorel::commands {

struct CommandEntry;


struct ComputeSessionReport {
  static constexpr std::string_view name = "compute_session_report";
  using Body = reports::RangeBody;
  using Answer = reports::SessionReport;
};
struct GetPersonSessionDetail {
  static constexpr std::string_view name = "get_person_session_detail";
  using Body = reports::PersonDetailBody;
  using Answer = reports::SessionReportPerson;
};
// The desktop entries of the declared commands above.
std::span<const CommandEntry> report_commands();

// Audits "session_report.xlsx" only after the file was replaced.
runtime::awaitable<CommandReply> export_session_report_xlsx_command(core::AppHandle app, nlohmann::json args);
// Answers the number of activity rows written; audits "export.xlsx" without the search text.
runtime::awaitable<CommandReply> export_xlsx_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
