// The web API's settings routes: the configuration record, the planning window and grid, the
// attendance tolerances, and the four preferences (keep-awake, polling interval, plan filter,
// notifications).
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

void register_settings_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
