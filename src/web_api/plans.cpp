#include "web_api/plans.hpp"

#include "commands/plans.hpp"
#include "core/events.hpp"
#include "log/log.hpp"
#include "plans/recompute.hpp"
#include "plans/records.hpp"
#include "plans/write.hpp"
#include "web_api/day.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

#include <initializer_list>

namespace quorel::web_api {

ApiResponse plans_api_error_response(PlanWriteError error) {
  if (error.is_conflicts) {
    nlohmann::ordered_json body;
    body["issues"] = nlohmann::ordered_json::array();
    for (auto& issue : error.issues) body["issues"].push_back(std::move(issue));
    body["kind"] = "conflicts";
    return {409, body.dump()};
  }
  static const std::string target = log::target("web_server::api_plans");
  log::error(target, "plan api yazma hatası: " + error.text);
  return {500, R"({"error":"internal_error"})"};
}

namespace {

const std::string& plans_log_target() {
  static const std::string target = log::target("web_server::api_plans");
  return target;
}

http::Response answer(ApiResponse r) { return http::Response::json(r.status, std::move(r.body)); }

http::Response save_error_response(const plans::PlanSaveError& error) {
  if (const auto* c = std::get_if<plans::save_error::Conflicts>(&error.kind)) {
    std::vector<nlohmann::ordered_json> issues;
    for (const auto& i : c->issues) issues.push_back(nlohmann::ordered_json::parse(wire::write(i)));
    return answer(plans_api_error_response(PlanWriteError::conflicts(std::move(issues))));
  }
  const auto& failure = std::get<plans::save_error::Internal>(error.kind);
  // The caller's refusal, with the reason it is given on the desktop too.
  if (failure.refusal) return http::error_json(422, failure.message);
  return answer(plans_api_error_response(PlanWriteError::failure(failure.message)));
}

std::optional<std::vector<plans::ServicePick>> service_picks(const std::optional<std::vector<plans::StudentServicePick>>& in) {
  if (!in) return std::nullopt;
  std::vector<plans::ServicePick> out;
  for (const auto& p : *in) {
    out.push_back(plans::ServicePick{p.service_id, p.note, p.return_service_mode, p.return_service_id, p.return_note});
  }
  return out;
}

nlohmann::json picks_value(const std::optional<std::vector<plans::ServicePick>>& picks) {
  if (!picks) return nullptr;
  auto out = nlohmann::json::array();
  for (const auto& p : *picks) out.push_back(wire::to_generic(p));
  return out;
}

// The day of a plan time that reads, at the local offset.
std::optional<std::chrono::year_month_day> day_of(const std::optional<util::StoredInstant>& t) {
  if (!t) return std::nullopt;
  return util::local_date(t->instant());
}

// A plan written: the days to compute again and the audit record, for the declaration's follow-up.
ChangedResponse written(http::Response answer, std::initializer_list<std::optional<std::chrono::year_month_day>> days,
                        std::string action, nlohmann::json data) {
  return commands::Changed<http::Response>{std::move(answer), commands::changed_days(days),
                                           commands::AuditNote{std::move(action), std::move(data)}};
}

ChangedResponse create_route(const WebServerState& state, const WebSession&, plans::CreatePlanBody body) {
  auto picks = service_picks(body.student_services);
  plans::ManualPlanRequest request{body.start_at, body.end_at, body.educator_zuv_uuid, body.student_zuv_uuids,
                                   body.lesson_kind_id, picks, false};
  auto id = plans::create_manual_plan_service(*state.pool, std::move(request));
  if (!id) return std::unexpected(save_error_response(id.error()));
  return written(http::Response::json(200, nlohmann::json{{"plan_id", *id}}.dump()), {day_of(body.start_at.instant())},
                 "plan.create",
                 nlohmann::json{{"plan_id", *id}, {"start_at", body.start_at.text()}, {"end_at", body.end_at.text()},
                                {"educator_uuid", body.educator_zuv_uuid}, {"students", body.student_zuv_uuids},
                                {"lesson_kind_id", body.lesson_kind_id ? nlohmann::json(*body.lesson_kind_id) : nlohmann::json()},
                                {"student_services", picks_value(picks)}});
}

ChangedResponse update_route(const WebServerState& state, const WebSession&, plans::UpdatePlanBody body) {
  auto picks = service_picks(body.student_services);
  plans::ManualPlanRequest request{body.start_at, body.end_at, body.educator_zuv_uuid, body.student_zuv_uuids,
                                   body.lesson_kind_id, picks, false};
  auto before = plans::update_plan_with_students(*state.pool, body.plan_id, std::move(request));
  if (!before) return std::unexpected(save_error_response(before.error()));
  // A lesson moved to another day leaves that day's computed times pointing at it: that day is
  // computed again too, first.
  std::optional<std::chrono::year_month_day> old_day;
  if (*before && (**before).contains("start_at") && (**before)["start_at"].is_string()) {
    old_day = plans::date_of_plan_time((**before)["start_at"].get<std::string>());
  }
  return written(http::Response::json(200, R"({"ok":true})"), {old_day, day_of(body.start_at.instant())}, "plan.update",
                 nlohmann::json{{"plan_id", body.plan_id},
                                {"before", *before ? **before : nlohmann::json()},
                                {"after", nlohmann::json{{"start_at", body.start_at.text()}, {"end_at", body.end_at.text()},
                                                         {"educator_uuid", body.educator_zuv_uuid},
                                                         {"students", body.student_zuv_uuids},
                                                         {"student_services", picks_value(picks)}}}});
}

ChangedResponse delete_route(const WebServerState& state, const WebSession&, plans::DeletePlanBody body) {
  auto deleted = plans::delete_manual_plan(*state.pool, body.plan_id);
  if (!deleted) {
    log::error(plans_log_target(), "plan api silme hatası: " + deleted.error());
    return std::unexpected(http::internal_error());
  }
  return written(http::Response::json(200, R"({"ok":true})"), {day_of(deleted->start_at)}, "plan.delete",
                 nlohmann::json{{"plan_id", body.plan_id}, {"snapshot", deleted->snapshot ? *deleted->snapshot : nlohmann::json()}});
}

ChangedResponse delete_day_route(const WebServerState& state, const WebSession&, plans::DateBody body) {
  auto day = body.date.get();
  if (!day) {
    log::error(plans_log_target(), "gün planlarını silme hatası: " + day.error());
    return std::unexpected(http::internal_error());
  }
  auto deleted = plans::delete_plans_for_date(*state.pool, *day);
  if (!deleted) {
    log::error(plans_log_target(), "gün planlarını silme hatası: " + deleted.error());
    return std::unexpected(http::internal_error());
  }
  // Nothing is left of the day to compute.
  return written(http::Response::json(200, std::to_string(*deleted)), {}, "plan.delete_day",
                 nlohmann::json{{"date", body.date.text()}, {"deleted", *deleted}});
}

ChangedResponse student_service_route(const WebServerState& state, const WebSession&,
                                     plans::SetPlanStudentServiceBody body) {
  plans::ServicePick pick{body.service_id, body.service_note, body.return_service_mode.value_or(db::ReturnServiceMode::same),
                          body.return_service_id, body.return_note};
  auto done = plans::set_plan_student_service(*state.pool, body.plan_id, body.student_zuv_uuid, pick);
  if (!done) {
    const auto& e = done.error();
    if (e == "invalid_note" || e == "service_not_found") return std::unexpected(http::error_json(400, e));
    if (e == "plan_student_not_found") return std::unexpected(http::error_json(404, e));
    log::error(plans_log_target(), "öğrenci servisi api hatası: " + e);
    return std::unexpected(http::internal_error());
  }
  return written(http::Response::json(200, R"({"ok":true})"), {}, "plan.set_student_service",
                 nlohmann::json{{"plan_id", body.plan_id}, {"student_uuid", body.student_zuv_uuid}, {"pick", wire::to_generic(pick)}});
}

}  // namespace

void register_plan_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_declared_route<commands::CreateManualPlan>(router, state, create_route);
  register_declared_route<commands::UpdateManualPlan>(router, state, update_route);
  register_declared_route<commands::DeleteManualPlan>(router, state, delete_route);
  register_declared_route<commands::DeletePlansForDate>(router, state, delete_day_route);
  register_declared_route<commands::SetPlanStudentService>(router, state,
                                                           student_service_route);
}

}  // namespace quorel::web_api
