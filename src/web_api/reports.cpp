#include "web_api/reports.hpp"

#include "commands/reports.hpp"
#include "reports/records.hpp"
#include "reports/session_report.hpp"
#include "reports/workbook.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"

namespace quorel::web_api {

namespace {

constexpr std::string_view kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

util::TimePoint report_route_now(const WebServerState& state) {
  auto now = (state.clock ? state.clock : runtime::system_clock())->system_now();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
}

http::Response export_report_route(const WebServerState& state, reports::RangeBody body) {
  auto report = reports::compute_session_report(*state.pool, std::move(body.start_date), std::move(body.end_date),
                                                report_route_now(state));
  if (!report) {
    log_api_error("export_session_report_xlsx compute: ", report.error());
    return http::internal_error();
  }
  auto bytes = reports::build_session_report_workbook(*report);
  if (!bytes) {
    log_api_error("export_session_report_xlsx build: ", bytes.error());
    return http::internal_error();
  }
  http::Response response;
  response.status = 200;
  response.body = std::move(*bytes);
  response.set_header("Content-Type", std::string(kXlsxType));
  response.set_header("Content-Disposition", "attachment; filename=\"seans-raporu.xlsx\"");
  return response;
}

}  // namespace

void register_report_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_declared_route<commands::ComputeSessionReport>(router, state,
      [](const WebServerState& s, const WebSession&, reports::RangeBody b) {
        return json_or_internal_error(reports::compute_session_report(*s.pool, std::move(b.start_date),
                                                                      std::move(b.end_date), report_route_now(s)));
      });
  register_route_of<commands::ExportSessionReportXlsx, reports::RangeBody>(router, state,
      [](const WebServerState& s, const WebSession&, reports::RangeBody b) { return export_report_route(s, std::move(b)); });
  register_declared_route<commands::GetPersonSessionDetail>(router, state,
      [](const WebServerState& s, const WebSession&, reports::PersonDetailBody b) {
        return json_or_internal_error(reports::get_person_session_detail(*s.pool, b.role, b.zuv_uuid, b.start_date,
                                                                         b.end_date, report_route_now(s)));
      });
}

}  // namespace quorel::web_api
