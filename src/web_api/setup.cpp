#include "web_api/setup.hpp"

#include "cloud/tenant_setup.hpp"
#include "commands/setup.hpp"
#include "core/events.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "cloud/endpoints.hpp"
#include "cloud/tenant_sync.hpp"
#include "core/state.hpp"
#include "web_api/responses.hpp"
#include "web_api/routes.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

bool valid_zuv_server_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (scheme != "http" && scheme != "https") return false;
  return !cloud::url_host_or_empty(url).empty();
}

namespace {

const std::string& setup_target() {
  static const std::string t = log::target("web_server::api_setup");
  return t;
}

// The desktop's setup with the web's checks: only an http or https server address is taken, and
// without the desktop behind the server the credentials are stored but nothing polls with them
// (500). A refusal of the setup is 400 with its text, a failed restart 500.
runtime::awaitable<std::expected<commands::Changed<void>, http::Response>> setup_step(
    std::shared_ptr<WebServerState> state, cloud::SetupCredentialsBody body) {
  if (!valid_zuv_server_url(body.args.server_url)) co_return std::unexpected(http::error_json(400, "invalid_server_url"));

  const auto& app = state->event_hub.app;
  if (!app) {
    cloud::SetupEnv env;
    env.clock = state->clock;
    env.signing_key = commands::setup_context().signing_key;
    auto setup = cloud::setup_zuv_credentials(state->pool, state->master_key, std::move(body.args), std::move(env));
    auto done = co_await std::move(setup);
    if (!done) co_return std::unexpected(http::error_json(400, done.error()));
    log::error(setup_target(), "setup_credentials: AppHandle yok — poller başlatılamıyor");
    co_return std::unexpected(http::internal_error());
  }

  auto run = commands::setup_credentials_step(*app, state->pool, state->master_key, std::move(body.args));
  auto done = co_await std::move(run);
  if (!done) {
    if (done.error().stage == commands::SetupFailure::Stage::setup) {
      co_return std::unexpected(http::error_json(400, done.error().text));
    }
    log::error(setup_target(), "setup_credentials: poller reconfigure failed", {{"error", done.error().text}});
    co_return std::unexpected(http::internal_error());
  }
  co_return std::move(*done);
}

// The desktop's sync; the settings-changed event and the record of the sync are the web's alone.
runtime::awaitable<std::expected<accounts::TenantConfig, std::string>> sync_step(std::shared_ptr<WebServerState> state,
                                                                                 WebSession session) {
  auto client = core::held_pointer(*state->api_client, "client_unavailable");
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto sync = commands::sync_tenant_step(state->pool, std::move(*client));
  auto synced = co_await std::move(sync);
  if (synced) {
    emit_web_event(*state, core::event::TenantConfigUpdated{});
    record_web_audit(*state, session, "tenant.sync_from_api", nlohmann::json::object());
  }
  co_return synced;
}

http::Response answered(http::Response& response) { return std::move(response); }

http::Response sync_refusal(const std::string& error) {
  return web_form_refusal(commands::SyncTenantFromApi::web, responses_log_target(), error);
}

}  // namespace

void register_setup_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_async_web_form_route_of_body<commands::SetupCredentials>(router, state, setup_step, answered);
  register_awaited_step_route<commands::SyncTenantFromApi>(router, state, sync_step, sync_refusal);
}

}  // namespace quorel::web_api
