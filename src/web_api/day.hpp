// The web API's day routes: the computation of a date, its comparison rows, the date's rule
// override, the educators' presence and the preview of a lesson that is not stored; and the web
// side of the commands' follow-up steps (run_web_follow_up).
#pragma once

#include "web_api/routes.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace quorel::web_api {

void register_day_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
