// The report commands: the session report and one person's session detail as JSON, and the
// workbooks of the report and of the activity list written to a file the user chose.
#pragma once

#include "commands/reply.hpp"

namespace quorel::commands {

runtime::awaitable<CommandReply> compute_session_report_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> get_person_session_detail_command(core::AppHandle app, nlohmann::json args);
// Audits "session_report.xlsx" only after the file was replaced.
runtime::awaitable<CommandReply> export_session_report_xlsx_command(core::AppHandle app, nlohmann::json args);
// Answers the number of activity rows written; audits "export.xlsx" without the search text.
runtime::awaitable<CommandReply> export_xlsx_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
