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
#include "runtime/runtime.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
#include "wire/json.hpp"

namespace quorel::web_api {

namespace {

http::Response store_session_refusal(const std::string& error) {
  return web_form_refusal(commands::WecosStoreSession::web, responses_log_target(), error);
}

void session_stored(const WebServerState& s) { emit_web_event(s, core::event::ExternalSessionChanged{"wecos"}); }

// The Yo-Peck listing needs no database.
auto discover_step(const std::shared_ptr<WebServerState>&, plan_import::DiscoverBody body) {
  return commands::provider_steps::discover_yopeck_databases(std::move(body));
}

}  // namespace

void register_provider_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The desktop's steps (commands::provider_steps), answered as the declarations' web form gives
  // it: a refused name or a failed trial is the 500 after "api iç hata: ", the import's error the
  // object with 400.
  using namespace commands::provider_steps;
  register_awaited_step_route<commands::YopeckDiscoverDatabase>(router, state, &discover_step, &internal_read_error);
  register_audited_web_form_route_through<commands::WecosStoreSession>(
      router, state,
      [](const WebServerState& s, const plan_import::WecosStoreSessionBody& body) {
        return store_wecos_session(*s.pool, s.master_key, body);
      },
      store_session_refusal, session_stored);
  register_pool_step_route_keeping_error<commands::ImportSavePersonLinks, &save_person_links>(router, state,
                                                                                         &plan_import_error_response);
  register_pool_step_route<commands::SetExternalProvider, &set_external_provider>(router, state);
  register_pool_step_route<commands::RemoveExternalProvider, &plan_import::remove_external_provider>(router, state);
  register_pool_step_route<commands::SetEcopTransport, &set_ecop_transport>(router, state);
  register_pool_step_route_keeping_error<commands::GetProviderCredentials, &provider_credentials>(router, state,
                                                                                            &plan_import_error_response);
  register_awaited_step_route<commands::TestProviderConnection>(
      router, state, with_server_pool_and_key<&test_provider_connection>, &internal_read_error);
  register_awaited_step_route<commands::SaveProviderCredentials>(
      router, state, with_server_pool_and_key<&save_provider_credentials>, &plan_import_error_response);
}

}  // namespace quorel::web_api
