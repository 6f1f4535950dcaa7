// The BKDS commands: the comparison run and its workbook, the stored session, the people fetch
// and the cancel of a running sign-in.
#pragma once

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
}

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;

// The BKDS commands, declared once (commands/declare.hpp).
struct BkdsRunComparison {
  static constexpr std::string_view name = "bkds_run_comparison";
  using Body = reports::RunComparisonBody;
  using Answer = bkds::BkdsCompareReport;
};
struct BkdsExportReport {
  static constexpr std::string_view name = "bkds_export_report";
  using Body = bkds::ExportReportArgs;
  using Answer = void;
};
struct GetBkdsSessionStatus {
  static constexpr std::string_view name = "bkds_session_status";
  using Body = NoArgs;
  using Answer = bkds::BkdsSessionStatus;
};
struct BkdsClearSession {
  static constexpr std::string_view name = "bkds_clear_session";
  using Body = NoArgs;
  using Answer = void;
};
// Closes the sign-in window that a running BKDS operation waits on; answers null.
struct BkdsCancelLogin {
  static constexpr std::string_view name = "bkds_cancel_login";
  using Body = NoArgs;
  using Answer = void;
};
// The range of the nameless people's activities, the Zuv people list, then the people check with
// the stored BKDS session; answers the check's report. Errors are texts ("pool_unavailable",
// "master_key_unavailable", "client_unavailable", "needs_login", ...).
struct BkdsFetchIndividuals {
  static constexpr std::string_view name = "bkds_fetch_individuals";
  using Body = NoArgs;
  using Answer = bkds::BkdsIndividualsReport;
};

std::span<const CommandEntry> bkds_commands();

}  // namespace quorel::commands
