// The web API's local account routes and the answer of their failures.
#pragma once

#include "web_api/routes.hpp"

#include <string_view>

namespace quorel::web_api {

// 409 {"error": code} for "username_taken", "user_not_found", "invalid_username",
// "cannot_delete_self", "wrong_old_password", "last_user_protected" and "empty_password";
// anything else 500 after the line "user api iç hata: " + the text.
http::Response user_error_response(std::string_view error);

// local_user_list, local_user_create, local_user_delete, local_user_change_own_password and
// local_user_admin_reset_password.
void register_user_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
