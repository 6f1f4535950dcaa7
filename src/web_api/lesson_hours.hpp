// The web API's lesson-hour routes: a preview and an apply for each provider that takes lesson
// hours; the route picks the provider.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

void register_lesson_hour_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
