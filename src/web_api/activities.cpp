#include "web_api/activities.hpp"

#include "commands/reports.hpp"
#include "commands/activities.hpp"
#include "db/queries/activities.hpp"
#include "people/person.hpp"
#include "people/records.hpp"
#include "reports/records.hpp"
#include "reports/export.hpp"
#include "telemetry/crash_reporter.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
#include "wire/text.hpp"

namespace quorel::web_api {

namespace {

http::Response activities_workbook_failure(const std::string& error) {
  log_api_error("export_xlsx api hatası: ", error);
  return http::internal_error();
}

}  // namespace

void register_activity_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  namespace steps = commands::activity_steps;
  register_pool_step_route_of_web_body<commands::QueryActivities, reports::QueryActivitiesBody,
                                       &steps::activity_page<reports::QueryActivitiesBody>>(
      router, state, [](const std::string& error) {
        return web_form_refusal(commands::QueryActivities::web, responses_log_target(), error);
      });
  register_pool_step_route<commands::GetDailyCounts, &steps::daily_counts>(router, state);
  register_workbook_route<commands::ExportXlsx, reports::ExportXlsxBody>(
      router, state, "quorel-aktiviteler.xlsx",
      [](const WebServerState& s, const reports::ExportXlsxBody& b) {
        return reports::activities_workbook(*s.pool, b.filter);
      },
      activities_workbook_failure);
  // Its own handler: each side hands the failure to the telemetry under its own tag, with no step
  // on the database to share.
  register_route_of<commands::ReportCommandFailure, reports::ReportCommandFailureBody>(router, state,
      [](const WebServerState&, const WebSession&, reports::ReportCommandFailureBody b) {
        telemetry::capture_command_failure("web", b.command, b.kind.value_or("error"), b.detail.value_or(""));
        return http::Response::json(200, std::string(kDoneBody));
      });
  // The day is read with the body, as on the desktop.
  register_pool_step_route<commands::GetDayIndividualBounds, &steps::day_bounds>(router, state);
  register_pool_step_route<commands::GetPersonDayActivities, &steps::person_day>(router, state);
}

}  // namespace quorel::web_api
