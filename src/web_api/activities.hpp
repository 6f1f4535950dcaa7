// The web API's activity routes: the paged history, the day's counters, the spreadsheet download,
// one person's day and everybody's first and last sighting, and the browser's failure reports.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

void register_activity_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
