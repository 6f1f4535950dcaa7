#include "web_api/providers.hpp"

#include "core/events.hpp"
#include "libs/yopeck/yopeck.hpp"
#include "plan_import/records.hpp"
#include "plan_import/wecos_session.hpp"
#include "util/utf8.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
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

// Only cookie octets are stored: the session goes into a Cookie header on every WEÇOS request.
bool session_value_ok(std::string_view v) {
  if (util::trim_white_space(v).empty()) return false;
  for (unsigned char c : v)
    if (c < 0x21 || c > 0x7E || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  return true;
}

http::Response wecos_store_session_route(const WebServerState& s, const WebSession& session,
                                         plan_import::WecosStoreSessionBody body) {
  if (!session_value_ok(body.wecos_user) || !session_value_ok(body.krm_kod))
    return http::error_json(400, "invalid_body");
  auto stored = plan_import::store_wecos_session(*s.pool, s.master_key, body.wecos_user, body.krm_kod);
  if (stored) {
    record_web_audit(s, session, "wecos.session_stored", nlohmann::json::object());
    emit_web_event(s, core::event::ExternalSessionChanged{"wecos"});
  }
  return ok_or_internal_error(std::move(stored));
}

}  // namespace

void register_provider_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_async_command_route(router, state, "yopeck_discover_database", yopeck_discover_route);
  register_command_route<plan_import::WecosStoreSessionBody>(router, state, "wecos_store_session",
                                                             wecos_store_session_route);
}

}  // namespace quorel::web_api
