// The web API's provider-settings routes: the Yo-Peck database listing and the WEÇOS session a
// client-mode desktop hands over.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

// "/api/yopeck_discover_database" and "/api/wecos_store_session", behind the session check.
void register_provider_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
