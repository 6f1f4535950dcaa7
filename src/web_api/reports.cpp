#include "web_api/reports.hpp"

#include "commands/reports.hpp"
#include "reports/records.hpp"
#include "reports/export.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"

namespace quorel::web_api {

namespace {

http::Response export_report_route(const WebServerState& state, reports::RangeBody body) {
  auto made = reports::session_report_workbook(*state.pool, std::move(body.start_date), std::move(body.end_date),
                                               std::chrono::time_point_cast<std::chrono::nanoseconds>(web_clock_now(state)));
  if (!made) {
    log_api_error(made.error().in_workbook ? "export_session_report_xlsx build: " : "export_session_report_xlsx compute: ",
                  made.error().text);
    return http::internal_error();
  }
  return workbook_answer(std::move(made->bytes), "seans-raporu.xlsx");
}

}  // namespace

void register_report_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_pool_step_at_now_route<commands::ComputeSessionReport, &commands::report_steps::session_report>(router,
                                                                                                     state);
  register_route_of<commands::ExportSessionReportXlsx, reports::RangeBody>(router, state,
      [](const WebServerState& s, const WebSession&, reports::RangeBody b) { return export_report_route(s, std::move(b)); });
  register_pool_step_at_now_route<commands::GetPersonSessionDetail, &commands::report_steps::person_detail>(router,
                                                                                                      state);
}

}  // namespace quorel::web_api
