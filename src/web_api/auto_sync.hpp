// The web API's routes of the scheduled sync jobs: their settings and a run started by hand.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

// Behind the session check: "/api/get_auto_sync_jobs", "/api/set_auto_sync_job" and
// "/api/run_auto_sync_now"; refusals are logged and answered 500 {"error":"internal_error"}.
void register_auto_sync_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
