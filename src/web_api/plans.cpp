#include "web_api/plans.hpp"

#include "commands/plans.hpp"
#include "core/events.hpp"
#include "log/log.hpp"
#include "plans/recompute.hpp"
#include "plans/records.hpp"
#include "plans/write.hpp"
#include "web_api/day.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

#include <initializer_list>

namespace quorel::web_api {

ApiResponse plans_api_error_response(PlanWriteError error) {
  if (error.is_conflicts) {
    nlohmann::ordered_json body;
    body["issues"] = nlohmann::ordered_json::array();
    for (auto& issue : error.issues) body["issues"].push_back(std::move(issue));
    body["kind"] = "conflicts";
    return {409, body.dump()};
  }
  static const std::string target = log::target("web_server::api_plans");
  log::error(target, "plan api yazma hatası: " + error.text);
  return {500, R"({"error":"internal_error"})"};
}

namespace {

const std::string& plans_log_target() {
  static const std::string target = log::target("web_server::api_plans");
  return target;
}

http::Response answer(ApiResponse r) { return http::Response::json(r.status, std::move(r.body)); }

http::Response save_error_response(const plans::PlanSaveError& error) {
  if (const auto* c = std::get_if<plans::save_error::Conflicts>(&error.kind)) {
    std::vector<nlohmann::ordered_json> issues;
    for (const auto& i : c->issues) issues.push_back(nlohmann::ordered_json::parse(wire::write(i)));
    return answer(plans_api_error_response(PlanWriteError::conflicts(std::move(issues))));
  }
  const auto& failure = std::get<plans::save_error::Internal>(error.kind);
  // The caller's refusal, with the reason it is given on the desktop too.
  if (failure.refusal) return http::error_json(422, failure.message);
  return answer(plans_api_error_response(PlanWriteError::failure(failure.message)));
}

}  // namespace

void register_plan_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The desktop's steps (commands::plan_steps), the answers and refusals in the declarations' web form.
  register_web_form_route<commands::CreateManualPlan, &commands::plan_steps::create_manual_plan>(router, state,
                                                                                               save_error_response);
  register_web_form_route<commands::UpdateManualPlan, &commands::plan_steps::update_manual_plan>(router, state,
                                                                                               save_error_response);
  register_web_form_route<commands::DeleteManualPlan, &commands::plan_steps::delete_manual_plan>(router, state,
                                                                                               plans_log_target());
  register_web_form_route<commands::DeletePlansForDate, &commands::plan_steps::delete_plans_for_date>(
      router, state, plans_log_target());
  register_web_form_route<commands::SetPlanStudentService, &commands::plan_steps::set_plan_student_service>(
      router, state, plans_log_target());
}

}  // namespace quorel::web_api
