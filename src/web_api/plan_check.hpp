// The web API's plan check run.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

// Behind the session check: "/api/plan_check_run" and its alias "/api/plan_compare_run". The
// plan check's codes are answered 400 {"error": code}, anything else 500 after the log line;
// progress goes out as "plan_check_progress" with the body's "run_id".
void register_plan_check_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
