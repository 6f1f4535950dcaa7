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
#include "web_api/web_form.hpp"
#include "wire/json.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

namespace quorel::web_api {

namespace {

// The day computed and stored again; a failure is only logged.
void recompute_day(const WebServerState& state, std::chrono::year_month_day day) {
  if (auto done = attendance::compute_and_store_date(*state.pool, day, web_clock_now(state)); !done) {
    static const std::string target = log::target("web_server::api_plans");
    log::error(target, "manuel plan sonrası anında recompute başarısız", {{"iso", util::date_text(day)}, {"e", done.error()}});
  }
}

// A day's rows after they were stored, for the declaration's follow-up.
ChangedResponse stored(http::Response answer) {
  return commands::Changed<http::Response>{std::move(answer), {}, std::nullopt};
}

// The desktop's step, and the web's own after it: the answer is the day's rows read back once
// stored. The date has been read with the body (a text that is no date never reaches here).
ChangedResponse compute_actual_plans_route(const WebServerState& state, plans::DateBody body) {
  auto done = commands::day_steps::compute_and_store(*state.pool, body, web_clock_now(state));
  if (!done) return std::unexpected(internal_read_error(done.error()));
  return stored(json_or_internal_error(plans::load_day_drafts_for_date(*state.pool, body.date.value(), web_clock_now(state))));
}

// An override's date that is none is the caller's refusal, as the reader answers the other days'
// dates; its minutes and any other failure as the declaration's web form gives them.
http::Response override_refusal(const commands::day_steps::OverrideFailure& failure) {
  if (failure.date_refused) return http::error_json(400, failure.text);
  return web_form_refusal(commands::ComputeActualPlansForDateWithOverrides::web, responses_log_target(), failure.text);
}

// A preview's start that does not read is the caller's refusal, with the reader's reason; any other
// failure is the server's.
http::Response preview_refusal(const attendance::LessonPreviewFailure& failure) {
  if (failure.start_refusal) return http::error_json(422, *failure.start_refusal);
  return internal_read_error(failure.text);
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
  namespace day = commands::day_steps;
  register_pool_step_at_now_route<commands::ComputeComparisonForDate, &day::comparison>(router, state);
  // Its own handler: the desktop's step, then the web's own part (the answer is the stored rows
  // read back).
  register_declared_route<commands::ComputeActualPlansForDate>(router, state,
      [](const WebServerState& s, const WebSession&, plans::DateBody b) { return compute_actual_plans_route(s, std::move(b)); });
  register_pool_step_at_now_route<commands::ComputeLessonPreview, &day::lesson_preview>(router, state, &preview_refusal);
  register_pool_step_route<commands::GetDayComputeOverride, &day::day_override>(router, state);
  register_pool_step_at_now_route<commands::ComputeActualPlansForDateWithOverrides, &day::compute_with_overrides>(
      router, state, &override_refusal);
  register_pool_step_at_now_route<commands::ResetDayComputeOverride, &day::reset_override>(router, state,
                                                                                          responses_log_target());
  register_pool_step_route<commands::GetPresenceForDate, &day::presence>(router, state);
}

}  // namespace quorel::web_api
