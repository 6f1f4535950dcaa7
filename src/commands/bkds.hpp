// The BKDS commands: the comparison run and its workbook, the stored session, the people fetch
// and the cancel of a running sign-in.
#pragma once

#include "commands/reply.hpp"

namespace quorel::commands {

runtime::awaitable<CommandReply> bkds_run_comparison_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> bkds_export_report_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> bkds_session_status_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> bkds_clear_session_command(core::AppHandle app, nlohmann::json args);
// Closes the sign-in window that a running BKDS operation waits on; answers null.
runtime::awaitable<CommandReply> bkds_cancel_login_command(core::AppHandle app, nlohmann::json args);

// bkds_fetch_individuals: the range of the nameless people's activities, the Zuv people list,
// then the people check with the stored BKDS session; answers the check's report. Errors are
// texts ("pool_unavailable", "master_key_unavailable", "client_unavailable", "needs_login", ...).
runtime::awaitable<CommandReply> bkds_fetch_individuals_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
