// The web API's plan-import routes: the range and day fetches and the application of one lesson.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

// Behind the session check: "/api/import_fetch_range", "/api/import_fetch_day" and
// "/api/import_apply_plan"; 200 with the result, 400 with the plan-import error object.
void register_plan_import_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
