// The web API's session report routes: the report of a range, its workbook as a download and
// one person's session detail. They only read.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

void register_report_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
