// The web API's provider-settings routes that need no local database.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

// "/api/yopeck_discover_database", behind the session check.
void register_provider_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
