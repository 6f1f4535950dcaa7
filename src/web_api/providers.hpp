// The web API's provider-settings routes: the Yo-Peck database listing, the WEÇOS session a
// client-mode desktop hands over, the provider choice and the eÇop transport, the stored provider
// logins with their trial, and the person-link decisions of plan import.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

// Behind the session check: "/api/yopeck_discover_database", "/api/wecos_store_session",
// "/api/import_save_person_links", "/api/set_external_provider", "/api/remove_external_provider",
// "/api/set_ecop_transport", "/api/get_provider_credentials", "/api/test_provider_connection" and
// "/api/save_provider_credentials". No route answers a password.
void register_provider_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
