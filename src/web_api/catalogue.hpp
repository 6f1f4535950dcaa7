// The web API's routes of the service catalogue and the lesson kinds, with the answers of their
// failures and what follows a lesson kind's change.
#pragma once

#include "web_api/routes.hpp"

#include <string_view>

namespace quorel::web_api {

// A lesson-kind write's failure: 400 {"error": code} for "kind_in_use", "invalid_name",
// "invalid_color", "invalid_break", "builtin_name_locked", "default_kind_locked" and
// "builtin_delete_locked"; 404 {"error":"not_found"} for a text beginning "not found"; anything
// else 500 after the line "lesson kind api hatası: " + the text.
http::Response lesson_kinds_api_error_response(std::string_view error);

// create_service, update_service, delete_service and the four lesson-kind routes.
void register_catalogue_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
