// The web routes of the Zuv credential setup and the tenant sync.
#pragma once

#include "http/message.hpp"
#include "http/router.hpp"
#include "runtime/condition.hpp"
#include "cloud/tenant_setup.hpp"
#include "web_api/sessions.hpp"

#include <memory>
#include <string_view>

namespace quorel::web_api {

struct WebServerState;

// "/api/setup_credentials" and "/api/sync_tenant_from_api", behind the session check.
void register_setup_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

// An absolute http or https address with a host: the only kind of Zuv server address a browser
// may set, so the program is never pointed at a file, another scheme or nothing at all.
bool valid_zuv_server_url(std::string_view url);

}  // namespace quorel::web_api
