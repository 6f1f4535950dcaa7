// The web API's mobile routes: the mobile accounts (list, create, delete, password reset,
// permissions), the educators an account may be scoped to, and the pairing data of the link.
// Every failure is answered 500 {"error":"internal_error"} after its log line.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

void register_mobile_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
