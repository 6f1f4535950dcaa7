#include "web_api/day.hpp"

#include "commands/plans.hpp"
#include "commands/records.hpp"
#include "attendance/day_views.hpp"
#include "core/events.hpp"
#include "log/log.hpp"
#include "plans/recompute.hpp"
#include "plans/records.hpp"
#include "screens/registry.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "wire/json.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

namespace quorel::web_api {

namespace {

std::chrono::system_clock::time_point day_now(const WebServerState& state) {
  return (state.clock ? state.clock : runtime::system_clock())->system_now();
}

http::Response rows_answer(const attendance::DayRows& rows) {
  return http::Response::json(200, attendance::write_plan_rows(rows));
}

// The day computed and stored again; a failure is only logged.
void recompute_day(const WebServerState& state, std::chrono::year_month_day day) {
  if (auto done = attendance::compute_and_store_date(*state.pool, day, day_now(state)); !done) {
    static const std::string target = log::target("web_server::api_plans");
    log::error(target, "manuel plan sonrası anında recompute başarısız", {{"iso", util::date_text(day)}, {"e", done.error()}});
  }
}

// The body's date, read once here. A text that is not a date is the server error these routes
// have always answered for it, logged after `log_prefix`.
std::expected<std::chrono::year_month_day, http::Response> body_date(const util::GivenDate& date,
                                                                     std::string_view log_prefix) {
  auto day = date.get();
  if (day) return *day;
  log_api_error(log_prefix, day.error());
  return std::unexpected(http::internal_error());
}

http::Response compute_comparison_route(const WebServerState& state, plans::DateBody body) {
  auto day = body_date(body.date, "api iç hata: ");
  if (!day) return std::move(day.error());
  return json_or_internal_error(plans::load_day_drafts_for_date(*state.pool, *day, day_now(state)));
}

// A day's rows after they were stored, for the declaration's follow-up.
ChangedResponse stored(http::Response answer, std::vector<std::chrono::year_month_day> days = {}) {
  return commands::Changed<http::Response>{std::move(answer), std::move(days), std::nullopt};
}

ChangedResponse compute_actual_plans_route(const WebServerState& state, plans::DateBody body) {
  auto day = body.date.day();
  // A date-time names a day to recompute too, but the answer is for dates only.
  auto named = day ? day : plans::date_of_plan_time(body.date.text());
  if (!named) return stored(body_date(body.date, "api iç hata: ").error());
  if (!day) {
    recompute_day(state, *named);
    return stored(body_date(body.date, "api iç hata: ").error());
  }
  // A day that was not stored is the failure the desktop answers, not the rows computed anyway.
  if (auto done = attendance::compute_and_store_date(*state.pool, *day, day_now(state)); !done) {
    log_api_error("api iç hata: ", done.error());
    return std::unexpected(http::internal_error());
  }
  return stored(json_or_internal_error(plans::load_day_drafts_for_date(*state.pool, *day, day_now(state))));
}

http::Response lesson_preview_route(const WebServerState& state, plans::LessonPreviewBody body) {
  auto day = body_date(body.date, "api iç hata: ");
  if (!day) return std::move(day.error());
  attendance::LessonPreviewRequest request{*day, std::move(body.educator_uuid), std::move(body.student_uuids),
                                           body.start_at.instant(), body.lesson_kind_id};
  return json_or_internal_error(attendance::compute_lesson_preview(*state.pool, request, day_now(state)));
}

http::Response get_override_route(const WebServerState& state, plans::DateBody body) {
  auto day = body_date(body.date, "api iç hata: ");
  if (!day) return std::move(day.error());
  auto found = attendance::get_day_override(*state.pool, *day);
  if (!found) {
    log_api_error("api iç hata: ", found.error());
    return http::internal_error();
  }
  return http::Response::json(200, wire::write(*found));
}

ChangedResponse with_overrides_route(const WebServerState& state, plans::RecomputeBody body) {
  attendance::OverrideRequest request{{}, body.max_forward_minutes, body.max_backward_minutes,
                                      body.early_finish_ignore_educator_exit, body.max_early_start_minutes};
  if (!attendance::check_override_minutes(request)) return std::unexpected(http::error_json(400, attendance::kInvalidRange));
  auto day = body_date(body.date, "plan api recompute hatası: ");
  if (!day) return std::unexpected(std::move(day.error()));
  request.date = *day;
  auto rows = attendance::compute_with_overrides(*state.pool, request, day_now(state));
  if (!rows) {
    if (rows.error() == attendance::kInvalidRange) return std::unexpected(http::error_json(400, attendance::kInvalidRange));
    log_api_error("plan api recompute hatası: ", rows.error());
    return std::unexpected(http::internal_error());
  }
  return stored(rows_answer(*rows));
}

ChangedResponse reset_override_route(const WebServerState& state, plans::DateBody body) {
  auto day = body_date(body.date, "plan api gün kuralı sıfırlama hatası: ");
  if (!day) return std::unexpected(std::move(day.error()));
  auto rows = attendance::reset_override_and_compute(*state.pool, *day, day_now(state));
  if (!rows) {
    log_api_error("plan api gün kuralı sıfırlama hatası: ", rows.error());
    return std::unexpected(http::internal_error());
  }
  return stored(rows_answer(*rows));
}

http::Response presence_route(const WebServerState& state, plans::DateBody body) {
  auto day = body_date(body.date, "api iç hata: ");
  if (!day) return std::move(day.error());
  return json_or_internal_error(attendance::presence_for_date(*state.pool, *day));
}

}  // namespace

void run_web_follow_up(const WebServerState& state, const WebSession& session, commands::FollowUp steps,
                       commands::Changed<http::Response>& changed) {
  if (steps.recompute_days && state.pool) {
    for (const auto& day : changed.days) recompute_day(state, day);
  }
  if (changed.audit) record_web_audit(state, session, changed.audit->action, std::move(changed.audit->data));
  if (steps.plans_updated) emit_web_event(state, core::event::PlansUpdated{});
  if (steps.tenant_config_updated) emit_web_event(state, core::event::TenantConfigUpdated{});
  if (steps.reload_screens) {
    auto registry = state.screen_registry->get();
    if (registry && *registry) screens::screen_registry_notify_all(**registry);
  }
}

void register_day_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_declared_route<commands::ComputeComparisonForDate>(router, state,
      [](const WebServerState& s, const WebSession&, plans::DateBody b) { return compute_comparison_route(s, std::move(b)); });
  register_declared_route<commands::ComputeActualPlansForDate>(router, state,
      [](const WebServerState& s, const WebSession&, plans::DateBody b) { return compute_actual_plans_route(s, std::move(b)); });
  register_declared_route<commands::ComputeLessonPreview>(router, state,
      [](const WebServerState& s, const WebSession&, plans::LessonPreviewBody b) { return lesson_preview_route(s, std::move(b)); });
  register_declared_route<commands::GetDayComputeOverride>(router, state,
      [](const WebServerState& s, const WebSession&, plans::DateBody b) { return get_override_route(s, std::move(b)); });
  register_declared_route<commands::ComputeActualPlansForDateWithOverrides>(router, state,
      [](const WebServerState& s, const WebSession&, plans::RecomputeBody b) { return with_overrides_route(s, std::move(b)); });
  register_declared_route<commands::ResetDayComputeOverride>(router, state,
      [](const WebServerState& s, const WebSession&, plans::DateBody b) { return reset_override_route(s, std::move(b)); });
  register_declared_route<commands::GetPresenceForDate>(router, state,
      [](const WebServerState& s, const WebSession&, plans::DateBody b) { return presence_route(s, std::move(b)); });
}

}  // namespace quorel::web_api
