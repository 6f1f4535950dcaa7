#include "web_api/reports.hpp"

#include "commands/reports.hpp"
#include "reports/records.hpp"
#include "reports/export.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"

namespace quorel::web_api {

namespace {

http::Response session_workbook_failure(const reports::SessionReportWorkbookError& error) {
  log_api_error(error.in_workbook ? "export_session_report_xlsx build: " : "export_session_report_xlsx compute: ",
                error.text);
  return http::internal_error();
}

}  // namespace

void register_report_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_pool_step_at_now_route<commands::ComputeSessionReport, &commands::report_steps::session_report>(router,
                                                                                                     state);
  register_workbook_route<commands::ExportSessionReportXlsx, reports::RangeBody>(
      router, state, "seans-raporu.xlsx",
      [](const WebServerState& s, const reports::RangeBody& b) {
        const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(web_clock_now(s));
        return reports::session_report_workbook(*s.pool, util::date_text(b.start_date.value()),
                                                util::date_text(b.end_date.value()), now);
      },
      session_workbook_failure);
  register_pool_step_at_now_route<commands::GetPersonSessionDetail, &commands::report_steps::person_detail>(router,
                                                                                                      state);
}

}  // namespace quorel::web_api
