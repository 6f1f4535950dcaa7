// The web API's BKDS routes: the stored session, the comparison run and its workbook.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

void register_bkds_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
