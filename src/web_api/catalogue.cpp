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
#include "web_api/shared.hpp"
#include "web_api/state.hpp"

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

nlohmann::json optional_json(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

// A catalogue change: its answer and audit record, for the declaration's follow-up.
ChangedResponse catalogue_changed(http::Response answer, std::string action, nlohmann::json data) {
  return commands::Changed<http::Response>{std::move(answer), {}, commands::AuditNote{std::move(action), std::move(data)}};
}
ChangedResponse done_answer(std::string action, nlohmann::json data) {
  return catalogue_changed(http::Response::json(200, std::string(kDoneBody)), std::move(action), std::move(data));
}

ChangedResponse create_service_route(const WebServerState& state, const WebSession&, plans::CreateServiceBody body) {
  auto id = plans::create_service(*state.pool, body);
  if (!id) return std::unexpected(service_error_response(id.error()));
  return catalogue_changed(http::Response::json(200, nlohmann::json{{"id", *id}}.dump()), "service.create",
                           nlohmann::json{{"id", *id}, {"name", body.name}, {"color", optional_json(body.color)}});
}

ChangedResponse update_service_route(const WebServerState& state, const WebSession&, plans::UpdateServiceBody body) {
  if (auto updated = plans::update_service(*state.pool, body); !updated) {
    return std::unexpected(service_error_response(updated.error()));
  }
  return done_answer("service.update", nlohmann::json{{"id", body.id},
                                               {"name", body.name},
                                               {"color", optional_json(body.color)},
                                               {"active", body.active}});
}

ChangedResponse delete_service_route(const WebServerState& state, const WebSession&, plans::DeleteServiceBody body) {
  auto deleted = plans::delete_service_if_unused(*state.pool, body.id);
  if (!deleted) return std::unexpected(service_error_response(deleted.error()));
  if (!*deleted) return std::unexpected(service_error_response("service_in_use"));
  return done_answer("service.delete", nlohmann::json{{"id", body.id}});
}

http::Response list_kinds_route(const WebServerState& state, const WebSession&, const http::Request&) {
  auto kinds = db::select_lesson_kinds(*state.pool);
  if (!kinds) return json_text_or_internal_error(std::unexpected(kinds.error()));
  return json_text_or_internal_error(db::map_lesson_kinds_for_list(*kinds).dump());
}

ChangedResponse create_kind_route(const WebServerState& state, const WebSession&, plans::CreateLessonKindBody body) {
  auto id = plans::create_lesson_kind(*state.pool, body);
  if (!id) return std::unexpected(lesson_kinds_api_error_response(id.error()));
  return catalogue_changed(http::Response::json(200, nlohmann::json{{"id", *id}}.dump()), "lesson_kind.create",
                           plans::lesson_kind_audit_data(*id, body));
}

ChangedResponse update_kind_route(const WebServerState& state, const WebSession&, plans::UpdateLessonKindBody body) {
  auto changed = plans::update_lesson_kind(*state.pool, body);
  if (!changed) return std::unexpected(lesson_kinds_api_error_response(changed.error()));
  if (*changed) recompute_kind_change_day(state);
  return done_answer("lesson_kind.update", plans::lesson_kind_audit_data(body));
}

ChangedResponse delete_kind_route(const WebServerState& state, const WebSession&, plans::DeleteLessonKindBody body) {
  if (auto deleted = plans::delete_lesson_kind_if_unused(*state.pool, body.id); !deleted) {
    return std::unexpected(lesson_kinds_api_error_response(deleted.error()));
  }
  return done_answer("lesson_kind.delete", nlohmann::json{{"id", body.id}});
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
  register_declared_route<commands::CreateService>(router, state, create_service_route);
  register_declared_route<commands::UpdateService>(router, state, update_service_route);
  register_declared_route<commands::DeleteService>(router, state, delete_service_route);
  register_route_of<commands::ListLessonKinds>(router, state, list_kinds_route);
  register_declared_route<commands::CreateLessonKind>(router, state, create_kind_route);
  register_declared_route<commands::UpdateLessonKind>(router, state, update_kind_route);
  register_declared_route<commands::DeleteLessonKind>(router, state, delete_kind_route);
}

}  // namespace quorel::web_api
