// The web API's routes that apply a plan check's results: the plans and the lesson hours.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

// Behind the session check: "/api/plan_check_apply_plans" and "/api/plan_check_apply_saat", with
// the aliases "/api/plan_compare_apply_plans" and "/api/plan_compare_apply_saat". The plan-check
// codes answer 400 {"error": code}, anything else 500. The plan apply recomputes every touched day
// before it answers; the lesson-hour apply raises plan_check_progress a day.
void register_plan_check_apply_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
