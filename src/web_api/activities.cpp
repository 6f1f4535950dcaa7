#include "web_api/activities.hpp"

#include "commands/reports.hpp"
#include "commands/activities.hpp"
#include "db/queries/activities.hpp"
#include "people/person.hpp"
#include "people/records.hpp"
#include "reports/records.hpp"
#include "reports/workbook.hpp"
#include "telemetry/crash_reporter.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "wire/text.hpp"

namespace quorel::web_api {

namespace {

constexpr std::string_view kActivitySheetType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

http::Response query_activities_route(const WebServerState& state, reports::QueryActivitiesBody body) {
  auto page = db::query_activity_page(*state.pool, body.filter, body.page, body.page_size);
  if (!page) {
    log_api_error("query_activities iç hata: ", page.error().to_string());
    return http::internal_error();
  }
  return http::Response::json(200, wire::write(*page));
}

http::Response export_activities_route(const WebServerState& state, reports::ExportXlsxBody body) {
  auto rows = db::select_activity_export_rows(*state.pool, body.filter);
  if (!rows) {
    log_api_error("export_xlsx api hatası: ", rows.error());
    return http::internal_error();
  }
  auto bytes = reports::build_activities_workbook(*rows);
  if (!bytes) {
    log_api_error("export_xlsx api hatası: ", bytes.error());
    return http::internal_error();
  }
  http::Response response;
  response.status = 200;
  response.body = std::move(*bytes);
  response.set_header("Content-Type", std::string(kActivitySheetType));
  response.set_header("Content-Disposition", "attachment; filename=\"quorel-aktiviteler.xlsx\"");
  return response;
}

}  // namespace

void register_activity_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_route_of<commands::QueryActivities, reports::QueryActivitiesBody>(router, state,
      [](const WebServerState& s, const WebSession&, reports::QueryActivitiesBody b) {
        return query_activities_route(s, std::move(b));
      });
  register_declared_route<commands::GetDailyCounts>(router, state,
      [](const WebServerState& s, const WebSession&, reports::DailyCountsBody b) {
        return json_or_internal_error(db::select_daily_counts(*s.pool, b.start_of_day));
      });
  register_route_of<commands::ExportXlsx, reports::ExportXlsxBody>(router, state,
      [](const WebServerState& s, const WebSession&, reports::ExportXlsxBody b) {
        return export_activities_route(s, std::move(b));
      });
  register_route_of<commands::ReportCommandFailure, reports::ReportCommandFailureBody>(router, state,
      [](const WebServerState&, const WebSession&, reports::ReportCommandFailureBody b) {
        telemetry::capture_command_failure("web", b.command, b.kind.value_or("error"), b.detail.value_or(""));
        return http::Response::json(200, std::string(kDoneBody));
      });
  register_declared_route<commands::GetDayIndividualBounds>(router, state,
      [](const WebServerState& s, const WebSession&, people::DayBoundsBody b) {
        // The date text is the range's lower bound as it is, as on the desktop.
        return json_or_internal_error(db::select_day_individual_bounds(*s.pool, b.time_prefix, b.individual_type));
      });
  register_declared_route<commands::GetPersonDayActivities>(router, state,
      [](const WebServerState& s, const WebSession&, people::PersonDayBody b) {
        return json_or_internal_error(people::person_day_activities(*s.pool, b.uuid, b.time_prefix));
      });
}

}  // namespace quorel::web_api
