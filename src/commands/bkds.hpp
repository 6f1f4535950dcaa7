// The BKDS commands: the comparison run and its workbook, the stored session, and the cancel of
// a running sign-in.
#pragma once

#include "commands/dispatcher.hpp"

namespace quorel::commands {

runtime::awaitable<CommandReply> bkds_run_comparison_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> bkds_export_report_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> bkds_session_status_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> bkds_clear_session_command(core::AppHandle app, nlohmann::json args);
// Closes the sign-in window that a running BKDS operation waits on; answers null.
runtime::awaitable<CommandReply> bkds_cancel_login_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
