#include "web_api/core_reads.hpp"

#include "commands/catalogue.hpp"
#include "commands/providers.hpp"
#include "db/queries/catalog.hpp"
#include "db/queries/error.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"

namespace quorel::web_api {

namespace {

// The web's list of the services leaves their order out.
std::string services_list_text(const std::vector<db::Service>& services) {
  return db::map_services_for_list(services).dump();
}

http::Response services_read_error(const db::DbError& error) { return internal_read_error(error.text); }

}  // namespace

void register_core_read_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The desktop's reads (commands::catalogue_steps, commands::provider_steps) on the server's pool.
  register_shaped_pool_step_route<commands::ListServices, &commands::catalogue_steps::services>(
      router, state, services_list_text, services_read_error);
  register_pool_step_route<commands::GetExternalProvider, &commands::provider_steps::external_provider>(router, state);
  register_pool_step_route<commands::GetEcopTransport, &commands::provider_steps::ecop_transport>(router, state);
  register_pool_step_route<commands::WecosSessionStatus, &commands::provider_steps::wecos_obtained_at>(router, state);
}

}  // namespace quorel::web_api
