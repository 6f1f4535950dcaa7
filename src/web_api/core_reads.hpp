// The web API's small read routes over the settings and the catalogue: the services, the chosen
// outside provider, the eÇop transport and whether a WEÇOS session is stored. None reads a body.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

void register_core_read_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
