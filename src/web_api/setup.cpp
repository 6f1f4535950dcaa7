#include "web_api/setup.hpp"

#include "cloud/tenant_setup.hpp"
#include "commands/setup.hpp"
#include "core/events.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "cloud/endpoints.hpp"
#include "cloud/tenant_sync.hpp"
#include "web_api/responses.hpp"
#include "web_api/routes.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

namespace {

const std::string& setup_target() {
  static const std::string t = log::target("web_server::api_setup");
  return t;
}


runtime::awaitable<http::Response> setup_route(std::shared_ptr<WebServerState> state, WebSession session,
                                               http::Request req) {
  auto body = http::read_json_body<cloud::SetupCredentialsBody>(req);
  if (!body) co_return std::move(body.error());
  auto handle = setup_credentials_handler(std::move(state), session, std::move(body->args));
  co_return co_await std::move(handle);
}

runtime::awaitable<http::Response> sync_route(std::shared_ptr<WebServerState> state, WebSession session,
                                              http::Request) {
  auto handle = sync_tenant_from_api_handler(std::move(state), session);
  co_return co_await std::move(handle);
}

}  // namespace

bool valid_zuv_server_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (scheme != "http" && scheme != "https") return false;
  return !cloud::url_host_or_empty(url).empty();
}

runtime::awaitable<http::Response> setup_credentials_handler(std::shared_ptr<WebServerState> state,
                                                             WebSession session, cloud::SetupArgs args) {
  if (!valid_zuv_server_url(args.server_url)) co_return http::error_json(400, "invalid_server_url");

  const auto& app = state->event_hub.app;
  if (!app) {
    cloud::SetupEnv env;
    env.clock = state->clock;
    env.signing_key = commands::setup_context().signing_key;
    auto setup = cloud::setup_zuv_credentials(state->pool, state->master_key, std::move(args), std::move(env));
    auto done = co_await std::move(setup);
    if (!done) co_return http::error_json(400, done.error());
    log::error(setup_target(), "setup_credentials: AppHandle yok — poller başlatılamıyor");
    co_return http::internal_error();
  }

  auto run = commands::setup_credentials_step(*app, state->pool, state->master_key, std::move(args));
  auto done = co_await std::move(run);
  if (!done) {
    if (done.error().stage == commands::SetupFailure::Stage::setup) co_return http::error_json(400, done.error().text);
    log::error(setup_target(), "setup_credentials: poller reconfigure failed", {{"error", done.error().text}});
    co_return http::internal_error();
  }
  record_web_audit(*state, session, done->audit->action, std::move(done->audit->data));
  co_return std::move(web_form_answer<commands::SetupCredentials>(std::move(*done)).value);
}

runtime::awaitable<http::Response> sync_tenant_from_api_handler(std::shared_ptr<WebServerState> state,
                                                                WebSession session) {
  auto client = core::held_pointer(*state->api_client, "client_unavailable");
  if (!client) co_return http::error_json(503, client.error());

  auto sync = cloud::sync_tenant_from_api(state->pool, *client, commands::setup_context().signing_key);
  auto outcome = co_await std::move(sync);
  if (outcome) {
    core::emit_via_event_hub(state->event_hub, core::event::TenantConfigUpdated{});
    core::record_audit(state->audit_sender->get(), session.user_id, session.via_client, "tenant.sync_from_api",
                      nlohmann::json::object());
  }
  co_return json_or_internal_error(std::move(outcome));
}

void register_setup_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_async_route_of<commands::SetupCredentials>(router, state, setup_route);
  register_async_route_of<commands::SyncTenantFromApi>(router, state, sync_route);
}

}  // namespace quorel::web_api
