// The BKDS commands: the comparison run and its workbook, the stored session, the people fetch
// and the cancel of a running sign-in.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "config/keys.hpp"
#include "db/fwd.hpp"

#include "zuv/fwd.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::bkds {
struct BkdsCompareReport;
struct BkdsIndividualsReport;
struct BkdsSessionStatus;
struct ExportReportArgs;
struct IndividualsCheck;
struct RunOptions;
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
// records below on both sides. The comparison's steps are written once (bkds_steps::run_comparison);
// each side gives its own run options (the desktop may open a sign-in window, the web route never
// does) and answers the refusal in its own words. The people check's run is each side's own (the
// web reads the stored session before the range and the Zuv list, the desktop after them), made
// of the steps below.
struct BkdsRunComparison
    : Command<"bkds_run_comparison", reports::RunComparisonBody, bkds::BkdsCompareReport, kAudited> {};
struct BkdsExportReport : Command<"bkds_export_report", bkds::ExportReportArgs, void> {};
// The session's state and its removal are one call on the database each, the web route's as the
// desktop's; the removal's route answers {"ok":true}.
struct GetBkdsSessionStatus : Command<"bkds_session_status", NoArgs, bkds::BkdsSessionStatus> {};
struct BkdsClearSession : Command<"bkds_clear_session", NoArgs, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
// A web route only (a client copy hands its sign-in to the hub through it): the desktop has no
// such command, and the route answers {"ok":true}; a blank token is refused with 400.
struct BkdsStoreSession : Command<"bkds_store_session", reports::BkdsStoreSessionBody, void> {
  static constexpr WebForm web{
      .answer = WebAnswer::done, .refusals = {{{"invalid_body", 400}}}, .failure_log = "api yazma hatası: "};
};
// Closes the sign-in window that a running BKDS operation waits on; answers null.
struct BkdsCancelLogin : Command<"bkds_cancel_login", NoArgs, void> {};
// The range of the nameless people's activities, the Zuv people list, then the people check with
// the stored BKDS session; answers the check's report. Errors are texts ("pool_unavailable",
// "master_key_unavailable", "client_unavailable", "needs_login", ...).
struct BkdsFetchIndividuals : Command<"bkds_fetch_individuals", NoArgs, bkds::BkdsIndividualsReport, kAudited> {};

namespace bkds_steps {
// Why a comparison answered no report: the stored session could not be opened (its text), a date
// is no date, the run needs a sign-in, or the run failed (its text).
struct ComparisonRefusal {
  enum class Kind { token_unreadable, invalid_dates, needs_login, failed };
  Kind kind;
  std::string text;
};
// The stored session opened, the dates read, then the run with `options`; on the blocking pool.
std::expected<bkds::BkdsCompareReport, ComparisonRefusal> run_comparison(
    db::Pool& pool, const config::Key32& master_key, const reports::RunComparisonBody& body,
    const bkds::RunOptions& options, const std::function<void(nlohmann::json)>& progress);
AuditNote comparison_audit(const reports::RunComparisonBody& body);
// The uuids of every person on the Zuv server, or "Zuv kişi listesi alınamadı: " + the client's text.
runtime::awaitable<std::expected<std::set<std::string>, std::string>> zuv_person_uuids(const zuv::ApiClient& client);
// The people check of [first, last] with the stored session's token; only an interactive one (the
// desktop's) may open a sign-in window, which a cancel of the sign-ins closes.
bkds::IndividualsCheck individuals_check(std::optional<std::string> token, std::set<std::string> zuv_uuids,
                                         std::chrono::year_month_day first, std::chrono::year_month_day last,
                                         bool interactive,
                                         std::function<std::chrono::sys_time<std::chrono::nanoseconds>()> clock);
AuditNote individuals_audit(const bkds::BkdsIndividualsReport& report);
// A client copy's session stored, sealed as received, blanks included (the trimming is a test
// only): "invalid_body" for a blank token; the record "bkds.session_stored".
std::expected<Changed<void>, std::string> store_session(db::Pool& pool, const config::Key32& master_key,
                                                        const reports::BkdsStoreSessionBody& body,
                                                        std::chrono::system_clock::time_point now);
}  // namespace bkds_steps

std::span<const CommandEntry> bkds_commands();

}  // namespace quorel::commands
