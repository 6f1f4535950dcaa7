#include "web_api/lesson_hours.hpp"

#include "commands/lesson_hours.hpp"
#include "lesson_hours/service.hpp"
#include "plans/records.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace quorel::web_api {

namespace {

using plan_import::ProviderKind;

// The missing or unreadable login is the user's to fix; anything else is ours.
http::Response saat_error_response(const std::string& error) {
  if (error == lesson_hours::kNoCredentials || error == lesson_hours::kCredentialsError)
    return http::error_json(400, error);
  log_api_error("api iç hata: ", error);
  return http::internal_error();
}

AsyncCommandHandler saat_preview_route(ProviderKind provider) {
  return [provider](std::shared_ptr<WebServerState> state, WebSession,
                    http::Request req) -> boost::asio::awaitable<http::Response> {
    auto body = http::read_json_body<plans::DateBody>(req);
    if (!body) co_return std::move(body.error());
    auto date = body->date.get();
    if (!date) co_return http::error_json(400, "bad date: " + date.error());
    auto rows = co_await lesson_hours::saat_preview(state->pool, state->master_key, *date, provider);
    if (!rows) co_return saat_error_response(rows.error());
    co_return http::Response::json(200, wire::write(*rows));
  };
}

AsyncCommandHandler saat_apply_route(ProviderKind provider, std::string action) {
  return [provider, action](std::shared_ptr<WebServerState> state, WebSession session,
                            http::Request req) -> boost::asio::awaitable<http::Response> {
    auto body = http::read_json_body<lesson_hours::SaatApplyBody>(req);
    if (!body) co_return std::move(body.error());
    const std::size_t submitted = body->items.size();
    auto results = co_await lesson_hours::saat_apply(state->pool, state->master_key, provider, std::move(body->items));
    if (!results) co_return saat_error_response(results.error());
    std::size_t applied = 0;
    for (const auto& r : *results)
      if (r.ok) ++applied;
    record_web_audit(*state, session, action, nlohmann::json{{"submitted", submitted}, {"applied", applied}});
    co_return http::Response::json(200, wire::write(*results));
  };
}

}  // namespace

void register_lesson_hour_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_async_route_of<commands::LilaSaatPreview>(router, state, saat_preview_route(ProviderKind::Lila));
  register_async_route_of<commands::EcopSaatPreview>(router, state, saat_preview_route(ProviderKind::Ecop));
  register_async_route_of<commands::YopeckSaatPreview>(router, state, saat_preview_route(ProviderKind::Yopeck));
  register_async_route_of<commands::LilaSaatApply>(router, state, saat_apply_route(ProviderKind::Lila, "lila.saat_apply"));
  register_async_route_of<commands::EcopSaatApply>(router, state, saat_apply_route(ProviderKind::Ecop, "ecop.saat_apply"));
  register_async_route_of<commands::YopeckSaatApply>(router, state,
                               saat_apply_route(ProviderKind::Yopeck, "yopeck.saat_apply"));
}

}  // namespace quorel::web_api
