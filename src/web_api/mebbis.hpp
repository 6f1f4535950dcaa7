// The web API's MEBBİS routes: the Zuv people a client-mode desktop matches on its own machine,
// and the matches it confirmed.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

void register_mebbis_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
