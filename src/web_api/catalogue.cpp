#include "web_api/catalogue.hpp"

#include "commands/catalogue.hpp"
#include "db/queries/catalog.hpp"
#include "log/log.hpp"
#include "plans/lesson_kind_records.hpp"
#include "plans/lesson_kinds.hpp"
#include "plans/recompute.hpp"
#include "plans/service_records.hpp"
#include "plans/services.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

namespace {

const std::string& lesson_kinds_target() {
  static const std::string target = log::target("web_server::api_lesson_kinds");
  return target;
}

// A changed camera check, flexibility or activity changes how today (UTC+03:00) computes: the day
// is computed again at once, a failure only logged.
void recompute_kind_change_day(const WebServerState& state) {
  const auto now = (state.clock ? state.clock : runtime::system_clock())->system_now();
  if (auto done = plans::recompute_date(*state.pool, plans::kind_change_recompute_time(now), now); !done) {
    log::error(lesson_kinds_target(), "tür değişimi sonrası recompute başarısız", {{"e", done.error()}});
  }
}

http::Response list_kinds_route(const WebServerState& state, const WebSession&, const http::Request&) {
  auto kinds = db::select_lesson_kinds(*state.pool);
  if (!kinds) return json_text_or_internal_error(std::unexpected(kinds.error()));
  return json_text_or_internal_error(db::map_lesson_kinds_for_list(*kinds).dump());
}

// The desktop's step; today is computed again here, at once, where the kind changes how it computes.
ChangedResponse update_kind_route(const WebServerState& state, const WebSession&, plans::UpdateLessonKindBody body) {
  auto done = commands::catalogue_steps::update_lesson_kind(*state.pool, body);
  if (!done) return std::unexpected(lesson_kinds_api_error_response(done.error()));
  if (done->value) recompute_kind_change_day(state);
  return web_form_answer<commands::UpdateLessonKind>(commands::Changed<void>{std::move(done->days), std::move(done->audit)});
}

}  // namespace

http::Response lesson_kinds_api_error_response(std::string_view error) {
  for (std::string_view c : {"kind_in_use", "invalid_name", "invalid_color", "invalid_break", "builtin_name_locked",
                             "default_kind_locked", "builtin_delete_locked"})
    if (error == c) return http::error_json(400, c);
  if (error.starts_with("not found")) return http::error_json(404, "not_found");
  log::error(lesson_kinds_target(), "lesson kind api hatası: " + std::string(error));
  return http::internal_error();
}

void register_catalogue_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The desktop's steps (commands::catalogue_steps), the answers in the declarations' web form.
  using namespace commands::catalogue_steps;
  register_web_form_route<commands::CreateService, &create_service>(router, state, service_error_response);
  register_web_form_route<commands::UpdateService, &update_service>(router, state, service_error_response);
  register_web_form_route<commands::DeleteService, &delete_service>(router, state, service_error_response);
  register_route_of<commands::ListLessonKinds>(router, state, list_kinds_route);
  register_web_form_route<commands::CreateLessonKind, &create_lesson_kind>(router, state, lesson_kinds_api_error_response);
  register_declared_route<commands::UpdateLessonKind>(router, state, update_kind_route);
  register_web_form_route<commands::DeleteLessonKind, &delete_lesson_kind>(router, state, lesson_kinds_api_error_response);
}

}  // namespace quorel::web_api
