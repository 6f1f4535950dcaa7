#include "web_api/core_reads.hpp"

#include "commands/catalogue.hpp"
#include "commands/providers.hpp"
#include "db/queries/catalog.hpp"
#include "db/queries/credentials.hpp"
#include "db/queries/settings_rows.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"

namespace quorel::web_api {

namespace {

// Whatever the request carries is left unread.
template <class Command, class Read>
void register_plain_read(http::Router& router, const std::shared_ptr<WebServerState>& state, Read read) {
  register_route_of<Command>(router, state,
                         [read](const WebServerState& s, const WebSession&, const http::Request&) -> http::Response {
                           return read(*s.pool);
                         });
}

}  // namespace

void register_core_read_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_plain_read<commands::ListServices>(router, state, [](db::Pool& pool) {
    auto services = db::select_services(pool);
    if (!services) return json_or_internal_error(std::expected<std::string, std::string>(std::unexpected(services.error())));
    return http::Response::json(200, db::map_services_for_list(*services).dump());
  });
  register_plain_read<commands::GetExternalProvider>(router, state,
                      [](db::Pool& pool) { return json_or_internal_error(db::select_external_provider(pool)); });
  register_plain_read<commands::GetEcopTransport>(router, state,
                      [](db::Pool& pool) { return json_or_internal_error(db::load_ecop_transport(pool)); });
  register_plain_read<commands::WecosSessionStatus>(router, state, [](db::Pool& pool) {
    auto session = db::select_wecos_session(pool);
    if (!session) return json_or_internal_error(std::expected<std::string, std::string>(std::unexpected(session.error())));
    // Only when it was stored: the sealed user and the other columns stay inside.
    std::optional<std::string> obtained_at;
    if (*session) obtained_at = (*session)->obtained_at.text();
    return json_or_internal_error(std::expected<std::optional<std::string>, std::string>(std::move(obtained_at)));
  });
}

}  // namespace quorel::web_api
