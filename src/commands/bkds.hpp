// The BKDS commands: the comparison run and its workbook, the stored session, the people fetch
// and the cancel of a running sign-in.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"

#include <span>
#include <string_view>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::bkds {
struct BkdsCompareReport;
struct BkdsIndividualsReport;
struct BkdsSessionStatus;
struct ExportReportArgs;
}  // namespace quorel::bkds
namespace quorel::reports {
struct RunComparisonBody;
struct BkdsStoreSessionBody;
}

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;

// The BKDS commands, declared once (commands/declare.hpp).
// The comparison run and the people check are audited by their declaration's follow-up, with the
// records below on both sides; each side's run is its own (the desktop may open a sign-in window,
// the web route never does).
struct BkdsRunComparison
    : Command<"bkds_run_comparison", reports::RunComparisonBody, bkds::BkdsCompareReport, kAudited> {};
struct BkdsExportReport : Command<"bkds_export_report", bkds::ExportReportArgs, void> {};
struct GetBkdsSessionStatus : Command<"bkds_session_status", NoArgs, bkds::BkdsSessionStatus> {};
struct BkdsClearSession : Command<"bkds_clear_session", NoArgs, void> {};
// A web route only (a client copy hands its sign-in to the hub through it): the desktop has no
// such command, and the route answers {"ok":true}.
struct BkdsStoreSession : Command<"bkds_store_session", reports::BkdsStoreSessionBody, void> {};
// Closes the sign-in window that a running BKDS operation waits on; answers null.
struct BkdsCancelLogin : Command<"bkds_cancel_login", NoArgs, void> {};
// The range of the nameless people's activities, the Zuv people list, then the people check with
// the stored BKDS session; answers the check's report. Errors are texts ("pool_unavailable",
// "master_key_unavailable", "client_unavailable", "needs_login", ...).
struct BkdsFetchIndividuals : Command<"bkds_fetch_individuals", NoArgs, bkds::BkdsIndividualsReport, kAudited> {};

namespace bkds_steps {
AuditNote comparison_audit(const reports::RunComparisonBody& body);
AuditNote individuals_audit(const bkds::BkdsIndividualsReport& report);
}  // namespace bkds_steps

std::span<const CommandEntry> bkds_commands();

}  // namespace quorel::commands
