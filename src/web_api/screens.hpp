// The web API's screen routes: the list, one screen, the producers' state, the network facts,
// and creating, changing, securing, switching, re-coding and deleting screens.
#pragma once

#include "http/message.hpp"
#include "http/router.hpp"

#include <memory>
#include <string_view>

namespace quorel::web_api {

struct WebServerState;

// 400 {"error": code} for the input and educator-screen codes the form can show, else 500
// {"error":"internal_error"} after the line "screen api unexpected error".
http::Response screens_api_error_response(std::string_view error);

void register_screen_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
