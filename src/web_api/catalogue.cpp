#include "web_api/catalogue.hpp"

#include "commands/catalogue.hpp"
#include "db/queries/catalog.hpp"
#include "db/queries/error.hpp"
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
void recompute_kind_change_day(const WebServerState& state, bool computes_otherwise) {
  if (!computes_otherwise) return;
  const auto now = (state.clock ? state.clock : runtime::system_clock())->system_now();
  if (auto done = plans::recompute_date(*state.pool, plans::kind_change_recompute_time(now), now); !done) {
    log::error(lesson_kinds_target(), "tür değişimi sonrası recompute başarısız", {{"e", done.error()}});
  }
}

std::string kinds_list_text(const std::vector<db::LessonKind>& kinds) { return db::map_lesson_kinds_for_list(kinds).dump(); }

http::Response kinds_read_error(const db::DbError& error) { return internal_read_error(error.text); }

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
  register_shaped_pool_step_route<commands::ListLessonKinds, &lesson_kinds>(router, state, kinds_list_text,
                                                                            kinds_read_error);
  register_web_form_route<commands::CreateLessonKind, &create_lesson_kind>(router, state, lesson_kinds_api_error_response);
  // Today is computed again here, at once, where the kind changes how it computes.
  register_web_form_route_then<commands::UpdateLessonKind, &update_lesson_kind>(router, state,
                                                                               lesson_kinds_api_error_response,
                                                                               recompute_kind_change_day);
  register_web_form_route<commands::DeleteLessonKind, &delete_lesson_kind>(router, state, lesson_kinds_api_error_response);
}

}  // namespace quorel::web_api
