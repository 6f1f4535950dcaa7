#include "web_api/lesson_hours.hpp"

#include "commands/lesson_hours.hpp"
#include "lesson_hours/records.hpp"
#include "lesson_hours/service.hpp"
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

http::Response saat_preview_refusal(const commands::lesson_hours_steps::SaatPreviewRefusal& refusal) {
  if (refusal.bad_date) return http::error_json(400, refusal.text);
  return saat_error_response(refusal.text);
}

// The desktop's steps (commands::lesson_hours_steps) with the server's pool and key.
template <ProviderKind P>
auto saat_preview_step(const std::shared_ptr<WebServerState>& state, lesson_hours::SaatPreviewBody body) {
  return commands::lesson_hours_steps::saat_preview(state->pool, state->master_key, P, std::move(body));
}
template <ProviderKind P>
auto saat_apply_step(const std::shared_ptr<WebServerState>& state, lesson_hours::SaatApplyBody body) {
  return commands::lesson_hours_steps::saat_apply(state->pool, state->master_key, P, std::move(body.items));
}

}  // namespace

void register_lesson_hour_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_awaited_step_route<commands::LilaSaatPreview>(router, state, &saat_preview_step<ProviderKind::Lila>,
                                                       saat_preview_refusal);
  register_awaited_step_route<commands::EcopSaatPreview>(router, state, &saat_preview_step<ProviderKind::Ecop>,
                                                       saat_preview_refusal);
  register_awaited_step_route<commands::YopeckSaatPreview>(router, state, &saat_preview_step<ProviderKind::Yopeck>,
                                                         saat_preview_refusal);
  register_async_web_form_route_of_body<commands::LilaSaatApply>(router, state, &saat_apply_step<ProviderKind::Lila>,
                                                                 saat_error_response);
  register_async_web_form_route_of_body<commands::EcopSaatApply>(router, state, &saat_apply_step<ProviderKind::Ecop>,
                                                                 saat_error_response);
  register_async_web_form_route_of_body<commands::YopeckSaatApply>(
      router, state, &saat_apply_step<ProviderKind::Yopeck>, saat_error_response);
}

}  // namespace quorel::web_api
