#include "web_api/lesson_hours.hpp"

#include "commands/lesson_hours.hpp"
#include "lesson_hours/service.hpp"
#include "plans/records.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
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

// The desktop's step (commands::lesson_hours_steps) with the server's pool and key.
template <ProviderKind P>
auto saat_apply_step(const std::shared_ptr<WebServerState>& state, lesson_hours::SaatApplyBody body) {
  return commands::lesson_hours_steps::saat_apply(state->pool, state->master_key, P, std::move(body.items));
}

}  // namespace

void register_lesson_hour_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_async_route_of<commands::LilaSaatPreview>(router, state, saat_preview_route(ProviderKind::Lila));
  register_async_route_of<commands::EcopSaatPreview>(router, state, saat_preview_route(ProviderKind::Ecop));
  register_async_route_of<commands::YopeckSaatPreview>(router, state, saat_preview_route(ProviderKind::Yopeck));
  register_async_web_form_route_of_body<commands::LilaSaatApply>(router, state, &saat_apply_step<ProviderKind::Lila>,
                                                                 saat_error_response);
  register_async_web_form_route_of_body<commands::EcopSaatApply>(router, state, &saat_apply_step<ProviderKind::Ecop>,
                                                                 saat_error_response);
  register_async_web_form_route_of_body<commands::YopeckSaatApply>(
      router, state, &saat_apply_step<ProviderKind::Yopeck>, saat_error_response);
}

}  // namespace quorel::web_api
