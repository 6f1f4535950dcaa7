#include "web_api/providers.hpp"

#include "commands/providers.hpp"
#include "core/events.hpp"
#include "libs/yopeck/yopeck.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/error.hpp"
#include "plan_import/login.hpp"
#include "plan_import/person_links.hpp"
#include "plan_import/provider_settings.hpp"
#include "plan_import/records.hpp"
#include "plan_import/wecos_session.hpp"
#include "runtime/runtime.hpp"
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

// 200 {"ok":true}, or 500 {"error":"internal_error"} after the line "api iç hata: " + the text:
// a refused name or a failed trial reaches the browser in no other way.
http::Response done_or_internal_error(std::expected<void, std::string> outcome) {
  if (outcome) return http::Response::json(200, std::string(kDoneBody));
  log_api_error("api iç hata: ", outcome.error());
  return http::internal_error();
}

// 200 with the JSON text, or 400 with the plan-import error object.
http::Response import_answer(std::expected<std::string, plan_import::PlanImportError> outcome) {
  if (!outcome) return http::Response::json(400, plan_import::plan_import_error_json(outcome.error()));
  return http::Response::json(200, std::move(*outcome));
}

http::Response save_person_links_route(const WebServerState& s, const WebSession&,
                                       plan_import::SavePersonLinksBody body) {
  auto saved = plan_import::save_person_links(*s.pool, body.provider, body.decisions);
  if (!saved) return import_answer(std::unexpected(saved.error()));
  return import_answer(std::string("null"));
}

http::Response set_external_provider_route(const WebServerState& s, const WebSession&, plan_import::ProviderBody body) {
  return done_or_internal_error(plan_import::set_external_provider(*s.pool, body.provider));
}

http::Response set_ecop_transport_route(const WebServerState& s, const WebSession&, plan_import::TransportBody body) {
  return done_or_internal_error(plan_import::set_ecop_transport(*s.pool, body.transport));
}

http::Response get_provider_credentials_route(const WebServerState& s, const WebSession&,
                                              plan_import::ProviderBody body) {
  return import_answer(plan_import::provider_credentials_view(*s.pool, body.provider));
}

plan_import::ProviderLoginForm login_form_of(plan_import::SaveCredentialsBody body) {
  return {std::move(body.provider), std::move(body.server_url), std::move(body.username), std::move(body.password)};
}

boost::asio::awaitable<http::Response> test_provider_connection_route(std::shared_ptr<WebServerState> s, WebSession,
                                                                     http::Request req) {
  auto body = http::read_json_body<plan_import::SaveCredentialsBody>(req);
  if (!body) co_return std::move(body.error());
  auto tried = co_await plan_import::run_provider_login_test(s->pool, s->master_key, login_form_of(std::move(*body)));
  if (!tried) co_return done_or_internal_error(std::unexpected(std::string("connection_failed")));
  co_return done_or_internal_error({});
}

boost::asio::awaitable<http::Response> save_provider_credentials_route(std::shared_ptr<WebServerState> s, WebSession,
                                                                      http::Request req) {
  auto body = http::read_json_body<plan_import::SaveCredentialsBody>(req);
  if (!body) co_return std::move(body.error());
  auto saved = co_await plan_import::run_provider_login_save(s->pool, s->master_key, login_form_of(std::move(*body)));
  if (!saved) co_return import_answer(std::unexpected(saved.error()));
  co_return import_answer(std::string("null"));
}

}  // namespace

void register_provider_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_async_route_of<commands::YopeckDiscoverDatabase>(router, state, yopeck_discover_route);
  register_route_of<commands::WecosStoreSession, plan_import::WecosStoreSessionBody>(router, state,
                                                             wecos_store_session_route);
  register_declared_route<commands::ImportSavePersonLinks>(router, state, save_person_links_route);
  register_declared_route<commands::SetExternalProvider>(router, state, set_external_provider_route);
  // The body, whatever it is, is not read.
  register_route_of<commands::RemoveExternalProvider>(router, state,
                         [](const WebServerState& s, const WebSession&, const http::Request&) {
                           return done_or_internal_error(plan_import::remove_external_provider(*s.pool));
                         });
  register_declared_route<commands::SetEcopTransport>(router, state, set_ecop_transport_route);
  register_declared_route<commands::GetProviderCredentials>(router, state, get_provider_credentials_route);
  register_async_route_of<commands::TestProviderConnection>(router, state, test_provider_connection_route);
  register_async_route_of<commands::SaveProviderCredentials>(router, state, save_provider_credentials_route);
}

}  // namespace quorel::web_api
