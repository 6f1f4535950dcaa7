#include "web_api/providers.hpp"

#include "libs/yopeck/yopeck.hpp"
#include "plan_import/records.hpp"
#include "web_api/responses.hpp"
#include "wire/json.hpp"

namespace quorel::web_api {

namespace {

boost::asio::awaitable<http::Response> yopeck_discover_route(std::shared_ptr<WebServerState>, WebSession,
                                                            http::Request req) {
  auto body = http::read_json_body<plan_import::DiscoverBody>(req);
  if (!body) co_return std::move(body.error());
  auto config = yopeck::yopeck_config_from_url(body->server_url, body->username, body->password);
  auto names = co_await yopeck::yopeck_list_databases(std::move(config));
  if (!names) {
    log_api_error("api iç hata: ", yopeck::display_yopeck_error(names.error()));
    co_return http::internal_error();
  }
  co_return http::Response::json(200, wire::write(*names));
}

}  // namespace

void register_provider_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_async_command_route(router, state, "yopeck_discover_database", yopeck_discover_route);
}

}  // namespace quorel::web_api
